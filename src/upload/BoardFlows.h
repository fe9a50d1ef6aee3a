#pragma once
// The board flows: digital firmware, analog firmware and storage format
// members programmed through the boards' NXP boot loaders. The programmer
// runs on a TWorkerThread (digital, analog) or on the GUI thread (format);
// the flows bring the board into its boot loader, with the user's hands
// where the device needs them, and wait for the new firmware.
//
// Unattended runs: without a display nobody can press a box's OK, so the
// box's text goes to standard error and the flow probes the device for what
// the OK would have confirmed, for at least probeLimitMs. Every automatic
// run gives up probing after that bound, and after a few failed runs.
#include "upload/UploadJob.h"
#include "upload/WorkerThread.h"

#include "isp/IspHost.h"
#include "isp/ProgressMessage.h"
#include "platform/UserPrompt.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace serial {
struct DeviceInfo;
class VaComm;
} // namespace serial
namespace protocol {
class CommandEngine;
}

namespace upload {

// Box texts of the flows.
extern const char *const kRestartToBootLoaderText;
extern const char *const kRestartAfterProgrammingText;
extern const char *const kRestartAndFormatText;
extern const char *const kStartDeviceText; // Form_StartDevice's three labels

// A programmer run that ended with a result other than success: a failure
// like an exception of the run.
class RunFailed : public std::runtime_error {
public:
    explicit RunFailed(int result);
    int result;
};

// What a box or standard error says about an exception of a run: the
// programmer's text with its cause, a port error, a result and its meaning.
QString FailureText(const std::exception &e);

class DeviceBoardFlows : public QObject, public BoardFlows {
    Q_OBJECT
public:
    // device: what the identification found; ForceManualRestart lives there.
    DeviceBoardFlows(UploadJob &job, serial::DeviceInfo &device, QObject *parent = nullptr);
    ~DeviceBoardFlows() override;

    void RunDigitalFlow(const QStringList &args, const QString &path, int &index, int count) override;
    void RunAnalogFlow(const QStringList &args, const QString &path, int &index, int count) override;
    void RunFormatFlow(const QStringList &args, int &index, int count) override;

    // Settings DELAYS/DelayAfterDigital and DelayAfterAnalog (ms).
    std::function<int()> delayAfterDigital = [] { return 8000; };
    std::function<int()> delayAfterAnalog = [] { return 8000; };
    // Hands a worker's progress report to the window (any thread; the
    // receiver owns the message). Unset: applied here on the GUI thread.
    std::function<void(ProgressMessage *)> postProgress;

    // How long an automatic run probes for a device that needs a person's
    // hands before it gives up with -5.
    int probeLimitMs = 120000;
    // Failed programmer runs after which an automatic run gives up with -5.
    int automaticRunAttempts = 3;
    // How long a vanished port may take to come back before the flow ends.
    int portReturnMs = 3000;

    // The thread that runs the programmer right now, null when none.
    TWorkerThread *FWorkerThread = nullptr;

    // One programming run with the flow's host callbacks, on a worker
    // thread that is polled every 50 ms while events are processed, or on
    // this thread. An exception of the run is raised here again.
    int RunOnWorkerThread(const QStringList &args, int expectedPart);
    int RunOnGuiThread(const QStringList &args, int expectedPart);

    // The host side of the programmer's callbacks (progress, finished,
    // wrong device), as the window gets them.
    IspHost Host();

private:
    struct FlowStopped {
        ExitCode code;
        QString text;
    };
    enum class Probe { BootLoader, Version };

    void digitalFlow(QStringList args, int &index, int count);
    void analogFlow(QStringList args, int &index, int count);
    void formatFlow(const QStringList &args, int &index, int count);
    // Ends the job after a flow stopped: the exit code and the text on
    // standard error (automatic), else the error box; the row cancelled.
    void stopJob(const FlowStopped &stop);

    void applyProgress(const ProgressMessage &m);
    void reportProgress(int itemIndex, uint32_t startTick, float percent);
    void showWrongDevice();

    int row() const;
    void cancelRow();
    QString caption() const;
    bool automatic() const;
    bool headless() const;
    void report(const QString &text) const;

    QByteArray readAnswer(int capacity, int timeoutMs);
    // The port, open again when it was lost; a port that does not come back
    // within portReturnMs ends the flow with code.
    void ensurePort(ExitCode code);
    void openPort(ExitCode code);
    bool deviceGone();
    QString portGoneText(const QString &why) const;

    // A restart box (OK only): 1 when confirmed, 2 when closed. Without a
    // display its text goes to standard error and the device is probed.
    int restartBox(const QString &text, Probe probe);
    // Asks until the boot loader synchronises or the version is answered,
    // about once a second; false when the job was cancelled meanwhile.
    bool probe(Probe kind, int limitMs);
    // Form_StartDevice with its probing loop: 1 synchronised, 2 cancelled.
    int startDeviceDialog();
    // The error box of a failed run, or -5 in an automatic run. Applies
    // Abort and Retry to index; returns the flow's result (2: closed).
    int failureBox(const QString &boxText, const QString &why, int &index, int count);

    UploadJob &m_job;
    serial::DeviceInfo &m_device;
};

} // namespace upload
