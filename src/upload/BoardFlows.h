#pragma once
// The board flows: digital firmware, analog firmware and storage format
// members programmed through the boards' NXP boot loaders. Every programmer
// run goes on a TWorkerThread while the flow waits on an event loop; the
// flows bring the board into its boot loader, with the user's hands where
// the device needs them, and wait for the new firmware.
//
// Endings: a run that fails ends the item at once with the programmer's own
// reason: the error box (Abort ends the job, Retry repeats the item, Ignore
// goes on with the row marked failed), or exit code -5 in an automatic run.
//
// Unattended runs: without a display nobody can press a box's OK, so the
// box's text goes to standard error and the flow probes the device for what
// the OK would have confirmed, for at least probeLimitMs; what cannot be
// probed for (a card formatted by the user's keys) ends the run with -5.
#include "upload/UploadJob.h"
#include "upload/WorkerThread.h"

#include "isp/IspHost.h"
#include "isp/IspProgrammer.h"
#include "isp/ProgressMessage.h"
#include "platform/UserPrompt.h"

#include <QByteArray>
#include <QDateTime>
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

// The boards' chips, as the programmer checks their part IDs: the digital
// board's LPC2468 (also the format image's), the analog board's LPC2138.
inline constexpr int kDigitalPart = 2468;
inline constexpr int kAnalogPart = 2138;
// A device asked again (a boot loader to synchronise, a version, a format)
// is asked about once a second, however fast it answers.
inline constexpr int kProbeIntervalMs = 1000;

// Box texts of the flows.
extern const char *const kRestartToBootLoaderText;
extern const char *const kRestartAfterProgrammingText;
extern const char *const kRestartAndFormatText;
extern const char *const kStartDeviceText; // Form_StartDevice's three labels
// Said after a run into the digital board did not end: what the device is
// now, and how the user gets it back. A failed run leaves the boot loader
// listening to commands, which the next run goes on with; a stopped one
// leaves it in the middle of a write, which only a restart ends.
extern const char *const kLeftInBootLoaderText;
extern const char *const kStoppedInBootLoaderText;
// The one of them that fits how a run into the digital board ended; empty
// when it did not touch the board.
QString LeftInBootLoaderNote(const IspResult &run);

// Whether what came after "SYST:VERS?" answers it: something came, and it
// is no boot loader's text (the query echoed back, or its greeting).
bool IsVersionAnswer(const QByteArray &answer);

class DeviceBoardFlows : public QObject, public BoardFlows {
    Q_OBJECT
public:
    // device: what the identification found; ForceManualRestart lives there.
    DeviceBoardFlows(UploadJob &job, serial::DeviceInfo &device, QObject *parent = nullptr);
    ~DeviceBoardFlows() override;

    // The flows fill IspOptions from the item's path, the port and the
    // settings themselves.
    void RunDigitalFlow(const QString &path, int &index, int count) override;
    void RunAnalogFlow(const QString &path, int &index, int count) override;
    void RunFormatFlow(int &index, int count) override;

    // Settings DELAYS/DelayAfterDigital and DelayAfterAnalog (ms).
    std::function<int()> delayAfterDigital = [] { return 8000; };
    std::function<int()> delayAfterAnalog = [] { return 8000; };
    // Whether the programmer runs pipelined (setting ISP/Pipeline).
    std::function<bool()> pipeline = [] { return false; };
    // Where the flash is read out to before it is erased (setting
    // UPLOAD/BackupBeforeFlash, or --backup DIR); empty for no backup.
    std::function<QString()> backupFolder = [] { return QString(); };
    // The file name of a backup: model, serial number, board and time,
    // each reduced to characters that are safe in a file name.
    static QString BackupFileName(const QString &model, const QString &serial, int part, const QDateTime &when);
    // The last backup's file and its SHA-256 (hex); empty when none.
    QString lastBackupFile, lastBackupSha256;
    // How long an automatic run probes for a device that needs a person's
    // hands before it gives up with -5.
    int probeLimitMs = 120000;
    // How long a format image may take to start and answer that it formats
    // the card, after the digital delay.
    int formatAnswerMs = 7500;
    // The programmer the runs call; tests put a scripted one here.
    IspRunFunction runIsp = IspRun;

