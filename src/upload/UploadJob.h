#pragma once
#include "upload/FileSender.h"
#include "upload/Outcome.h"
#include "upload/TaskbarProgress.h"
#include "upload/UploadView.h"

#include "packages/PackageFit.h"
#include "packages/PackageReader.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

class FileListModel;
class QTimer;

namespace serial {
class PortController;
class SerialView;
class VaComm;
} // namespace serial
namespace protocol {
class CommandEngine;
class Identification;
} // namespace protocol

namespace upload {

// Where a job is. Cancelling is a job whose Stop was confirmed and whose
// running phase has not ended yet.
enum class JobPhase { Idle, BoardFlows, TransferChain, ClosingIdentification, Cancelling };
const char *PhaseName(JobPhase phase);

// The job's steps, finer than its phases; enter() logs each by name.
enum class Step {
    Idle,
    BoardFlow,             // a board's image through its boot loader
    PreparingMember,       // "KX:SET:LNG", "SYST:FILE", the member chain (Timer_XMLFile)
    Sending,               // "SYST:FILE:RCV"/"SYST:FILE:UNZ" and the YModem transfer
    AwaitingUnpack,        // the device's counts up to "unz" (Timer_FinishUpload, Timer_UnpackLimit)
    AwaitingDelete,        // after "unz", up to "del" (Timer_UnpackLimit)
    MemberArrived,         // the member is on the device; Timer_XMLUpload moves on
    ClosingFileMode,       // the last "SYST:FILE" and its 5 s
    ClosingIdentification, // "*IDN?" ... (Timer_AutodetectStop)
};
const char *StepName(Step step);
JobPhase PhaseOf(Step step);

// The job's run state, under the system's names.
struct UploadState {
    bool CancelRequested = false;
    QList<bool> FSelectedItems;   // one per item, then the date and time row
    QString FCurrentItemPath;
    uint32_t ItemStartTick = 0;
    uint32_t JobStartTick = 0; // Start: the total row's wall time counts from here
    QStringList FSendFiles;
    int FSendCount = 0;
    int FSendIndex = 0;
    int32_t TransferFileSize = 0;
    // The current item goes as one archive that the device unpacks itself
    // ("SYST:FILE:UNZ", progress to 70 %, then its unpack report).
    bool UnpackOnDevice = false;
    QByteArray FileTargetSuffix;
    int SkippedItemCount = 0;
};

// The board flows that reprogram a board through its boot loader. Each
// takes the programmer's argument list, may set index back to repeat the
// item or to count to end the loop, reports its own progress and may set
// CancelRequested.
class BoardFlows {
public:
    virtual ~BoardFlows() = default;
    virtual void RunDigitalFlow(const QString &path, int &index, int count) = 0;
    virtual void RunAnalogFlow(const QString &path, int &index, int count) = 0;
    virtual void RunFormatFlow(int &index, int count) = 0;
};

// An automatic run (-fw) as the job sees it.
struct AutomaticRun {
    std::function<bool()> active = [] { return false; };
    std::function<void()> terminate = [] {};        // Timer_TerminateApplication on
    std::function<void(const QString &)> report;    // a box's text in place of the box
    // Nobody can see a box (no display): the run probes the device for what
    // a box's OK would have confirmed instead of waiting on it.
    std::function<bool()> headless = [] { return false; };
};

// The upload job: Start to the closing identification, the transfer chain
// of files to the running device, the board flows' call site, progress, and
// Stop. Its clock is the system's timers; its phase is explicit.
class UploadJob : public QObject {
    Q_OBJECT
public:
    struct Links {
        serial::VaComm &VaComm;
        protocol::CommandEngine &engine;
        protocol::Identification &ident;
        serial::PortController &ports;
        serial::SerialView &status; // status bar, device panel, model box
        FileListModel &grid;
        UploadView &view;
        FileSender &VaYModem1;
    };
    struct Items {
        QStringList &FItemPaths;
        QList<int32_t> &FItemSizes;
        int &CurrentItemIndex;
    };

    UploadJob(const Links &links, const Items &items, QObject *parent = nullptr);
    ~UploadJob() override;

    UploadState state;
    AutomaticRun automatic;
    // How the run ends; the session's, or the job's own.
    RunEnding *ending = &m_ownEnding;
    BoardFlows *flows = nullptr;            // set by the board flows
    std::function<int()> comPort = [] { return 0; };           // FComPort
    std::function<int()> delayAfterXML = [] { return 50; };    // FDelayAfterXML
    // Before anything is written to the device: do the ticked items fit it?
    // false ends this Start (the check has told the user or ended the run).
    std::function<bool()> fitCheck;
    // --verify-versions: a version check that fails ends the run with
    // VersionMismatch (otherwise it is said and the run's code stays).
    bool verifyVersions = false;
    // The last job's check of the versions after its upload.
    packages::VersionCheck versionCheck;

    // The timers of the chain, created disabled with their intervals.
    QTimer *Timer_XMLFile;      // 1 ms
    QTimer *Timer_XMLUpload;    // 1 ms
    QTimer *Timer_FinishUpload; // 10000 ms
    // The unpack wait's overall bound: the 10 s watchdog restarts with every
    // count the device sends, this one does not.
    QTimer *Timer_UnpackLimit;
    static int UnpackLimitMs(int64_t memberSize);
    // Keeps the total row's wall time going through every wait (500 ms).
    QTimer *Timer_TotalTime;

