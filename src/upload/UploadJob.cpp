#include "upload/UploadJob.h"

#include "upload/ItemRoutes.h"
#include "upload/Progress.h"
#include "upload/StepTexts.h"

#include "filelist/FileListModel.h"
#include "isp/IspContext.h"
#include "packages/MemberPreparation.h"
#include "platform/DeviceModel.h"
#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "protocol/Identification.h"
#include "protocol/TextTools.h"
#include "serial/PortController.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <exception>
#include <stdexcept>

namespace upload {
namespace {

QTimer *makeTimer(QObject *parent, const char *name, int interval)
{
    auto *t = new QTimer(parent);
    t->setObjectName(QLatin1String(name));
    t->setInterval(interval);
    t->setSingleShot(false); // each handler stops its own timer first
    return t;
}

QString fileNameOf(const QString &path) { return QFileInfo(path).fileName(); }

int32_t fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() ? static_cast<int32_t>(qMin<qint64>(info.size(), INT32_MAX)) : -1;
}

// The device's pace in the transfer chain.
constexpr int kUnpackReportMs = 10000;    // Timer_FinishUpload: the next unpack report
constexpr int kLanguageSettleMs = 2000;   // after "KX:SET:LNG ENG"
constexpr int kBeforeReceiveMs = 400;     // before "SYST:FILE:RCV"
constexpr int kBeforeTransferMs = 200;    // from "SYST:FILE:RCV"/"SYST:FILE:UNZ" to the transfer
constexpr int kFileModeCloseMs = 5000;    // after the last "SYST:FILE"
constexpr int kAfterClockMs = 100;        // after "SYST:TIM"
constexpr uint32_t kClockRowMinimumMs = 1000; // the time the clock row shows at least
constexpr int kPortReleaseMs = 200;       // from closing the port to giving it back

// The bytes of the first n files of a list (a file that cannot be read: 0).
int64_t SendFilesBytes(const QStringList &files, int n)
{
    int64_t sum = 0;
    for (int i = 0; i < n && i < files.size(); ++i)
        sum += qMax<int64_t>(0, fileSize(files[i]));
    return sum;
}

void sleepMs(int ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

} // namespace

const char *PhaseName(JobPhase phase)
{
    switch (phase) {
    case JobPhase::Idle: return "idle";
    case JobPhase::BoardFlows: return "board flows";
    case JobPhase::TransferChain: return "transfer chain";
    case JobPhase::ClosingIdentification: return "closing identification";
    case JobPhase::Cancelling: return "cancelling";
    }
    return "?";
}

UploadJob::UploadJob(const Links &links, const Items &items, QObject *parent)
    : QObject(parent),
      Timer_XMLFile(makeTimer(this, "Timer_XMLFile", 1)),
      Timer_XMLUpload(makeTimer(this, "Timer_XMLUpload", 1)),
      Timer_FinishUpload(makeTimer(this, "Timer_FinishUpload", kUnpackReportMs)),
      Timer_UnpackLimit(makeTimer(this, "Timer_UnpackLimit", UnpackLimitMs(0))),
      Timer_TotalTime(makeTimer(this, "Timer_TotalTime", 500)),
      m_links(links),
      m_items(items)
{
    FTaskbarProgress.SetMaximum(100);
    connect(Timer_XMLFile, &QTimer::timeout, this, &UploadJob::Timer_XMLFileTimer);
    connect(Timer_XMLUpload, &QTimer::timeout, this, &UploadJob::Timer_XMLUploadTimer);
    connect(Timer_FinishUpload, &QTimer::timeout, this, &UploadJob::Timer_FinishUploadTimer);
    connect(Timer_UnpackLimit, &QTimer::timeout, this, &UploadJob::Timer_UnpackLimitTimer);
    connect(Timer_TotalTime, &QTimer::timeout, this, &UploadJob::UpdateTotalTime);
    connect(&m_links.VaYModem1, &FileSender::packetEvent, this, &UploadJob::VaYModem1PacketEvent);
    connect(&m_links.VaYModem1, &FileSender::transferEnd, this, &UploadJob::VaYModem1TransferEnd);

    // While the job awaits the device, its lines are the job's.
    m_links.engine.lineListener = [this](QByteArray &rx) { return DeviceLines(rx); };

    m_links.ident.jobRunning = [this] { return running(); };
    // Only the job's own closing identification ends it: a device check
    // that ran into a job (it should not) must not end the job.
    m_links.ident.FinishJob = [this] {
        if (m_step == Step::ClosingIdentification)
            FinishJob();
    };
    m_links.ident.jobUnanswered = [this] {
        if (m_step == Step::ClosingIdentification && automatic.active() && automatic.report)
            automatic.report(QStringLiteral("COM%1: the device did not answer \"*IDN?\" after the upload; "
                                            "every item was sent").arg(comPort()));
    };
}

UploadJob::~UploadJob()
{
    m_links.engine.lineListener = {};
    m_links.ident.jobRunning = [] { return false; };
    m_links.ident.FinishJob = [] {};
    m_links.ident.jobUnanswered = [] {};
}

JobPhase UploadJob::phase() const
{
    return m_phase != JobPhase::Idle && state.CancelRequested ? JobPhase::Cancelling : m_phase;
}

const char *StepName(Step step)
{
    switch (step) {
    case Step::Idle: return "idle";
    case Step::BoardFlow: return "board flow";
    case Step::PreparingMember: return "preparing member";
    case Step::Sending: return "sending";
    case Step::AwaitingUnpack: return "awaiting unpack";
    case Step::AwaitingDelete: return "awaiting delete";
    case Step::MemberArrived: return "member arrived";
    case Step::ClosingFileMode: return "closing file mode";
    case Step::ClosingIdentification: return "closing identification";
    }
    return "?";
}

JobPhase PhaseOf(Step step)
{
    switch (step) {
    case Step::Idle: return JobPhase::Idle;
    case Step::BoardFlow: return JobPhase::BoardFlows;
    case Step::PreparingMember:
    case Step::Sending:
    case Step::AwaitingUnpack:
    case Step::AwaitingDelete:
    case Step::MemberArrived:
    case Step::ClosingFileMode: return JobPhase::TransferChain;
    case Step::ClosingIdentification: return JobPhase::ClosingIdentification;
    }
    return JobPhase::Idle;
}

void UploadJob::enter(Step step)
{
    if (m_step == step)
        return;
    m_step = step;
    platform::DiagnosticLog::write("job", QStringLiteral("step: %1").arg(QLatin1String(StepName(step))));
    const JobPhase phase = PhaseOf(step);
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged(this->phase());
}

bool UploadJob::isSelected(int item) const
{
    return item >= 0 && item < state.FSelectedItems.size() && state.FSelectedItems[item];
}

// --- progress --------------------------------------------------------------

void UploadJob::SetItemProgress(int row, double percent)
{
    m_links.grid.SetRowProgress(row, static_cast<float>(percent));
    const int overall =
        OverallPercent(m_items.FItemSizes, state.FSelectedItems, m_items.CurrentItemIndex, percent);
    m_links.view.setCaption(ProgressCaption(comPort(), overall));
    FTaskbarProgress.SetValue(overall);
    m_links.grid.UpdateTotalProgress(overall);
    emit itemProgress(row, percent, overall);
}

void UploadJob::UpdateElapsed()
{
    m_links.grid.SetRowTime(m_items.CurrentItemIndex + 1, platform::tickCount() - state.ItemStartTick);
    UpdateTotalTime();
}

void UploadJob::UpdateTotalTime()
{
    if (running())
        m_links.grid.SetTotalTime(qMax<uint32_t>(platform::tickCount() - state.JobStartTick, 1));
}

// --- Start, Stop, end --------------------------------------------------------

void UploadJob::F9()
{
    if (running())
        AdvGlowButton_StopClick();
    else
        AdvGlowButton_StartClick();
}

void UploadJob::AdvGlowButton_StartClick()
{
    if (running())
        return; // a nested event loop must not start a second job
    serial::SerialView &sv = m_links.status;
    if (!automatic.active())
        ending->reset(); // each interactive job has its own ending
    m_failedRows = 0;
    m_deviceTouched = false;
    state.JobStartTick = platform::tickCount();
    sv.setStatusMessage(serial::kImageNone, QString());
    m_links.engine.FPendingQuery = 0;
    m_links.grid.ClearProgress();
    m_links.grid.ClearTimes();

    // The port is the job's from here to its end; a Start that goes no
    // further lets it go again (an automatic run keeps it to its end).
    m_links.VaComm.holdForRun();
    bool started = false;
    const auto letGo = qScopeGuard([&] {
        if (!started && !automatic.active())
            m_links.VaComm.releaseRunHold();
    });
    if (!m_links.VaComm.active() && !m_links.ports.OpenPort()) {
        // An automatic run has its exit code and ends; nobody reads a box.
        if (!automatic.active())
            platform::showError(m_links.view.statusMessage());
        return;
    }
    if (m_links.view.fileName().isEmpty()) {
        m_links.view.setStartEnabled(false);
        return;
    }

    // Build the selection before the pre-check, which reads the ticked names.
    state.FSelectedItems.clear();
    QStringList checkedNames;
    for (int i = 0; i < itemCount(); ++i) {
        const bool ticked = m_links.grid.IsRowTicked(i + 1);
        state.FSelectedItems.append(ticked);
        if (ticked)
            checkedNames.append(fileNameOf(m_items.FItemPaths[i]));
    }
    state.FSelectedItems.append(m_links.grid.IsSyncRowTicked());

    if (fitCheck && !fitCheck()) {
        m_links.ports.ClosePort();
        return;
    }

    const int model = platform::deviceModelIndex(sv.deviceText());
    if (model >= 0 && platform::kDeviceModels[size_t(model)].checksGuiPrerequisite) {
        if (!m_links.ident.CheckGuiPrerequisite(checkedNames)) {
            m_links.ports.ClosePort();
            return;
        }
    }

    // Lock the window.
    m_links.view.lockControls();
    m_links.grid.Lock();
    sv.setDeviceLabelsEnabled(true);
    sv.setStatusMessage(serial::kImageNone, QString());
    m_links.view.setStartButton(true, true);
    state.CancelRequested = false;
    enter(Step::BoardFlow);
    started = true;
    UpdateTotalTime();
    Timer_TotalTime->start();
    RunItemsFrom(0);
}

void UploadJob::RunItemsFrom(int t)
{
    const int count = itemCount();
    int &current = m_items.CurrentItemIndex;
    current = t;
    for (; t < count;) {
        if (isSelected(t)) {
            const bool isImage = RouteForStart(fileNameOf(m_items.FItemPaths[t])) == StartRoute::BoardFlow;
            try {
                m_deviceTouched = true; // what the device told before may be old from now on
                state.FCurrentItemPath = m_items.FItemPaths[t];
                const QString name = fileNameOf(state.FCurrentItemPath);
                state.UnpackOnDevice = false;
                switch (RouteForStart(name)) {
                case StartRoute::ArchiveMember:
                    enter(Step::PreparingMember);
                    StartArchiveMember(name);
                    return;
                case StartRoute::UnzipMember:
                    enter(Step::PreparingMember);
                    StartUnzipMember(name);
                    return;
                case StartRoute::SingleFile:
                    enter(Step::PreparingMember);
                    StartSingleFileTransfer(state.FCurrentItemPath);
                    return;
                case StartRoute::BoardFlow: {
                    m_links.engine.FRxBuffer.clear();
                    const int before = t;
                    RunBoardFlow(state.FCurrentItemPath, t, count);
                    if (t < before)
                        --current;
                    break;
                }
                }
                if (state.CancelRequested)
                    break;
            } catch (const std::exception &e) {
                markRow(current + 1, ItemOutcome::Failed);
                if (automatic.active()) {
                    // Going on would end with exit 0 although this item failed.
                    fail(isImage ? ExitCode::BoardFailed : ExitCode::TransferFailed,
                         QStringLiteral("Unable to upload file: %1 (%2)")
                             .arg(fileNameOf(m_items.FItemPaths[t]), QString::fromLocal8Bit(e.what())));
                    FinishJob();
                    return;
                }
                platform::showError(QStringLiteral("Unable to upload file"));
            }
        }
        ++t;
        ++current;
    }
    if (state.CancelRequested) {
        FinishJob();
        return;
    }
    ClosingSteps();
}

void UploadJob::ClosingSteps()
{
    serial::SerialView &sv = m_links.status;
    try {
        if (!state.FSelectedItems.isEmpty() && state.FSelectedItems.last()) {
            Say(ClockText());
            SendDateTime();
            sleepMs(kAfterClockMs);
        }
        m_links.engine.FPendingQuery = 1;
        m_links.engine.FRxBuffer.clear();
        // The device panel empties, and what the device told before the
        // job goes with it: only its new answers describe it now.
        m_links.ports.clearDeviceInfo();
        enter(Step::ClosingIdentification);
        Say(IdentifyingText());
        m_links.engine.SendCommand(QByteArrayLiteral("*IDN?"));
        m_links.ident.Timer_AutodetectStop->start();
    } catch (const std::exception &) {
        // Nothing would end the job: end it here.
        sv.setDeviceLabelsEnabled(false);
        FinishJob();
    }
}

void UploadJob::Say(const QString &text, bool refinement, int image)
{
    m_said = text;
    m_links.status.setStatusMessage(image, text);
    emit activity(text, refinement);
}

QString UploadJob::CheckVersions()
{
    // Only what reached the device: ticked, and not a row gone on without.
    QStringList uploaded;
    for (int i = 0; i < itemCount(); ++i)
        if (isSelected(i) && !m_links.grid.IsRowFailed(i + 1))
            uploaded << fileNameOf(m_items.FItemPaths[i]);
    const packages::ExpectedVersions expected = packages::ExpectedDeviceVersions(uploaded);
    versionCheck = {};
    if (!expected.any())
        return {};
    // The versions as the closing identification showed them: "SYST:VERS?",
    // then "SYST:VFW2?" where the model is asked it.
    const serial::DeviceInfo &device = m_links.ports.session().Device;
    const QStringList shown = device.FwVers.split(QLatin1Char('/'));
    const int m = device.VersionQueryModel;
    const bool asksAnalog = m >= 0 && platform::kDeviceModels[size_t(m)].asksVfw2 &&
                            platform::kDeviceModels[size_t(m)].asksVersionQueries(device.DigitalVersion);
    versionCheck = packages::CheckDeviceVersions(expected, shown.value(0), asksAnalog ? shown.value(1) : QString(),
                                                 asksAnalog);
    emit versionsChecked(versionCheck);
    platform::DiagnosticLog::write("job", QStringLiteral("versions after the upload: %1")
                                              .arg(versionCheck.matches ? QStringLiteral("as the package's")
                                                                        : versionCheck.text));
    if (versionCheck.matches)
        return {};
    // Short, in the panel's room beside the versions: what the package carries.
    QString package = expected.digital.known ? expected.digital.text : QStringLiteral("-");
    if (expected.analog.known)
        package += QLatin1Char('/') + expected.analog.text;
    m_links.status.setVersionNote(QString(QChar(0x2260)) + QLatin1Char(' ') + package, versionCheck.text);
    m_links.status.setStatusMessage(serial::kImageError, versionCheck.text);
    if (automatic.active()) {
        if (automatic.report)
            automatic.report(versionCheck.text);
        if (verifyVersions)
            ending->fail(ExitCode::VersionMismatch, versionCheck.text);
    }
    return versionCheck.text + QLatin1Char('\n');
}

bool UploadJob::ConfirmStop()
{
    if (!running())
        return true;
    if (!platform::askYesNo(QStringLiteral("Do you really want to stop upload?"), QStringLiteral("Confirmation")))
        return false;
    Cancel(QStringLiteral("Upload process has been cancelled"));
    return true;
}

void UploadJob::Cancel(const QString &why)
{
    if (!running() || state.CancelRequested)
        return;
    m_links.view.setStartEnabled(false);
    IspAbortRequest = 1;
    // Only the item being worked on is cancelled: one that has finished
    // stays done (the job may still wait after it, for a restart or the
    // device's file mode).
    const int row = m_items.CurrentItemIndex + 1;
    const bool cancelsRow = workingOn(row);
    state.CancelRequested = true;
    // Wherever it happens (Stop, a close, a signal), a confirmed Stop is a cancel.
    ending->fail(ExitCode::Cancelled, why);
    if (m_links.VaYModem1.busy()) {
        m_links.VaYModem1.cancel();
    } else if (awaitingDevice()) {
        // Waiting on the device's unpack: a silent device must not turn the
        // cancel into "Error on LS side" when the watchdog fires.
        enter(Step::MemberArrived);
        Timer_FinishUpload->stop();
        Timer_UnpackLimit->stop();
        Timer_XMLUpload->start();
    }
    if (cancelsRow) {
        SetItemProgress(row, -1.0);
        emit itemEnded(row, ItemOutcome::Cancelled);
    }
    emit phaseChanged(phase());
}

bool UploadJob::refuseWhileRunning(const QString &what)
{
    if (!running())
        return false;
    m_links.status.setStatusMessage(serial::kImageError,
                                    what + QStringLiteral(" waits: an upload is running (Stop ends it)"));
    platform::beep();
    return true;
}

void UploadJob::FinishJob()
{
    if (!running())
        return;
    const bool cancelled = state.CancelRequested;
    // The total stops here, before the box that waits for the user.
    UpdateTotalTime();
    Timer_TotalTime->stop();
    // What the job was doing is done: its line goes (a problem said since stays).
    if (!m_said.isEmpty() && m_links.view.statusMessage() == m_said)
        m_links.status.setStatusMessage(serial::kImageNone, QString());
    m_said.clear();
    const QString mismatch = !cancelled && m_step == Step::ClosingIdentification ? CheckVersions() : QString();
    platform::beep();
    m_links.view.bringToFront();
    if (!automatic.active()) {
        platform::PromptRequest box;
        // A row the user chose to go on without (Ignore) is not "finished",
        // nor is a device that reports other versions than the package's.
        box.kind = !cancelled && (m_failedRows > 0 || !mismatch.isEmpty()) ? platform::PromptKind::Warning
                                                                           : platform::PromptKind::Information;
        box.caption = QStringLiteral("Qorbin COM%1").arg(comPort());
        box.text = EndText(cancelled, m_failedRows) + mismatch;
        platform::userPrompt().ask(box);
    }
    Timer_UnpackLimit->stop();
    forgetOldIdentification();
    if (!automatic.active())
        m_links.VaComm.releaseRunHold();
    m_links.grid.ClearProgress();
    m_links.ports.Timer_AutoClosePort->start();
    IspAbortRequest = 0;
    state.CancelRequested = false;
    m_links.status.setPortStatus(serial::kImagePortClosed, QStringLiteral(" COM%1 closed").arg(comPort()));
    m_links.view.setStartButton(false, true);
    m_links.view.unlockControls(true);
    m_links.view.disarmAutostart();
    m_links.grid.Unlock();
    m_links.view.focusGrid();
    m_links.view.setCaption(QStringLiteral("Qorbin - USB"));
    FTaskbarProgress.Reset();
    enter(Step::Idle);
    if (cancelled)
        ending->fail(ExitCode::Cancelled, QStringLiteral("Upload process has been cancelled"));
    if (automatic.active())
        automatic.terminate(); // with the first failure's code, or 0
}

void UploadJob::ResetAfterTransferError(bool startEnabled)
{
    UpdateTotalTime();
    Timer_TotalTime->stop();
    state.CancelRequested = false;
    IspAbortRequest = 0; // a later board flow must not start aborted
    forgetOldIdentification();
    if (!automatic.active())
        m_links.VaComm.releaseRunHold();
    m_links.status.setPortStatus(serial::kImagePortClosed, QStringLiteral(" COM%1 closed").arg(comPort()));
    m_links.view.setStartButton(false, startEnabled);
    // The file name box too: the user may choose another package now.
    m_links.view.unlockControls(true);
    SetItemProgress(m_items.CurrentItemIndex + 1, 0);
    m_links.view.disarmAutostart();
    m_links.grid.Unlock();
    m_links.view.focusGrid();
    // Back to idle: a caption and a taskbar bar that keep a percent say a
    // job still runs.
    m_links.view.setCaption(QStringLiteral("Qorbin - USB"));
    FTaskbarProgress.Reset();
    enter(Step::Idle);
    if (!automatic.active())
        m_links.view.reloadPackage();
    markRow(m_items.CurrentItemIndex + 1, ItemOutcome::Failed);
}

void UploadJob::fail(ExitCode code, const QString &text)
{
    // The first failure is the one to report (-1, the port, stays -1).
    ending->fail(code, text);
    if (!automatic.active())
        return;
    if (automatic.report)
        automatic.report(text);
    automatic.terminate();
}

QString UploadJob::EndText(bool cancelled, int failedRows)
{
    if (cancelled)
        return QStringLiteral("Upload process has been cancelled          \n");
    if (failedRows == 1)
        return QStringLiteral("Upload process has ended, but 1 item was not uploaded (its row is marked failed)\n");
    if (failedRows > 1)
        return QStringLiteral("Upload process has ended, but %1 items were not uploaded (their rows are marked failed)\n")
            .arg(failedRows);
    return QStringLiteral("Upload process is finished          \n");
}

void UploadJob::markRow(int row, ItemOutcome outcome, bool cut)
{
    if (outcome == ItemOutcome::Failed) {
        if (!m_links.grid.IsRowFailed(row))
            ++m_failedRows;
        m_links.grid.SetRowFailed(row);
    }
    else if (outcome == ItemOutcome::Cancelled) {
        const float percent = m_links.grid.GetRowProgress(row);
        if (cut ? percent < 0 || m_links.grid.IsRowFailed(row) : !workingOn(row))
            return; // a finished row stays done, a marked one marked
        SetItemProgress(row, -1.0);
    }
    emit itemEnded(row, outcome);
}

bool UploadJob::workingOn(int row) const
{
    if (m_step == Step::Idle || m_step == Step::ClosingFileMode || m_step == Step::ClosingIdentification)
        return false; // every item has had its turn
    const float percent = m_links.grid.GetRowProgress(row);
    return isSelected(row - 1) && !m_links.grid.IsRowFailed(row) && percent >= 0 && percent < 100;
}

void UploadJob::forgetOldIdentification()
{
    // A job that changed the device and ends without its new answers
    // (stopped, or failed before the closing identification) does not
    // leave the old versions standing as the device's.
    if (m_deviceTouched && m_step != Step::ClosingIdentification)
        m_links.ports.clearDeviceInfo();
    m_deviceTouched = false;
}

// --- the transfer chain --------------------------------------------------------

bool UploadJob::writeFileCommand(const QByteArray &text)
{
    if (m_links.VaComm.writeText(text))
        return true;
    if (automatic.active()) {
        markRow(m_items.CurrentItemIndex + 1, ItemOutcome::Failed);
        fail(ExitCode::TransferFailed, QStringLiteral("Unable to write \"%1\" to COM%2")
                                .arg(QString::fromLatin1(text.trimmed()))
                                .arg(comPort()));
        return false;
    }
    return true; // the interactive run goes on; the transfer reports
}

void UploadJob::StartArchiveMember(const QString &fileName)
{
    state.ItemStartTick = platform::tickCount();
    if (UnderscoreCount(fileName) < 3) {
        Say(LanguageText(kLanguageSettleMs));
        m_links.VaComm.writeText(QByteArrayLiteral("KX:SET:LNG ENG\r\n"));
        sleepMs(kLanguageSettleMs);
    }
    if (writeFileCommand(QByteArrayLiteral("SYST:FILE\r\n")))
        Timer_XMLFile->start();
}

void UploadJob::StartUnzipMember(const QString &fileName)
{
    state.ItemStartTick = platform::tickCount();
    SetItemProgress(m_items.CurrentItemIndex + 1, 0.01);
    if (UnderscoreCount(fileName) < 3) {
        Say(LanguageText(kLanguageSettleMs));
        m_links.VaComm.writeText(QByteArrayLiteral("KX:SET:LNG ENG\r\n"));
        WaitWithMessages(kLanguageSettleMs, [this] { UpdateElapsed(); });
    }
    state.UnpackOnDevice = true;
    if (writeFileCommand(QByteArrayLiteral("SYST:FILE\r\n")))
        Timer_XMLFile->start();
}

void UploadJob::StartSingleFileTransfer(const QString &path)
{
    Say(LanguageText(kLanguageSettleMs));
    m_links.VaComm.writeText(QByteArrayLiteral("KX:SET:LNG ENG\r\n"));
    state.ItemStartTick = platform::tickCount();
    WaitWithMessages(kLanguageSettleMs, [this] { UpdateElapsed(); });
    if (!writeFileCommand(QByteArrayLiteral("SYST:FILE\r\n")))
        return;
    state.FSendFiles = QStringList{path};
    state.FSendCount = 1;
    state.FSendIndex = 0;
    SetItemProgress(m_items.CurrentItemIndex + 1, 0);
    m_links.engine.FRxBuffer.clear();
    m_links.engine.DetachReceiver();
    Timer_XMLUpload->start();
}

void UploadJob::Timer_XMLFileTimer()
{
    Timer_XMLFile->stop();
    const int current = m_items.CurrentItemIndex;
    if (current < 0 || current >= itemCount())
        return;
    packages::MemberPreparationHooks hooks;
    hooks.SetLineSettings8N1 = [this] {
        m_links.VaComm.setDataBits(4);
        m_links.VaComm.setStopBits(0);
        m_links.VaComm.setParity(0);
    };
    // A failure is said below, once, with the item's name and the reason.
    hooks.ShowErrorBox = [](const QString &) {};
    hooks.ReportReason = [](const QString &) {};
    hooks.SetItemProgress = [this](int row, float percent) { SetItemProgress(row, percent); };
    const packages::PreparedMember member =
        packages::PrepareMemberFiles(m_items.FItemPaths[current], current, m_links.status.portText(), hooks, m_reader);
    state.FileTargetSuffix = member.FileTargetSuffix.toLatin1();
    state.FSendFiles = member.FSendFiles;
    state.FSendCount = member.FSendCount;
    state.FSendIndex = 0;
    if (member.failed) {
        // Nothing of the item goes: its row is failed, never "done", and
        // the job ends as failed. An automatic run ends here; the window
        // goes on with the next ticked item.
        state.FSendFiles.clear();
        state.FSendCount = 0;
        state.UnpackOnDevice = false;
        markRow(current + 1, ItemOutcome::Failed);
        fail(ExitCode::UnusableInput, member.failure);
        if (automatic.active()) {
            // The run ends now: the device's file mode is closed behind it.
            m_links.VaComm.writeText(QByteArrayLiteral("SYST:FILE\r\n"));
            return;
        }
        platform::showError(member.failure);
    }
    m_links.engine.FRxBuffer.clear();
    m_links.engine.DetachReceiver();
    Timer_XMLUpload->start();
}

void UploadJob::Timer_XMLUploadTimer()
{
    Timer_XMLUpload->stop();
    // Only what came in: what the transfer wrote last (a cancel's CAN bytes)
    // may still be on its way, and a device that never gets them stays
    // receiving.
    m_links.VaComm.purgeRead();
    int &current = m_items.CurrentItemIndex;
    const int row = current + 1;

    if (state.FSendIndex >= state.FSendCount || state.CancelRequested) {
        if (!state.CancelRequested && !m_links.grid.IsRowFailed(row)) {
            UpdateElapsed(); // the row's time ends with its work
            if (!state.UnpackOnDevice) {
                const int64_t total = SendFilesBytes(state.FSendFiles, int(state.FSendFiles.size()));
                emit itemBytesSent(row, qint64(total), qint64(total));
            }
            SetItemProgress(row, 100);
            QCoreApplication::processEvents();
        }
        m_links.VaYModem1.clearFiles();
        m_links.engine.AttachReceiver();
        packages::NextSelectedItem(current, itemCount(), [this](int i) { return isSelected(i); },
                                   state.SkippedItemCount);
        // A board image after the files (a format archive sorts before the
        // images) goes through its boot loader, not as a file to the
        // running device: the file mode closes and the items go on there.
        const bool imageNext = current < itemCount() && !state.CancelRequested &&
                               RouteForStart(fileNameOf(m_items.FItemPaths[current])) == StartRoute::BoardFlow;
        if (current >= itemCount() || state.CancelRequested || imageNext) {
            enter(Step::ClosingFileMode);
            Say(ClosingFileModeText(kFileModeCloseMs));
            m_links.VaComm.writeText(QByteArrayLiteral("SYST:FILE\r\n"));
            state.UnpackOnDevice = false;
            // The device's file mode closes: the job's time, not a row's.
            WaitWithMessages(kFileModeCloseMs, [this] { UpdateTotalTime(); });
            if (state.CancelRequested) {
                FinishJob();
            } else if (imageNext) {
                enter(Step::BoardFlow);
                RunItemsFrom(current);
            } else {
                ClosingSteps();
            }
            return;
        }
        sleepMs(delayAfterXML());
        state.ItemStartTick = platform::tickCount(); // every item's time is its own
        state.UnpackOnDevice = ChainItemIsUnpacked(fileNameOf(m_items.FItemPaths[current]));
        m_links.engine.FRxBuffer.clear();
        enter(Step::PreparingMember);
        Timer_XMLFile->start();
        return;
    }

    SetItemProgress(row, state.FSendIndex == 0 ? 0.01 : double(state.FSendIndex) * 100 / state.FSendCount);
    enter(Step::Sending);
    Say(SendingText(fileNameOf(m_items.FItemPaths[current]), state.FSendIndex + 1,
                    state.UnpackOnDevice ? 1 : state.FSendCount));
    QCoreApplication::processEvents();
    if (state.UnpackOnDevice) {
        m_links.VaComm.writeText(QByteArrayLiteral("SYST:FILE:UNZ") + state.FileTargetSuffix + "\r\n");
        sleepMs(kBeforeTransferMs);
        state.TransferFileSize = fileSize(m_items.FItemPaths[current]);
        state.FSendIndex = state.FSendCount; // the archive is the whole item
        m_links.VaYModem1.sendFile(m_items.FItemPaths[current]);
    } else {
        sleepMs(kBeforeReceiveMs);
        m_links.VaComm.writeText(QByteArrayLiteral("SYST:FILE:RCV") + state.FileTargetSuffix + "\r\n");
        sleepMs(kBeforeTransferMs);
        const QString path = state.FSendFiles[state.FSendIndex];
        state.TransferFileSize = fileSize(path);
        ++state.FSendIndex;
        m_links.VaYModem1.sendFile(path);
    }
}

void UploadJob::VaYModem1PacketEvent(int /*packet*/, qint64 byteCount)
{
    const int64_t f = state.UnpackOnDevice ? 70 : 100;
    const int64_t size = state.TransferFileSize;
    // An empty file is all sent with its first packet; an unknown size shows
    // only that the transfer runs.
    const int64_t percent = size > 0 ? ((size + 1) / 2 + byteCount * f) / size : size == 0 ? f : 0;
    if (!state.UnpackOnDevice) {
        // The files before this one in full, this one by its packets.
        const int64_t before = SendFilesBytes(state.FSendFiles, state.FSendIndex - 1);
        const int64_t total = SendFilesBytes(state.FSendFiles, int(state.FSendFiles.size()));
        const int64_t sent = before + qBound<int64_t>(0, int64_t(byteCount), qMax<int64_t>(0, size));
        emit itemBytesSent(m_items.CurrentItemIndex + 1, qint64(qMin(sent, total)), qint64(total));
    }
    SetItemProgress(m_items.CurrentItemIndex + 1, percent == 0 ? 0.01 : double(percent));
    UpdateElapsed();
}

void UploadJob::VaYModem1TransferEnd(int exitCode)
{
    if (state.CancelRequested) {
        // Stop was confirmed: the sender told the device (CAN); no unpack
        // follows, and a cancel is no transfer error. The chain's end closes
        // the file mode and finishes the job as cancelled.
        state.UnpackOnDevice = false;
        Timer_FinishUpload->stop();
        Timer_XMLUpload->start();
        return;
    }
    if (state.UnpackOnDevice) {
        if (exitCode == 0) {
            m_links.VaYModem1.clearFiles();
            m_links.engine.AttachReceiver();
            enter(Step::AwaitingUnpack);
            Say(UnpackingText(fileNameOf(m_items.FItemPaths.value(m_items.CurrentItemIndex))));
            Timer_FinishUpload->stop();
            Timer_FinishUpload->setInterval(kUnpackReportMs);
            Timer_FinishUpload->start();
            Timer_UnpackLimit->stop();
            Timer_UnpackLimit->setInterval(UnpackLimitMs(state.TransferFileSize));
            Timer_UnpackLimit->start();
            return;
        }
        TransferError(exitCode);
        return;
    }
    if (exitCode == 0) {
        Timer_XMLUpload->start();
        return;
    }
    TransferError(exitCode);
}

void UploadJob::TransferError(int exitCode)
{
    Timer_UnpackLimit->stop();
    const QString text = QStringLiteral("An error occured during communication with device. (%1)").arg(exitCode);
    const QString cause = m_links.VaYModem1.describeExitCode(exitCode);
    platform::DiagnosticLog::write("job", QStringLiteral("transfer error %1: %2").arg(exitCode).arg(cause));
    fail(ExitCode::TransferFailed, cause.isEmpty() ? text : text + QStringLiteral(": ") + cause);
    if (!automatic.active())
        platform::userPrompt().ask({platform::PromptKind::ErrorAbort, QString(),
                                    cause.isEmpty() ? text : text + QLatin1Char('\n') + cause});

    m_links.VaYModem1.clearFiles();
    m_links.VaComm.close();
    sleepMs(kPortReleaseMs);
    m_links.VaComm.setRxHandler(m_links.engine.FSavedRxHandler);
    m_links.VaComm.purge();
    m_links.ports.ClosePort();
    state.UnpackOnDevice = false;
    ResetAfterTransferError(false);
}

int UploadJob::UnpackLimitMs(int64_t memberSize)
{
    // 30 s, and 1 s more for every 16 KiB of the member.
    constexpr int64_t kBaseMs = 30000, kBytesPerSecond = 16384;
    const int64_t ms = kBaseMs + qMax<int64_t>(memberSize, 0) / kBytesPerSecond * 1000;
    return int(qMin<int64_t>(ms, INT32_MAX));
}

void UploadJob::restartFinishUpload(int interval)
{
    Timer_FinishUpload->stop();
    Timer_FinishUpload->setInterval(interval);
    Timer_FinishUpload->start();
}

namespace {
bool isErrorLine(const QByteArray &line) { return line.trimmed().toLower().startsWith("error"); }
} // namespace

bool UploadJob::DeviceLines(QByteArray &rx)
{
    if (!awaitingDevice())
        return false;
    if (state.CancelRequested) {
        rx.clear();
        Timer_FinishUpload->stop();
        Timer_UnpackLimit->stop();
        enter(Step::MemberArrived);
        Timer_XMLUpload->start();
        return true;
    }
    // Every complete line counts: an error line in the middle of a chunk
    // fails the item as much as one at its end.
    while (m_step == Step::AwaitingUnpack && rx.contains("\r\n")) {
        const qsizetype end = rx.indexOf("\r\n");
        const QByteArray line = rx.left(end).trimmed();
        if (line.isEmpty()) {
            rx.remove(0, end + 2);
        } else if (line == "unz") {
            rx.remove(0, end + 2);
            Timer_FinishUpload->stop();
            enter(Step::AwaitingDelete);
        } else if (protocol::LeadingNumber(line) != 0 && !isErrorLine(line)) {
            const long count = protocol::LeadingNumber(line);
            rx.remove(0, end + 2);
            const int sendCount = state.FSendCount > 0 ? state.FSendCount : 1;
            // A count beyond the files sent (a confused device) shows a full
            // row, not a percent past 100.
            SetItemProgress(m_items.CurrentItemIndex + 1,
                            qBound(70.0, double(count) * 100.0 / sendCount * 0.3 + 70.0, 100.0));
            UpdateElapsed();
            restartFinishUpload(kUnpackReportMs);
        } else {
            // Not a count: the watchdog fires at once and shows the text.
            restartFinishUpload(1);
            return true;
        }
    }
    if (m_step == Step::AwaitingDelete && rx.contains("\r\n")) {
        // "del" ends the member unless an error line came before it.
        const QList<QByteArray> lines = rx.left(rx.lastIndexOf("\r\n")).split('\n');
        for (const QByteArray &raw : lines) {
            const QByteArray line = raw.trimmed();
            if (isErrorLine(line))
                break;
            if (line == "del") {
                rx.clear();
                Timer_FinishUpload->stop();
                Timer_UnpackLimit->stop();
                enter(Step::MemberArrived);
                Timer_XMLUpload->start();
                return true;
            }
        }
        restartFinishUpload(1);
    }
    return true;
}

// The device failed the unpack (an error line, silence, no end): the item
// fails, the reception state is dropped and the job goes back to idle.
void UploadJob::EndOnDeviceError(const QString &text)
{
    fail(ExitCode::TransferFailed, text);
    if (!automatic.active())
        platform::showError(text);
    m_links.engine.FRxBuffer.clear();
    state.UnpackOnDevice = false;
    ResetAfterTransferError(true);
}

void UploadJob::Timer_UnpackLimitTimer()
{
    Timer_UnpackLimit->stop();
    if (!awaitingDevice())
        return;
    Timer_FinishUpload->stop();
    m_links.ports.ClosePort();
    const QString text =
        QStringLiteral("Error on LS side, please start the upload again.\n"
                       "COM%1: the device did not finish unpacking %2 within %3 s.")
            .arg(comPort())
            .arg(fileNameOf(m_items.FItemPaths.value(m_items.CurrentItemIndex)))
            .arg(Timer_UnpackLimit->interval() / 1000);
    platform::DiagnosticLog::write("job", QStringLiteral("unpack bound reached: %1")
                                              .arg(platform::DiagnosticLog::printable(m_links.engine.FRxBuffer)));
    EndOnDeviceError(text);
}

void UploadJob::Timer_FinishUploadTimer()
{
    Timer_FinishUpload->stop();
    Timer_UnpackLimit->stop();
    m_links.ports.ClosePort();
    // What the device sent, cut for the box and standard error; the log
    // keeps it whole.
    constexpr int kShownBytes = 400;
    const QByteArray &rx = m_links.engine.FRxBuffer;
    QString shown = QString::fromLatin1(rx.left(kShownBytes));
    if (rx.size() > kShownBytes)
        shown += QStringLiteral("\n... (%1 bytes in all%2)")
                     .arg(rx.size())
                     .arg(platform::DiagnosticLog::enabled() ? QStringLiteral(", whole in the log")
                                                             : QStringLiteral("; --log keeps them whole"));
    const QString text = QStringLiteral("Error on LS side, please start the upload again.\n") + shown;
    if (platform::DiagnosticLog::enabled())
        platform::DiagnosticLog::write("job", QStringLiteral("unpack error or silence: %1")
                                                  .arg(platform::DiagnosticLog::printable(rx, int(rx.size()))));
    EndOnDeviceError(text);
}

QByteArray UploadJob::DateTimeCommand(const QDateTime &when)
{
    return "SYST:TIM \"" + when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1() + "\"";
}

void UploadJob::SendDateTime()
{
    const uint32_t start = platform::tickCount();
    m_links.engine.SendCommand(DateTimeCommand(QDateTime::currentDateTime()));
    const int row = itemCount() + 1;
    // What setting the clock took, at least the second the step is given
    // (the row shows whole seconds: less would read "0 s").
    m_links.grid.SetRowTime(row, qMax<uint32_t>(platform::tickCount() - start, kClockRowMinimumMs));
    SetItemProgress(row, 100);
}

// --- board flows -------------------------------------------------------------------

void UploadJob::RunBoardFlow(const QString &path, int &index, int count)
{
    m_links.VaComm.setDataBits(4);
    m_links.VaComm.setStopBits(0);
    m_links.VaComm.setParity(0);
    if (!flows)
        throw std::runtime_error("no board flow is available in this build");
    const QString name = fileNameOf(path);
    switch (FlowForName(name)) {
    case BoardFlowKind::Format: flows->RunFormatFlow(index, count); break;
    case BoardFlowKind::Analog: flows->RunAnalogFlow(path, index, count); break;
    case BoardFlowKind::Digital: flows->RunDigitalFlow(path, index, count); break;
    }
}

} // namespace upload