    // How long a vanished port may take to come back before the flow ends.
    int portReturnMs = 3000;

    // The thread that runs the programmer right now, null when none.
    TWorkerThread *FWorkerThread = nullptr;

    // One programming run on a worker thread, waited for on an event loop:
    // its progress reaches the row, the wrong-device box is shown here while
    // the run waits, and its result comes back, never an exception.
    IspResult RunProgrammer(const IspOptions &options);
    // Says where the backup of the run went, or that there is none.
    void noteBackup(const IspResult &result, int part);
    // What the flows program: image at the port's device and baud rate,
    // whole-chip erase and compare, the 12 MHz crystal, the part the chip must be.
    IspOptions Options(const QString &image, int baudRate, int part) const;

    // The host side of the programmer's callbacks the run calls on its own
    // thread (the log, the wrong-device question).
    IspHost Host();

private:
    struct FlowStopped {
        ExitCode code;
        QString text;
    };
    // A way into a board's boot loader: what the flow does (entry), and what
    // shows that the boot loader listens now (confirmation: 1 it does, 0 try
    // the next way, 2 the user cancelled).
    struct BootLoaderEntry {
        const char *name;
        std::function<void()> entry;
        std::function<int()> confirmation;
    };
    // Tries ways in order until one is confirmed or cancelled; the log names
    // the one used. 0 when none was confirmed.
    int enterBootLoader(std::initializer_list<BootLoaderEntry> ways);
    // "already in the boot loader": a loader answers the first "?" (it
    // synchronises, or echoes it when a run before left it listening).
    BootLoaderEntry alreadyInBootLoader();
    enum class Probe { BootLoader, Version };

    void digitalFlow(const QString &path, int &index, int count);
    void analogFlow(const QString &path, int &index, int count);
    void formatFlow(const QString &path, int &index, int count);
    // Ends the job after a flow stopped: the exit code and the text on
    // standard error (automatic), else the error box; the row cancelled.
    void stopJob(const FlowStopped &stop);

    void applyProgress(const ProgressMessage &m);
    void showWrongDevice();
    // A run into the digital board was stopped: the device waits in its boot
    // loader. Says so (box, or standard error).
    void tellLeftInBootLoader();
    // note, and for an unattended run what to pass so that the same package
    // recovers the device: in its boot loader it cannot say its model.
    QString withRecovery(const QString &note) const;
    // After the firmware took SYST:FILE:FORM: its restart and ten steps of
    // half a second while it formats.
    void formatSteps();

    int row() const;
    // The job is cancelled, and the row with it while its item is worked
    // on (cut: whatever percent it shows).
    void cancelRow(bool cut = false);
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
    // After a programmer run: a Stop meanwhile cancels the row, and a cut
    // run into the digital board says that the device waits in its boot
    // loader. true: the flow ends here.
    bool stoppedDuringRun(const IspResult &run, bool digitalBoard);
    // A failed run's box (failureBox) with the programmer's own reason and,
    // for the digital board, how the device is recovered; a port that is
    // gone ends the flow instead.
    int failedRunBox(const QString &boxText, const IspResult &run, bool digitalBoard, int &index, int count);
    // The error box of a failed run, or -5 in an automatic run. Applies
    // the choice: Abort ends the job (3), Retry repeats the item (4),
    // Ignore marks the row failed and goes on (5), closing cancels (2).
    int failureBox(const QString &boxText, const QString &why, int &index, int count);

    UploadJob &m_job;
    serial::DeviceInfo &m_device;
};

} // namespace upload
