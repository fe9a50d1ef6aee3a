#pragma once
// The upload session: the port, the command engine, the identification, the
// port controller, the upload job and the board flows, each with its own
// timers, wired to each other once. It has no widgets: the window renders it
// through its views and forwards the user's actions, and an automatic run
// without a display drives it alone.
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "serial/PortController.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"
#include "upload/BoardFlows.h"
#include "upload/FileSender.h"
#include "upload/Outcome.h"
#include "upload/UploadJob.h"
#include "upload/UploadView.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class FileListModel;

namespace upload {

class UploadSession : public QObject {
    Q_OBJECT
public:
    // What the session works on: the run's state (settings, port tables,
    // the device), the owner's views and the package's item lists.
    struct Links {
        serial::SerialState &state;
        serial::SerialView &status;
        serial::PortEntryStore &store;
        FileListModel &grid;
        UploadView &view;
        RunEnding &ending;
        UploadJob::Items items;
    };
    // How the owner runs: the settings' delays, whether this is an automatic
    // run, and whether anybody sees its boxes.
    struct Mode {
        std::function<bool()> automatic = [] { return false; };
        std::function<bool()> headless = [] { return false; };
        std::function<int()> delayAfterXML = [] { return 50; };
        std::function<int()> delayAfterDigital = [] { return 8000; };
        std::function<int()> delayAfterAnalog = [] { return 8000; };
        // Setting ISP/Pipeline, or -pipeline: the programmer's data lines
        // go out without waiting for each echo.
        std::function<bool()> ispPipeline = [] { return false; };
        // Where a board's flash is read out to before it is erased; empty: no backup.
        std::function<QString()> backupFolder = [] { return QString(); };
    };

    UploadSession(const Links &links, const Mode &mode, QObject *parent = nullptr);
    ~UploadSession() override;

    serial::VaComm comm;
    serial::PortController ports;
    protocol::CommandEngine engine;
    protocol::Identification ident;

    UploadJob &job() { return *m_job; }
    DeviceBoardFlows &flows() { return *m_flows; }
    FileSender &sender() { return *m_sender; }
    serial::SerialView &status() { return m_l.status; }
    // An automatic run: the digital firmware's version answer did not come
    // within 5000 ms; any data from the device disarms it.
    QTimer *Timer_AutoCloseApplication;

    // While a job runs an action that would disturb it is refused: true, and
    // the status bar says why.
    bool refuseWhileRunning(const QString &what) { return m_job->refuseWhileRunning(what); }

    // A line for whoever runs an automatic run, in place of a box.
    static void say(const QString &text);
    // Asks the automatic run to end with code (unless a failure set one
    // first), text in place of a box nobody can answer.
    void endAutomaticRun(ExitCode code, const QString &text);

signals:
    // An automatic run must end: the port cannot be opened, the package is
    // refused, the version answer did not come.
    void automaticEndRequested(upload::ExitCode code, const QString &text);
    // The automatic run's job is over; the run's ending holds the code.
    void terminateRequested();

private:
    Links m_l;
    std::unique_ptr<FileSender> m_sender;
    std::unique_ptr<UploadJob> m_job;
    std::unique_ptr<DeviceBoardFlows> m_flows;
};

} // namespace upload
