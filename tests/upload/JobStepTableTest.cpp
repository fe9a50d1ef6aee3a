// The upload job without a window: from a step, one thing the device sends
// or one timer, to the next step and the bytes the job wrote to the device.
// The device is a pseudo-terminal the test holds; the rest of the job's
// links are the real port controller, command engine and identification.
#include "../serial/PtyDevice.h"

#include "filelist/FileListModel.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "run/AutomaticReport.h"
#include "settings/Session.h"
#include "protocol/Identification.h"
#include "serial/PortController.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"
#include "upload/FileSender.h"
#include "upload/UploadJob.h"

#include <QHash>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>

using testing_pty::ProgramHome;
using testing_pty::PtyDevice;
using testing_pty::waitFor;
using upload::ExitCode;
using upload::Step;

namespace {

constexpr int kCom = 5;


// The YModem side as the job sees it: the test says how a transfer ends.
class Sender : public upload::FileSender {
public:
    void sendFile(const QString &path) override { sent << path; }
    void cancel() override { ++cancels; }
    bool busy() const override { return false; }
    void clearFiles() override {}
    QString describeExitCode(int code) const override { return QStringLiteral("code %1").arg(code); }
    QStringList sent;
    int cancels = 0;
};

struct Rig {
    ProgramHome home;
    PtyDevice device{home.path(), kCom};
    serial::SerialState session;
    serial::VaComm comm;
    serial::SerialViewState view;
    serial::MemoryPortEntryStore store{session};
    serial::PortController ports{session, comm, view, store};
    protocol::CommandEngine engine{comm, view};
    protocol::Identification ident{engine, ports, store};
    FileListModel grid;
    upload::NoUploadView window;
    Sender sender;
    QStringList paths{QStringLiteral("/nowhere/LS_FW.zip"), QStringLiteral("/nowhere/LS_UI.zip")};
    QList<int32_t> sizes{1000, 1000, 9600};
    int current = 0;
    upload::UploadJob job{{comm, engine, ident, ports, view, grid, window, sender}, {paths, sizes, current}};
    platform::ScriptedPrompt prompt;

    Rig()
    {
        platform::setUserPrompt(&prompt);
        ports.setDeviceCheckPeer(&ident);
        session.SERIAL.FComPort = kCom;
        comm.setPortNum(kCom);
        comm.open();
        for (int i = 0; i < paths.size(); ++i)
            grid.AddRow(true, false);
        grid.AddSyncRow();
        job.comPort = [] { return kCom; };
        job.state.FSelectedItems = {true, true, false};
    }
    ~Rig() { platform::setUserPrompt(nullptr); }