    TaskbarProgress FTaskbarProgress;

    JobPhase phase() const;
    Step step() const { return m_step; }
    bool running() const { return m_phase != JobPhase::Idle; }

    // User actions, forwarded by the window.
    void AdvGlowButton_StartClick();
    void AdvGlowButton_StopClick() { ConfirmStop(); }
    void F9(); // Start or Stop, as the button stands
    bool ConfirmStop();
    // A Stop confirmed elsewhere (a signal): the job cancels as after Yes.
    // why goes to the ending's text.
    void Cancel(const QString &why);
    // While a job runs an action other than Stop is refused: true, with the
    // reason on the status bar. what names the action ("The device check").
    bool refuseWhileRunning(const QString &what);

    void FinishJob();
    void SetItemProgress(int row, double percent);
    // The item's elapsed time on its row.
    void UpdateElapsed();
    // The job's wall time since Start on the total row.
    void UpdateTotalTime();

    // The chain's steps (public so that tests can call a step on its own).
    void StartArchiveMember(const QString &fileName);
    void StartUnzipMember(const QString &fileName);
    void StartSingleFileTransfer(const QString &path);
    void Timer_XMLFileTimer();
    void Timer_XMLUploadTimer();
    void Timer_FinishUploadTimer();
    void Timer_UnpackLimitTimer();
    void VaYModem1PacketEvent(int packet, qint64 byteCount);
    void VaYModem1TransferEnd(int exitCode);
    void SendDateTime();
    // Complete lines from the device while the job awaits its unpack report;
    // false when the job awaits nothing (the identification gets them).
    bool DeviceLines(QByteArray &rx);
    void RunBoardFlow(const QString &path, int &index, int count);

    // A failure: the first one is the run's ending. An automatic run says
    // text on standard error and ends; the caller shows the interactive box.
    void fail(ExitCode code, const QString &text);
    // Says what the job does now: the status bar and activity().
    void Say(const QString &text, bool refinement = false, int image = -1);

    // The item on row ended so (the grid, the automatic report). A row is
    // marked cancelled only while its item is being worked on; cut: its
    // work was cut short, whatever percent its row shows.
    void markRow(int row, ItemOutcome outcome, bool cut = false);
    // Row's item is being worked on: ticked, started or about to, neither
    // finished (100 %) nor failed nor cancelled, and the job is at its items.
    bool workingOn(int row) const;
    // The end box's text: cancelled, finished, or ended with failed rows.
    static QString EndText(bool cancelled, int failedRows);

    // What the board flows work with.
    const Links &links() const { return m_links; }
    const Items &items() const { return m_items; }

    // "SYST:TIM \"2024-03-05 09:07:03\"".
    static QByteArray DateTimeCommand(const class QDateTime &when);

signals:
    void phaseChanged(upload::JobPhase phase);
    // Every progress report of a row (item i is row i + 1, then the date and
    // time row), with the job's overall percent: what an observer needs to
    // tell each item's start, progress and outcome.
    void itemProgress(int row, double percent, int overall);
    // The bytes of a row's files sent so far, while files go one by one:
    // an archive sent file by file counts as one item, whose row percent
    // starts again with each file. Told before the row's itemProgress, and
    // with sent = total before the row's 100 % at the item's end.
    void itemBytesSent(int row, qint64 sent, qint64 total);
    // A row's item ended failed or cancelled (done shows as 100 %).
    void itemEnded(int row, upload::ItemOutcome outcome);
    // After the closing identification: the versions the device reports
    // against the ones the uploaded members carry.
    void versionsChecked(const packages::VersionCheck &check);
    // A board's flash was read out before it was erased (file, its SHA-256
    // in hex), or not (file empty, note says why); board: "digital" or
    // "analog".
    void backupTaken(const QString &board, const QString &file, const QString &sha256, const QString &note);
    // The step or wait the job is in now, in words (upload/StepTexts.h);
    // refinement: the same step further on (the next sector).
    void activity(const QString &text, bool refinement);

private:
    // Enters step: logs its name and tells observers of a new phase.
    void enter(Step step);
    bool awaitingDevice() const { return m_step == Step::AwaitingUnpack || m_step == Step::AwaitingDelete; }
    void restartFinishUpload(int interval);
    void ClosingSteps();
    // The versions the device now reports against the uploaded members';
    // a mismatch's text, empty when they match or nothing was checked.
    QString CheckVersions();
    // The item loop from item t: board images through their flows here; the
    // first file item starts the transfer chain, which comes back here for
    // an image that follows it.
    void RunItemsFrom(int t);
    void TransferError(int exitCode);
    void ResetAfterTransferError(bool startEnabled);
    void EndOnDeviceError(const QString &text);
    bool writeFileCommand(const QByteArray &text); // false: the automatic run ends
    bool isSelected(int item) const;
    void forgetOldIdentification();
    int itemCount() const { return int(m_items.FItemPaths.size()); }

    Links m_links;
    Items m_items;
    packages::PackageReader m_reader;
    JobPhase m_phase = JobPhase::Idle;
    Step m_step = Step::Idle;
    RunEnding m_ownEnding;
    int m_failedRows = 0; // rows of this job marked failed (Ignore goes on without them)
    bool m_deviceTouched = false; // an item of this job reached for the device
    QString m_said; // the last Say's text: cleared at the end unless replaced
};

} // namespace upload
