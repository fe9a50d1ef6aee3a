// What the three board flows share: the programmer runs and their host
// callbacks, the boxes and their probing stand-ins, the port's watch.
#include "upload/BoardFlows.h"

#include <QFile>

#include "upload/Progress.h"
#include "upload/StepTexts.h"

#include "filelist/FileListModel.h"
#include "isp/IspContext.h"
#include "isp/IspProgrammer.h"
#include "platform/DeviceModel.h"
#include "platform/DiagnosticLog.h"
#include "platform/System.h"
#include "protocol/CommandEngine.h"
#include "protocol/TextTools.h"
#include "serial/SerialSession.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <memory>
#include <vector>

namespace upload {

// A namespace-level const is local to its file by default; the extern declarations in the header
// give these texts their external linkage, so the header must stay included here.
const char *const kRestartToBootLoaderText =
    "RESTART THE DEVICE:\n1. press and hold red key (for 2-8 seconds) until LCD switches off\n"
    "2. press and hold red key (for approx. 2 seconds) until red LED switches on\n\nand after that press this button:";
const char *const kRestartAfterProgrammingText =
    "RESTART THE DEVICE:\n1. press and hold red key (for 4-8 seconds) until red LED switches off\n"
    "2. press and hold red key (for approx. 2 seconds) until red LED switches on\n"
    "3. wait (for 2-8 seconds) until the LCD switches on\n\nand after that press this button:";
const char *const kRestartAndFormatText =
    "RESTART THE DEVICE:\n(if 'SD CARD FORMAT' is not already running in device)\n"
    "* press and hold red key (for 4-8 seconds) until LCD switches off\n"
    "* press and hold red key (for approx. 2 seconds) until red LED switches on\n\n"
    "FORMAT SD CARD OF THE DEVICE:\n* format the device by pressing F1 key (for approx. 2 seconds)\n"
    "* wait (for approx. 5 seconds) until format completes\n\nand after that press this button:";
const char *const kStartDeviceText =
    "Digital Firmware not available, please do one of the following:\n- turn on the device\n"
    "- restart the device (if running)";

const char *const kLeftInBootLoaderText =
    "The device is left in its boot loader: Start with the same package recovers it.";
const char *const kStoppedInBootLoaderText =
    "The device is left in its boot loader with part of the image: restart it (off and on, or with its keys), "
    "then Start with the same package recovers it.";

// Job and device are held by reference and not owned: both must outlive this object, and a model
// or serial number found later is seen by the next Options() call.
DeviceBoardFlows::DeviceBoardFlows(UploadJob &job, serial::DeviceInfo &device, QObject *parent)
    : QObject(parent), m_job(job), m_device(device)
{
}

DeviceBoardFlows::~DeviceBoardFlows() = default;

// --- small helpers ------------------------------------------------------------

int DeviceBoardFlows::row() const { return m_job.items().CurrentItemIndex + 1; }

void DeviceBoardFlows::cancelRow(bool cut)
{
    // The flag reaches further than the row: probe() returns false on it and stoppedDuringRun()
    // ends the flow after a run.
    m_job.state.CancelRequested = true;
    // A row Stop has marked stays marked, a finished one done.
    m_job.markRow(row(), ItemOutcome::Cancelled, cut);
}

QString DeviceBoardFlows::caption() const { return QStringLiteral("Qorbin COM%1").arg(m_job.comPort()); }
bool DeviceBoardFlows::automatic() const { return m_job.automatic.active(); }
bool DeviceBoardFlows::headless() const { return automatic() && m_job.automatic.headless(); }

void DeviceBoardFlows::report(const QString &text) const
{
    // The callback is optional; without one the text is dropped.
    if (m_job.automatic.report)
        m_job.automatic.report(text);
}

// Landing place of each FlowStopped caught in the three Run...Flow entries. The exit code counts
// in an automatic run alone; otherwise the user gets just the text.
void DeviceBoardFlows::stopJob(const FlowStopped &stop)
{
    if (automatic())
        m_job.fail(stop.code, stop.text);
    else
        platform::showError(stop.text);
    // The item failed: "failed" on its row and in the report, not "cancelled".
    m_job.state.CancelRequested = true;
    m_job.markRow(row(), ItemOutcome::Failed);
}

bool IsVersionAnswer(const QByteArray &answer)
{
    // The loader echoes the query, and greets a '?' in it after an autobaud.
    const QByteArray text = answer.trimmed();
    // A timeout gives an empty answer and so no version. Trimming lets "SYST:VERS?\r\n" match the
    // bare query and be refused as an echo.
    return !answer.isEmpty() && text != QByteArrayLiteral("SYST:VERS?") && text != QByteArrayLiteral("Synchronized");
}

QByteArray DeviceBoardFlows::readAnswer(int capacity, int timeoutMs)
{
    // One zeroed byte more than the engine is told it may fill, so that even an answer of full
    // length is followed by a zero.
    std::vector<char> buffer(size_t(capacity) + 1, 0);
    const int n = m_job.links().engine.ReadAnswer(buffer.data(), capacity, QByteArrayLiteral("\r\n"), timeoutMs);
    // The explicit length keeps zero bytes inside an answer. The line end stays too, which is why
    // callers compare with "Synchronized\r\n". A negative n would make QByteArray measure up to
    // the first zero, which the spare byte provides.
    return QByteArray(buffer.data(), n);
}

QString DeviceBoardFlows::portGoneText(const QString &why) const
{
    return QStringLiteral("COM%1 has gone (%2): was the device unplugged or switched off? The upload has stopped.")
        .arg(m_job.comPort())
        .arg(why);
}

void DeviceBoardFlows::openPort(ExitCode code)
{
    serial::VaComm &comm = m_job.links().VaComm;
    // Unsigned subtraction keeps the elapsed time right when the tick counter wraps: from
    // 0xFFFFFF00 to 0x00000100 gives 0x200, that is 512 ms.
    const uint32_t start = platform::tickCount();
    for (;;) {
        QString why;
        try {
            comm.open();
            return;
        } catch (const serial::SerialError &e) {
            why = e.message;
        }
        // A device that restarts may leave the system for a moment.
        if (platform::tickCount() - start >= uint32_t(portReturnMs))
            throw FlowStopped{code, portGoneText(why)};
        // The limit is tested after a failed attempt and before this pause, so the port is tried
        // at least once even with portReturnMs 0. With 3000 the tries fall at about 0, 250, 500
        // and so on up to 3000 ms, and the last error is the one told.
        WaitWithMessages(250);
    }
}

void DeviceBoardFlows::ensurePort(ExitCode code)
{
    const serial::VaComm &comm = m_job.links().VaComm;
    // Both tests are needed: a port that still counts as active but was lost must be opened again
    // too.
    if (comm.active() && !comm.lost())
        return;
    openPort(code);
}

bool DeviceBoardFlows::deviceGone()
{
    const serial::VaComm &comm = m_job.links().VaComm;
    const uint32_t start = platform::tickCount();
    for (;;) {
        // Asked anew on each pass. An empty path counts as absent, and the file's presence is
        // enough: the port is not opened here.
        const QString path = comm.devicePath();
        if (!path.isEmpty() && QFileInfo::exists(path))
            return false;
        // Only a device that stays away for the whole of portReturnMs is gone, so a yes costs that
        // wait, while a device that is present answers at once.
        if (platform::tickCount() - start >= uint32_t(portReturnMs))
            return true;
        WaitWithMessages(250);
    }
}

// --- boxes and what stands in for them --------------------------------------------

bool DeviceBoardFlows::probe(Probe kind, int limitMs)
{
    protocol::CommandEngine &engine = m_job.links().engine;
    const uint32_t start = platform::tickCount();
    for (;;) {
        // Two clocks run here: start measures the whole wait against limitMs, attempt paces the
        // single queries.
        const uint32_t attempt = platform::tickCount();
        // Lets a Stop or the start dialog's callback run and set CancelRequested, which is looked
        // at further down in this pass.
        QCoreApplication::processEvents();
        if (kind == Probe::BootLoader) {
            engine.SendCommand(QByteArrayLiteral("?"));
            // The whole line must match, line end included; its 14 bytes fit the capacity of 20.
            if (readAnswer(20, 1000) == "Synchronized\r\n") {
                // Starts the loader's baud detection again for the programmer.
                engine.SendCommand(QByteArrayLiteral("?"));
                return true;
            }
        } else {
            engine.SendCommand(QByteArrayLiteral("SYST:VERS?"));
            // A boot loader that echoes the query or greets is no firmware, so the probing goes
            // on.
            if (IsVersionAnswer(readAnswer(15, 500)))
                return true;
        }
        // Tested after the answer: a device that answers in the same pass as a Stop still counts
        // as confirmed.
        if (m_job.state.CancelRequested)
            return false;
        // A lost port is brought back before the next query. This may throw, with a code that
        // depends on what was being waited for, and its waiting counts towards limitMs.
        ensurePort(kind == Probe::BootLoader ? ExitCode::TransferFailed : ExitCode::BoardFailed);
        // A negative limit waits until an answer or a cancel. The test follows a full query, so
        // even a limit of 0 asks once.
        if (limitMs >= 0 && platform::tickCount() - start >= uint32_t(limitMs))
            throw FlowStopped{ExitCode::BoardFailed, kind == Probe::BootLoader
                                      ? QStringLiteral("The device's boot loader did not answer within %1 s.")
                                            .arg(limitMs / 1000)
                                      : QStringLiteral("The device's firmware did not answer within %1 s.")
                                            .arg(limitMs / 1000)};
        // Also when the device answers something else at once.
        const uint32_t spent = platform::tickCount() - attempt;
        // Fills the attempt up to the interval: a wrong answer after 300 ms waits another 700 ms,
        // a read that timed out after 1000 ms waits no more.
        if (spent < uint32_t(kProbeIntervalMs))
            WaitWithMessages(int(uint32_t(kProbeIntervalMs) - spent));
    }
}

int DeviceBoardFlows::restartBox(const QString &text, Probe kind)
{
    if (headless()) {
        report(text);
        // Here 2 means cancelled; a device that does not answer in time leaves through the
        // FlowStopped that probe() throws.
        return probe(kind, probeLimitMs) ? 1 : 2;
    }
    // With a display nothing is probed: the user's OK is taken as the confirmation, and any other
    // answer counts as closed.
    const platform::PromptAnswer answer =
        platform::userPrompt().ask({platform::PromptKind::Information, caption(), text});
    return answer == platform::PromptAnswer::Ok ? 1 : 2;
}

int DeviceBoardFlows::startDeviceDialog()
{
    // Owned for the length of the probing, so the dialog is destroyed when probe() returns and
    // also when it throws. It stays null without a display.
    std::unique_ptr<platform::ModelessPrompt> dialog;
    const QString text = QString::fromLatin1(kStartDeviceText);
    if (headless())
        report(text);
    else
        dialog = platform::userPrompt().show({platform::PromptKind::StartDevice, QStringLiteral("Error"), text},
                                             [this] { m_job.state.CancelRequested = true; });
    // Nobody may be there to close the dialog of an automatic run.
    return probe(Probe::BootLoader, automatic() ? probeLimitMs : -1) ? 1 : 2;
}

int DeviceBoardFlows::failureBox(const QString &boxText, const QString &why, int &index, int count)
{
    if (automatic()) {
        QString text = boxText;
        // The box names its buttons, which a report has no use for: "Programming failed. (Abort,
        // Retry, Ignore)." becomes "Programming failed:", and the reason follows.
        text.replace(QStringLiteral(". (Abort, Retry, Ignore)."), QStringLiteral(":"));
        throw FlowStopped{ExitCode::BoardFailed, text + QLatin1Char(' ') + why};
    }
    switch (platform::askAbortRetryIgnore(boxText + QLatin1Char('\n') + why)) {
    case platform::PromptAnswer::Abort:
        // Ends the job: "cancelled", never "finished".
        index = count;
        cancelRow();
        return 3;
    // One back, so that the caller's step forward lands on the same item again: item 2 becomes 1,
    // then 2. The row is not marked, since its outcome is still open.
    case platform::PromptAnswer::Retry: index -= 1; return 4;
    case platform::PromptAnswer::Ignore:
        // The job goes on; this item stays marked as not done.
        m_job.markRow(row(), ItemOutcome::Failed);
        return 5;
    default:
        // Closed without a choice: nothing was chosen to go on with.
        cancelRow();
        return 2;
    }
}

// --- ways into the boot loader ----------------------------------------------------

int DeviceBoardFlows::enterBootLoader(std::initializer_list<BootLoaderEntry> ways)
{
    for (const BootLoaderEntry &way : ways) {
        // Entry and confirmation go strictly in pairs: what a way does to the device happens only
        // after the ways before it have answered 0.
        way.entry();
        const int confirmed = way.confirmation();
        // Only 0 moves on. A cancel (2) must end the search, or the next way would act on a device
        // the user has given up on.
        if (confirmed == 0)
            continue;
        if (platform::DiagnosticLog::enabled())
            platform::DiagnosticLog::write("flow", QStringLiteral("into the boot loader: %1%2")
                                                       .arg(QString::fromLatin1(way.name),
                                                            confirmed == 2 ? QStringLiteral(" (cancelled)")
                                                                           : QString()));
        return confirmed;
    }
    // Also the result for an empty list.
    return 0;
}

DeviceBoardFlows::BootLoaderEntry DeviceBoardFlows::alreadyInBootLoader()
{
    protocol::CommandEngine &engine = m_job.links().engine;
    serial::VaComm &comm = m_job.links().VaComm;
    // The lambdas keep references to the job's engine and port, and this, so the entry must be
    // used while they live.
    return {"already in the boot loader",
            [&engine, &comm] {
                // Clears what came in earlier, so that the read in the confirmation sees the
                // answer to this "?" and not an old line.
                comm.purgeRead();
                engine.SendCommand(QByteArrayLiteral("?"));
            },
            [this, &engine, &comm] {
                // The second read below happens only after the echo "?\r\n". A refusal such as
                // "1\r\n" then confirms a listening loader. A silent device costs one second here,
                // an echo without a number up to half a second more.
                const QByteArray answer = readAnswer(20, 1000);
                if (answer == "Synchronized\r\n") {
                    // Starts the loader's baud detection again for the programmer.
                    engine.SendCommand(QByteArrayLiteral("?"));
                } else if (answer == "?\r\n" && protocol::LeadingNumber(readAnswer(20, 500)) > 0) {
                    // A loader that a run before left synchronised echoes the
                    // line and refuses it as a command; the programmer goes on
                    // with it as it is. (One left in the middle of a write
                    // echoes without a refusal: only a restart ends that.)
                    comm.purgeRead();
                } else {
                    // Anything else, silence included, hands over to the next way.
                    return 0;
                }
                // Say so: the package's image goes in directly.
                m_job.Say(QStringLiteral("The device is in its boot loader: the image is programmed directly."));
                return 1;
            }};
}

// --- the programmer's runs ------------------------------------------------------------

void DeviceBoardFlows::applyProgress(const ProgressMessage &m)
{
    // Items count from 0 and rows from 1: item 0 writes to row 1.
    m_job.links().grid.SetRowTime(m.itemIndex + 1, uint32_t(m.elapsed));
    m_job.SetItemProgress(m.itemIndex + 1, m.percent);
}

void DeviceBoardFlows::showWrongDevice()
{
    const QString text = QStringLiteral("Wrong device ID.");
    // Asks for headless, not automatic: an automatic run with a display still gets the box, and
    // the programmer waits until it is closed.
    if (headless())
        report(text);
    else
        platform::userPrompt().ask({platform::PromptKind::Information, QStringLiteral("Qorbin - USB"), text});
}

QString LeftInBootLoaderNote(const IspResult &run)
{
    switch (run.code) {
    case IspCode::WrongDevice: return {}; // the digital board was not touched
    case IspCode::BlockChecksumRefused:
    case IspCode::LastBlockChecksumRefused:
    case IspCode::EchoMismatch:
    case IspCode::TargetSilent:
    case IspCode::AbortedWriting:
        // Ended inside a write: the loader waits for the rest of it.
        return QString::fromLatin1(kStoppedInBootLoaderText);
    // Takes in each code not listed above, so a new code for a run that ends inside a write must
    // be added to the list, or the user is not told to restart the device.
    default: return QString::fromLatin1(kLeftInBootLoaderText);
    }
}

bool DeviceBoardFlows::stoppedDuringRun(const IspResult &run, bool digitalBoard)
{
    // The flag alone decides: a run that succeeded while Stop was pressed ends the flow too, but
    // without the note and with its row not marked as cut.
    if (!m_job.state.CancelRequested)
        return false;
    if (digitalBoard && !run.succeeded())
        tellLeftInBootLoader(); // a stopped run leaves part of the image
    // The programmer's last report may show 100 % before its compare and go.
    cancelRow(!run.succeeded());
    return true;
}

int DeviceBoardFlows::failedRunBox(const QString &boxText, const IspResult &run, bool digitalBoard, int &index,
                                   int count)
{
    QString why = QString::fromStdString(run.text);
    // Only an exception is checked against a vanished port, which may take up to portReturnMs.
    // Retry and Ignore make no sense without a device, so the flow ends before any box, and
    // without the recovery note.
    if (run.code == IspCode::Exception && deviceGone())
        throw FlowStopped{ExitCode::BoardFailed, portGoneText(why)};
    // The note goes into why, not into the box text, so it reaches both the box and the automatic
    // run's failure text.
    if (digitalBoard)
        if (const QString note = LeftInBootLoaderNote(run); !note.isEmpty())
            why += QLatin1Char('\n') + withRecovery(note);
    return failureBox(boxText, why, index, count);
}

QString DeviceBoardFlows::withRecovery(const QString &note) const
{
    const int model = m_job.links().status.deviceIndex();
    // A negative index means the model is not known, so there is no number to suggest. With model
    // 2 the added text names -dev2.
    if (!automatic() || model < 0)
        return note;
    return note + QStringLiteral(" Unattended: the same command with -dev%1 (the %2), which a device in its boot "
                                 "loader cannot tell.")
                      .arg(model)
                      .arg(platform::deviceModelName(model));
}

void DeviceBoardFlows::tellLeftInBootLoader()
{
    const QString text = withRecovery(QString::fromLatin1(kStoppedInBootLoaderText));
    // Asks for automatic, not headless: even with a display, an automatic run must not wait here
    // for someone to press OK.
    if (automatic())
        report(text);
    else
        platform::userPrompt().ask({platform::PromptKind::Information, caption(), text});
}

IspHost DeviceBoardFlows::Host()
{
    IspHost host;
    // With the log off both callbacks stay unset. The switch is read anew for each run, since
    // RunProgrammer() builds a new host.
    if (platform::DiagnosticLog::enabled()) {
        // The support engineer's trace: what the programmer says of each
        // command, and the boot loader's whole answers.
        host.report = [](int level, const std::string &text) {
            // Levels above 3 are dropped here, while the trace below takes level 3 alone.
            if (level <= 3)
                platform::DiagnosticLog::write("isp", QString::fromLocal8Bit(text.data(), qsizetype(text.size()))
                                                          .trimmed());
        };
        host.trace = [](int level, const uint8_t *bytes, size_t length, const std::string &caption) {
            if (level == 3)
                platform::DiagnosticLog::write(
                    "isp", QStringLiteral("%1: %2").arg(QString::fromStdString(caption),
                                                        platform::DiagnosticLog::printable(QByteArray(
                                                            reinterpret_cast<const char *>(bytes), qsizetype(length)))));
        };
    }
    // Called on the worker's thread. A blocking queued call from the GUI thread to itself would
    // deadlock, so this callback must not be called there.
    host.wrongDevice = [this] {
        // Boxes belong to the GUI thread, which waits on an event loop for
        // the run; the run waits until the box is closed.
        QMetaObject::invokeMethod(this, [this] { showWrongDevice(); }, Qt::BlockingQueuedConnection);
    };
    return host;
}

IspOptions DeviceBoardFlows::Options(const QString &image, int baudRate, int part) const
{
    IspOptions o;
#ifdef Q_OS_WIN
    o.image = image.toUtf8().toStdString(); // the programmer opens it wide
#else
    o.image = QFile::encodeName(image).toStdString();
#endif
    // The programmer gets the device path of the serial link, not the COM number shown to the
    // user.
    o.port = m_job.links().VaComm.devicePath().toLocal8Bit().toStdString();
    o.baudRate = baudRate;
    o.crystalKHz = 12000;
    o.wipe = true;
    o.verify = true;
    o.pipeline = pipeline();
    // Without a folder backupPath stays empty, which RunProgrammer() also takes as the sign that
    // there is no folder to make.
    if (const QString folder = backupFolder(); !folder.isEmpty()) {
        // A negative index is a model not found out; the empty name turns into "unknown-model" in
        // the file name.
        const QString model = m_device.DetectedModel >= 0 ? platform::deviceModelName(m_device.DetectedModel) : QString();
        o.backupPath = QDir(folder)
                           .absoluteFilePath(BackupFileName(model, m_device.SerNum, part, QDateTime::currentDateTime()))
                           .toLocal8Bit()
                           .toStdString();
    }
    // Besides the check of the chip, this number tells RunProgrammer() and noteBackup() which
    // board the run is for.
    o.expectedPart = part;
    return o;
}

QString DeviceBoardFlows::BackupFileName(const QString &model, const QString &serial, int part, const QDateTime &when)
{
    // The serial number is the device's answer: nothing in it may leave
    // the folder or make an odd name.
    const auto safe = [](const QString &text, const char *none) {
        QString out;
        // isLetterOrNumber() accepts letters of any script, hence the limit to codes below 128. A
        // serial number "../7" becomes ".._7" here, and "_7" once the leading dots are gone.
        for (const QChar c : text.trimmed())
            out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'.' ? c : QChar(u'_');
        while (out.startsWith(u'.'))
            out.remove(0, 1);
        return out.isEmpty() ? QString::fromLatin1(none) : out.left(40);
    };
    // Any part but the analog one counts as digital, as in RunProgrammer() and noteBackup().
    const QString board = part == kAnalogPart ? QStringLiteral("analog") : QStringLiteral("digital");
    return QStringLiteral("%1_%2_%3_%4.hex")
        .arg(safe(model, "unknown-model"), safe(serial, "unknown-serial"), board,
             when.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

IspResult DeviceBoardFlows::RunProgrammer(const IspOptions &options)
{
    if (!options.backupPath.empty()) {
        const QString folder = QFileInfo(QString::fromLocal8Bit(options.backupPath.c_str())).absolutePath();
        // A folder that cannot be made is only reported; the run starts all the same.
        if (!QDir().mkpath(folder))
            report(QStringLiteral("cannot make the backups folder %1").arg(folder));
    }
    // Read once: they do not change while a run goes on.
    const int itemIndex = m_job.items().CurrentItemIndex;
    const uint32_t startTick = m_job.state.ItemStartTick;

    // The worker lives on this stack frame, so the function must not return before its thread has
    // ended.
    TWorkerThread worker(options, Host(), IspAbortRequest, runIsp);
    QEventLoop loop;
    // Tells a finished run from a loop that ended because the application is leaving.
    bool ended = false;
    IspResult result;
    // Both arrive through this thread's queue, the progress reports before
    // the result: the row shows the run's last report before the flow goes on.
    connect(&worker, &TWorkerThread::progress, this, [this, itemIndex, startTick](float percent) {
        applyProgress({itemIndex, int32_t(platform::tickCount() - startTick), percent});
    });
    const Board board = options.expectedPart == kAnalogPart ? Board::Analog : Board::Digital;
    m_job.Say(ProgrammingText(board, 0, 0));
    connect(&worker, &TWorkerThread::sector, this,
            [this, board](int k, int n) { m_job.Say(ProgrammingText(board, k, n), k > 1); });
    // The lambda writes to locals of this function. With the loop as its context it runs on the
    // loop's thread and is disconnected when the loop is destroyed.
    connect(&worker, &TWorkerThread::finished, &loop, [&](const IspResult &r) {
        result = r;
        ended = true;
        loop.quit();
    });
    FWorkerThread = &worker;
    // Started only after all connections are made, so no early report is missed. A result that
    // comes before exec() waits in the queue.
    worker.Start();
    loop.exec();
    if (!ended) {
        // The application is leaving (its exit ends every event loop): the
        // run stops at its next group; a wrong-device question it asks
        // meanwhile is still answered here.
        IspAbortRequest = 1;
        // Delivers only what is posted to this object. Without it a worker blocked on the
        // wrong-device question would never end, and neither would this wait.
        while (!worker.wait(20))
            QCoreApplication::sendPostedEvents(this);
        // The finished signal may still lie undelivered in the queue, so the result is taken from
        // the worker itself.
        result = worker.result();
    }
    FWorkerThread = nullptr;
    noteBackup(result, options.expectedPart);
    return result;
}

void DeviceBoardFlows::noteBackup(const IspResult &result, int part)
{
    // Cleared first, so that a run without a backup does not show the file of the run before.
    lastBackupFile.clear();
    lastBackupSha256.clear();
    QString line;
    if (!result.backupFile.empty()) {
        lastBackupFile = QString::fromLocal8Bit(result.backupFile.c_str());
        QFile file(lastBackupFile);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        // The hash is taken from the file as it lies on disk. When that cannot be read, the hash
        // stays empty and the file is still named.
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            lastBackupSha256 = QString::fromLatin1(hash.result().toHex());
        line = QStringLiteral("Backup of the flash: %1 (sha256 %2)").arg(lastBackupFile, lastBackupSha256);
    } else if (!result.backupNote.empty()) {
        line = QStringLiteral("No backup of the flash: %1").arg(QString::fromLocal8Bit(result.backupNote.c_str()));
    }
    // Neither a file nor a note: no backup was asked for, or there is nothing to tell.
    if (line.isEmpty())
        return;
    // Sent for a missing backup too; receivers tell the cases apart by the empty file name.
    emit m_job.backupTaken(part == kAnalogPart ? QStringLiteral("analog") : QStringLiteral("digital"), lastBackupFile,
                           lastBackupSha256, QString::fromLocal8Bit(result.backupNote.c_str()));
    report(line);
    // A missing backup shows as an error in the status line, whatever the run itself came to.
    m_job.links().status.setStatusMessage(result.backupFile.empty() ? serial::kImageError : serial::kImageNone, line);
}


// --- entries ---------------------------------------------------------------------------------

void DeviceBoardFlows::RunDigitalFlow(const QString &path, int &index, int count)
{
    // FlowStopped may come from deep inside the probing or the port's reopening; catching it here
    // keeps it from the caller. Other exceptions pass through.
    try {
        digitalFlow(path, index, count);
    } catch (const FlowStopped &stop) {
        stopJob(stop);
    }
}

void DeviceBoardFlows::RunAnalogFlow(const QString &path, int &index, int count)
{
    try {
        analogFlow(path, index, count);
    } catch (const FlowStopped &stop) {
        stopJob(stop);
    }
}

void DeviceBoardFlows::RunFormatFlow(int &index, int count)
{
    try {
        // This entry gets no path from its caller: the image is the job's current item.
        formatFlow(m_job.state.FCurrentItemPath, index, count);
    } catch (const FlowStopped &stop) {
        stopJob(stop);
    }
}

} // namespace upload