    // The chain has the current item's files ready (one file, or the
    // archive the device unpacks itself).
    void prepare(bool archive)
    {
        job.state.UnpackOnDevice = archive;
        job.state.FSendFiles = {paths[current]};
        job.state.FSendCount = 1;
        job.state.FSendIndex = 0;
        engine.DetachReceiver(); // the chain lends the port to the transfer
    }
    // The current item has gone as an archive: the job awaits the unpack.
    void awaitUnpack()
    {
        job.state.UnpackOnDevice = true;
        job.state.FSendCount = 4;
        job.state.FSendIndex = 4; // the archive is the whole item
        engine.DetachReceiver();
        job.VaYModem1TransferEnd(0);
    }
    // The device's bytes as the port delivers them, without an event loop.
    void feed(const QByteArray &chunk) { comm.rxHandler()(chunk); }
    // Gathers what the device got so far with the job's clock held, then
    // (resume) lets the clock go on.
    void gather(bool resume)
    {
        QList<QTimer *> armed;
        for (QTimer *t : {job.Timer_XMLFile, job.Timer_XMLUpload, job.Timer_FinishUpload, job.Timer_UnpackLimit})
            if (t->isActive()) {
                armed << t;
                t->stop();
            }
        waitFor([] { return false; }, 150);
        if (resume)
            for (QTimer *t : armed)
                t->start();
    }
};

enum class Start { PreparingMember, PreparingArchive, Sending, SendingArchive, AwaitingUnpack, AwaitingDelete,
                   MemberArrived };

// One transition. The stimulus is applied in this order: a confirmed Stop,
// the device's chunks, a transfer's end, a timer's tick.
struct Row {
    const char *name;
    Start from;
    int item;                  // the current item (of two)
    bool stop;
    QList<QByteArray> chunks;
    int transferEnd;           // -100: none
    const char *timer;         // nullptr: none
    // Afterwards:
    Step next;
    const char *armed;         // the job's running timers ("Timer_FinishUpload@1,Timer_UnpackLimit")
    ExitCode code;             // the run's ending
    const char *written;       // what the job wrote to the device
    double rowPercent;         // row of the item (-2: not checked)
};

constexpr int kNone = -100;
const char *const kWatchdogs = "Timer_FinishUpload@10000,Timer_UnpackLimit";
const char *const kShowError = "Timer_FinishUpload@1,Timer_UnpackLimit";

const Row kRows[] = {
    // The chain's next transfer: the receive command, then YModem.
    {"PlainFileIsAnnounced", Start::PreparingMember, 0, false, {}, kNone, "Timer_XMLUpload", Step::Sending, "",
     ExitCode::Success, "SYST:FILE:RCV\r\n", -2},
    {"ArchiveIsAnnounced", Start::PreparingArchive, 0, false, {}, kNone, "Timer_XMLUpload", Step::Sending, "",
     ExitCode::Success, "SYST:FILE:UNZ\r\n", -2},
    // The transfer's end.
    {"PlainFileArrived", Start::Sending, 0, false, {}, 0, nullptr, Step::Sending, "Timer_XMLUpload",
     ExitCode::Success, "", -2},
    {"ArchiveArrived", Start::SendingArchive, 0, false, {}, 0, nullptr, Step::AwaitingUnpack, kWatchdogs,
     ExitCode::Success, "", -2},
    {"TransferFailed", Start::Sending, 0, false, {}, 4, nullptr, Step::Idle, "", ExitCode::TransferFailed, "", -2},
    {"ArchiveTransferFailed", Start::SendingArchive, 0, false, {}, 5, nullptr, Step::Idle, "",
     ExitCode::TransferFailed, "", -2},
    {"StopDuringTheTransfer", Start::Sending, 0, true, {}, 5, nullptr, Step::Sending, "Timer_XMLUpload",
     ExitCode::Cancelled, "", -2},
    // Counts raise the row to 70 + 30 % of count / files and keep the watchdog.
    {"CountRaisesTheRow", Start::AwaitingUnpack, 0, false, {"3\r\n"}, kNone, nullptr, Step::AwaitingUnpack,
     kWatchdogs, ExitCode::Success, "", 3 * 100.0 / 4 * 0.3 + 70},
    {"CountInPieces", Start::AwaitingUnpack, 0, false, {"", "2", "\r", "\n"}, kNone, nullptr, Step::AwaitingUnpack,
     kWatchdogs, ExitCode::Success, "", 2 * 100.0 / 4 * 0.3 + 70},
    {"CountBeyondTheFilesFillsTheRow", Start::AwaitingUnpack, 0, false, {"88888888888888888888\r\n"}, kNone, nullptr,
     Step::AwaitingUnpack, kWatchdogs, ExitCode::Success, "", 100},
    {"UnzLeadsToTheDelete", Start::AwaitingUnpack, 0, false, {"12\r\nunz\r\n"}, kNone, nullptr,
     Step::AwaitingDelete, "Timer_UnpackLimit", ExitCode::Success, "", -2},
    {"UnzAndDelInOneChunk", Start::AwaitingUnpack, 0, false, {"unz\r\ndel\r\n"}, kNone, nullptr,
     Step::MemberArrived, "Timer_XMLUpload", ExitCode::Success, "", -2},
    {"DelInPieces", Start::AwaitingDelete, 0, false, {"d", "el\r\n"}, kNone, nullptr,
     Step::MemberArrived, "Timer_XMLUpload", ExitCode::Success, "", -2},
    // Anything else is the device's error: the watchdog fires at once and
    // shows the text.
    {"ZeroIsNoCount", Start::AwaitingUnpack, 0, false, {"0\r\n"}, kNone, nullptr, Step::AwaitingUnpack, kShowError,
     ExitCode::Success, "", -2},
    {"ErrorBeforeUnz", Start::AwaitingUnpack, 0, false, {"Error: disk full\r\nunz\r\n"}, kNone, nullptr,
     Step::AwaitingUnpack, kShowError, ExitCode::Success, "", -2},
    {"ErrorAfterACount", Start::AwaitingUnpack, 0, false, {"1\r\nError: disk full\r\n"}, kNone, nullptr,
     Step::AwaitingUnpack, kShowError, ExitCode::Success, "", 1 * 100.0 / 4 * 0.3 + 70},
    {"OtherTextBeforeDel", Start::AwaitingDelete, 0, false, {"oops\r\n"}, kNone, nullptr, Step::AwaitingDelete,
     kShowError, ExitCode::Success, "", -2},
    {"ErrorBeforeDel", Start::AwaitingDelete, 0, false, {"error 7\r\ndel\r\n"}, kNone, nullptr,
     Step::AwaitingDelete, kShowError, ExitCode::Success, "", -2},
    // The watchdog or the overall bound: the item fails, the job is idle.
    {"WatchdogFires", Start::AwaitingUnpack, 0, false, {"Error: disk full\r\n"}, kNone, "Timer_FinishUpload",
     Step::Idle, "", ExitCode::TransferFailed, "", -2},
    {"UnpackBoundReached", Start::AwaitingDelete, 0, false, {}, kNone, "Timer_UnpackLimit", Step::Idle, "",
     ExitCode::TransferFailed, "", -2},
    // A confirmed Stop ends the wait without an error; the device's late
    // lines change nothing.
    {"StopDuringTheUnpack", Start::AwaitingUnpack, 0, true, {"5\r\n"}, kNone, nullptr, Step::MemberArrived,
     "Timer_XMLUpload", ExitCode::Cancelled, "", -2},
    {"StopBeforeDel", Start::AwaitingDelete, 0, true, {"oops\r\n"}, kNone, nullptr, Step::MemberArrived,
     "Timer_XMLUpload", ExitCode::Cancelled, "", -2},
    // The member is there: the next one is prepared, or after the last the
    // file mode closes and the device is asked who it is.
    {"NextMember", Start::MemberArrived, 0, false, {}, kNone, "Timer_XMLUpload", Step::PreparingMember,
     "Timer_XMLFile", ExitCode::Success, "", -2},
    {"LastMember", Start::MemberArrived, 1, false, {}, kNone, "Timer_XMLUpload", Step::ClosingIdentification, "",
     ExitCode::Success, "SYST:FILE\r\n*IDN?\r\n", -2},
};

std::string rowName(const ::testing::TestParamInfo<Row> &info) { return info.param.name; }
void PrintTo(const Row &row, std::ostream *os) { *os << row.name; }

QString armedTimers(upload::UploadJob &job)
{
    QStringList out;
    for (QTimer *t : {job.Timer_XMLFile, job.Timer_XMLUpload, job.Timer_FinishUpload, job.Timer_UnpackLimit}) {
        if (!t->isActive())
            continue;
        out << (t == job.Timer_FinishUpload ? t->objectName() + QStringLiteral("@%1").arg(t->interval())
                                            : t->objectName());
    }
    return out.join(QLatin1Char(','));
}

void fire(upload::UploadJob &job, const char *timer)
{
    const QLatin1String name(timer);
    if (name == QLatin1String("Timer_XMLUpload"))
        job.Timer_XMLUploadTimer();
    else if (name == QLatin1String("Timer_FinishUpload"))
        job.Timer_FinishUploadTimer();
    else if (name == QLatin1String("Timer_UnpackLimit"))
        job.Timer_UnpackLimitTimer();
    else
        ADD_FAILURE() << "no such timer " << timer;
}

class JobStepTableTest : public ::testing::TestWithParam<Row> {};

TEST_P(JobStepTableTest, GoesToItsNextStepArmsItsTimersAndWritesItsBytes)
{
    const Row &row = GetParam();
    Rig r;
    ASSERT_TRUE(r.device.ok());
    ASSERT_TRUE(r.comm.active());
    r.current = row.item;
    switch (row.from) {
    case Start::PreparingMember:
    case Start::PreparingArchive: r.prepare(row.from == Start::PreparingArchive); break;
    case Start::Sending:
    case Start::SendingArchive:
        r.prepare(row.from == Start::SendingArchive);
        r.job.Timer_XMLUploadTimer();
        break;
    case Start::AwaitingUnpack: r.awaitUnpack(); break;
    case Start::AwaitingDelete:
        r.awaitUnpack();
        r.feed("unz\r\n");
        break;
    case Start::MemberArrived:
        r.awaitUnpack();
        r.feed("unz\r\ndel\r\n");
        break;
    }
    r.gather(true);
    r.device.received.clear();
    const Step from = r.job.step();

    if (row.stop) {
        r.prompt.answers << platform::PromptAnswer::Yes;
        ASSERT_TRUE(r.job.ConfirmStop());
    }
    for (const QByteArray &chunk : row.chunks)
        r.feed(chunk);
    if (row.transferEnd != kNone)
        r.job.VaYModem1TransferEnd(row.transferEnd);
    if (row.timer)
        fire(r.job, row.timer);

    EXPECT_EQ(r.job.step(), row.next) << "from " << upload::StepName(from) << " to "
                                      << upload::StepName(r.job.step());
    EXPECT_EQ(armedTimers(r.job), QLatin1String(row.armed));
    EXPECT_EQ(r.job.ending->code(), row.code) << r.job.ending->text().toStdString();
    if (row.code == ExitCode::TransferFailed) {
        EXPECT_TRUE(r.grid.IsRowFailed(row.item + 1));
        EXPECT_FALSE(r.job.running());
        // A broken transfer's box has the single Abort button; the
        // device's unpack error is a plain error box.
        const bool transfer = row.transferEnd != kNone;
        EXPECT_EQ(r.prompt.textsOf(platform::PromptKind::ErrorAbort).size(), transfer ? 1 : 0);
        EXPECT_EQ(r.prompt.textsOf(platform::PromptKind::Error).size(), transfer ? 0 : 1);
    }
    if (row.rowPercent > -2) {
        EXPECT_FLOAT_EQ(r.grid.GetRowProgress(row.item + 1), float(row.rowPercent));
    }
    r.gather(false);
    EXPECT_EQ(r.device.received, QByteArray(row.written));
}

INSTANTIATE_TEST_SUITE_P(Steps, JobStepTableTest, ::testing::ValuesIn(kRows), rowName);

// What the device sends while the job awaits its unpack report is the job's:
// an identification that waits for an answer does not see it.
TEST(JobStepLines, TheUnpackReportIsNotAnIdentificationAnswer)
{
    Rig r;
    ASSERT_TRUE(r.device.ok());
    QList<int> steps;
    r.engine.identificationStep = [&](int q) { steps << q; };
    r.awaitUnpack();
    r.engine.FPendingQuery = 1;
    r.feed("1\r\n2\r\nunz\r\n");
    EXPECT_EQ(r.job.step(), Step::AwaitingDelete);
    EXPECT_TRUE(steps.isEmpty());
    // The member is there: what follows is the identification's again.
    r.feed("del\r\n");
    ASSERT_EQ(r.job.step(), Step::MemberArrived);
    r.feed("LS 2x20\r\n");
    EXPECT_EQ(steps, QList<int>{1});
}

// What an automatic run says of an ended item and what the grid shows for
// its row come from one clock: the grid's row time.
TEST(JobStepLines, TheReportTellsAnItemsTimeAsTheGridShowsIt)
{
    Rig r;
    Session session;
    FILE *err = std::tmpfile();
    FILE *out = std::tmpfile();
    ASSERT_TRUE(err && out);
    {
        AutomaticReport report(r.job, session, AutomaticReport::Options{}, err, out);
        emit r.job.itemProgress(1, 10.0, 5);
        r.grid.SetRowTime(1, 5000); // the device's unpack after the bytes counts too
        emit r.job.itemProgress(1, 100.0, 50);
        emit r.job.phaseChanged(upload::JobPhase::Idle);
    }
    std::rewind(err);
    QByteArray text(4096, '\0');
    text.resize(qsizetype(std::fread(text.data(), 1, size_t(text.size()), err)));
    std::fclose(err);
    std::fclose(out);
    EXPECT_TRUE(text.contains("done after 5.0 s")) << text.toStdString();
}

} // namespace
