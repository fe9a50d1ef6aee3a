#pragma once
// One automatic run (-fw), the same for the window and for the run without
// a display. It takes the start-up's result, checks the file, starts the
// upload when its owner's autostart timer fires, stops on a signal as after
// a confirmed Stop, and is the one place that says how the run ends: the
// exit code (the first failure wins), the text on standard error in place
// of a box, the report's summary, and the end of the program.
#include "run/AutomaticReport.h"
#include "upload/Outcome.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class Session;
namespace platform {
class SignalStop;
}
namespace upload {
class UploadSession;
}

namespace run {

// The program's own options for a run, from main's reading of them.
struct RunOptions {
    bool quiet = false;  // --quiet: nothing on standard error but failures
    bool json = false;   // --json: the summary as one JSON object on standard output
    int progressFd = -1; // --progress-fd N: JSON lines for a watching program
    bool force = false;  // --force: a package that does not fit goes anyway
    QString backupFolder; // --backup DIR: the flash is read out there before it is erased
    QString logFolder;    // the folder of --log FILE, where the backups folder goes
    // --verify-versions: versions after the upload that differ from the
    // package's fail the run (said in any case).
    bool verifyVersions = false;
};

// Where a board's flash is read out to before it is erased: --backup DIR,
// else with the setting UPLOAD/BackupBeforeFlash the folder "backups"
// beside the log (or in the program folder); empty for no backup.
QString BackupFolder(bool backupBeforeFlash, const RunOptions &options);

class AutomaticRun : public QObject {
    Q_OBJECT
public:
    // What differs between the window and the run without a display.
    struct Owner {
        // Loads path into the owner's rows; a load error goes to refuse().
        std::function<void(const QString &path)> loadPackage;
        // The file name box shows path; the owner's autostart timer starts.
        std::function<void(const QString &path)> armStart;
        // The program ends now (the settings released, the port closed).
        std::function<void()> terminate;
    };

    AutomaticRun(Session &session, upload::UploadSession &upload, const RunOptions &options, Owner owner,
                 QObject *parent = nullptr);
    ~AutomaticRun() override;

    // The start-up's steps have run; startUpError is what stopped them (a
    // bad option number), empty when none did. Ends the run, or checks the
    // file and arms the start.
    void begin(const QString &startUpError);
    // The owner's autostart timer fired: the package is loaded and started.
    void autostart();
    // The command line or the package cannot be used (a box nobody reads).
    void refuse(const QString &text);
    // A line for whoever runs it, in place of a box nobody sees.
    void say(const QString &text);
    // From outside (a signal): a running job cancels as after Stop
    // confirmed; otherwise the run ends as cancelled.
    void stop(const QString &why);

    bool ended() const;
    // The process's exit status (the negative codes as their 8-bit form
    // are the platform's business).
    int exitCode() const;
    // The report's last lines and the --json summary; once, after the
    // event loop.
    void finish();

private:
    void end(upload::ExitCode code, const QString &text);

    Session &m_session;
    upload::UploadSession &m_upload;
    Owner m_owner;
    std::unique_ptr<AutomaticReport> m_report;
    std::unique_ptr<platform::SignalStop> m_signals;
    bool m_finished = false;
};

// Why path cannot be an automatic run's file (missing, a folder, ...);
// empty when it is a regular file.
QString WhyNoAutomaticFile(const QString &path);

} // namespace run
