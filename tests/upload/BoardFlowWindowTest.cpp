// The board flows in the real window, offscreen, against the simulated
// device: the digital board with and without the user's hands, the analog
// board, the storage format member, Stop while the worker writes, a whole
// package, and failures that must never end as a success.
#include "FlowFixture.h"
#include "../packages/ZipMaker.h"

#include "isp/IspContext.h"
#include "isp/IspProgrammer.h"
#include "protocol/CommandEngine.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

using namespace flowtest;
using platform::PromptAnswer;
using platform::PromptKind;
using platform::PromptRequest;

namespace {

const QString kRestartToBootLoader = QString::fromLatin1(upload::kRestartToBootLoaderText);
const QString kRestartAndFormat = QString::fromLatin1(upload::kRestartAndFormatText);

int countOf(const QStringList &lines, const QString &line) { return int(lines.count(line)); }

// Watches the grid row and the status panel while a job runs.
struct RowWatch {
    RowWatch(Window &w, int row)
    {
        QObject::connect(&timer, &QTimer::timeout, [&w, row, this] {
            const float p = w.FileList->GetRowProgress(row);
            if (values.isEmpty() || values.last() != p)
                values << p;
            if (w.Upload->flows().FWorkerThread && p > 0 && p < 100 && !workerValues.contains(p))
                workerValues << p;
            statusTexts << w.StatusBar1->PanelText(1);
        });
        // Every step's text, also one the next step replaces within a tick.
        QObject::connect(&w.Upload->job(), &upload::UploadJob::activity, &timer,
                         [this](const QString &text, bool) { statusTexts << text; });
        timer.start(10);
    }
    QTimer timer;
    QList<float> values;       // the row's progress as it changed
    QList<float> workerValues; // while the worker ran
    QStringList statusTexts;
};

} // namespace

class BoardFlowWindowTest : public FlowWindowTest {};

TEST_F(BoardFlowWindowTest, DigitalFirmwareAsksForTheRestartByHandOnlyWhereModelAndVersionsSaySo)
{
    const struct {
        const char *what;
        devsim::Model model;
        const char *deviceVersion;
        const char *modelName;
        const char *member;
        const char *newVersion;
        bool restartBox;
    } cases[] = {
        {"Lab Standard 2x20 at 3.60, package 3.70", devsim::Model::LabStandard2x20, "3.60", "Lab Standard 2x20",
         "ls_fwd_370.hex", "3.70", false},
        {"Lab Standard 2x20 at 3.52", devsim::Model::LabStandard2x20, "3.52", "Lab Standard 2x20", "ls_fwd_370.hex",
         "3.70", true},
        {"Lab Standard 2x20 at 3.60, package 3.52", devsim::Model::LabStandard2x20, "3.60", "Lab Standard 2x20",
         "ls_fwd_352.hex", "3.52", true},
        {"Vorsil 5280 at 1.40", devsim::Model::Vorsil5280, "1.40", "Vorsil 5280", "vorsil_fw1_150.hex", "1.50", true},
        {"Lab Standard 2x30 at 3.52", devsim::Model::LabStandard2x30, "3.52", "Lab Standard 2x30", "ls_fwd_370.hex",
         "3.70", false},
    };
    const std::vector<uint8_t> image = BoardImage(6000, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Options o;
        o.model = c.model;
        o.texts.version = c.deviceVersion;
        o.newVersion = c.newVersion;
        startDevice(o);
        writeSettings(QString::fromLatin1(c.modelName));
        prompt.asked.clear();
        // The user holds the red key when asked to.
        prompt.onAsk = [this](const PromptRequest &r) {
            if (r.text == kRestartToBootLoader)
                sim->pressBootKeys();
        };
        openWindowWith(writeImage(QString::fromLatin1(c.member), image));

        ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
        EXPECT_EQ(texts(PromptKind::Information).count(kRestartToBootLoader), c.restartBox ? 1 : 0);
        EXPECT_EQ(texts(PromptKind::Information).last(), kFinished);
        EXPECT_TRUE(texts(PromptKind::Error).isEmpty()) << texts(PromptKind::Error).join('|').toStdString();
        EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
        EXPECT_TRUE(deviceCommands().contains(QStringLiteral("KX:BOOT:PDMB")));
        // The closing identification shows what the new firmware answered.
        EXPECT_TRUE(window->Label_FWVers_1->text().startsWith(QString::fromLatin1(c.newVersion)))
            << window->Label_FWVers_1->text().toStdString();
        EXPECT_EQ(session->Device.ForceManualRestart, c.restartBox);
        EXPECT_EQ(flows().FWorkerThread, nullptr);
    }
}

// The status bar names each step and wait as it happens, in the words the
// unattended report uses; after the upload a device that does not run the
// version the image's name carries is said in the device panel, on the
// status bar and on the end box's second line.
TEST_F(BoardFlowWindowTest, TheStatusBarNamesEachStepAndAVersionMismatchIsSaid)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    startDevice(o); // an image without a version stamp starts as 3.70
    writeSettings(QStringLiteral("Lab Standard 2x20"));
    prompt.asked.clear();
    openWindowWith(writeImage(QStringLiteral("ls_fwd_380.hex"), BoardImage(20000, 3)));
    QStringList said;
    bool barShowedEach = true;
    QObject::connect(&job(), &upload::UploadJob::activity, window.get(), [&](const QString &text, bool) {
        said << text;
        barShowedEach = barShowedEach && window->StatusBar1->PanelText(1) == text;
    });
    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
    EXPECT_TRUE(barShowedEach);
    for (const char *step : {"bringing the digital board into its boot loader",
                             "programming the digital board, sector 1 of 5",
                             "programming the digital board, sector 5 of 5",
                             "asking the device which versions it runs now"})
        EXPECT_TRUE(said.contains(QLatin1String(step))) << step << " in " << said.join('|').toStdString();
    EXPECT_TRUE(std::any_of(said.cbegin(), said.cend(), [](const QString &t) {
        return t.startsWith(QLatin1String("Trying to start new digital FW. Please wait... (waiting "));
    })) << said.join('|').toStdString();

    const QString mismatch = QStringLiteral("The device reports firmware 3.70, but ls_fwd_380.hex carries 3.80.");
    ASSERT_FALSE(prompt.asked.isEmpty());
    EXPECT_EQ(prompt.asked.last().kind, PromptKind::Warning);
    EXPECT_EQ(prompt.asked.last().text, kFinished + mismatch + QLatin1Char('\n'));
    EXPECT_EQ(window->StatusBar1->PanelText(1), mismatch);
    EXPECT_TRUE(window->Label_FWVers_1->text().startsWith(QLatin1String("3.70/")))
        << window->Label_FWVers_1->text().toStdString();
    EXPECT_TRUE(window->Label_FWVers_1->text().endsWith(QString(QChar(0x2260)) + QLatin1String(" 3.80")))
        << window->Label_FWVers_1->text().toStdString();
}

// Without a firmware answer a boot loader that already listens is programmed
// directly; else the dialog asks for the device while the flow probes.
TEST_F(BoardFlowWindowTest, WithoutAFirmwareAnswerTheStartDeviceDialogProbesUntilTheBootLoaderSynchronises)
{
    const std::vector<uint8_t> image = BoardImage(6000, 2);
    struct Case {
        const char *what;
        bool blank;
        int probesBeforeKey; // the red key after this many "?" (0: none needed)
        int dialogs;
    };
    for (const Case &c : {Case{"blank flash: the boot loader already runs", true, 0, 0},
                          Case{"firmware that answers version 0, restarted by hand", false, 3, 1}}) {
        SCOPED_TRACE(c.what);
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.blankFlash = c.blank;
        o.texts.version = c.blank ? "" : "0";
        startDevice(o);
        prompt.asked.clear();
        QElapsedTimer shown;
        prompt.onAsk = [&](const PromptRequest &r) {
            if (r.kind == PromptKind::StartDevice)
                shown.start();
        };
        openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), image));
        int probes = 0;
        qint64 keyAfterMs = 0;
        QTimer presser;
        QObject::connect(&presser, &QTimer::timeout, [&] {
            probes = countOf(deviceCommands(), QStringLiteral("?"));
            if (c.probesBeforeKey && !keyAfterMs && probes >= c.probesBeforeKey) {
                keyAfterMs = shown.elapsed();
                sim->pressBootKeys();
            }
        });
        presser.start(20);
        ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
        presser.stop();

        EXPECT_EQ(texts(PromptKind::StartDevice).size(), c.dialogs);
        EXPECT_FALSE(prompt.modelessOpen()); // freed once the loader answered
        EXPECT_EQ(texts(PromptKind::Information).last(), kFinished);
        EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
        if (c.probesBeforeKey) {
            // The firmware answers "Error" at once: the probes still go about once a second.
            EXPECT_GE(probes, c.probesBeforeKey);
            EXPECT_LE(probes - 1, keyAfterMs / 1000 + 2) << probes << " probes in " << keyAfterMs << " ms";
        }
    }
}

TEST_F(BoardFlowWindowTest, ClosingTheStartDeviceDialogCancelsWithTheRowMarked)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.faults.silent = true;
    startDevice(o);
    float rowAtEnd = 0;
    prompt.onAsk = [&](const PromptRequest &r) {
        if (r.kind == PromptKind::StartDevice)
            QTimer::singleShot(1500, window.get(), [this] { prompt.closeModeless(); });
        if (r.text == kCancelled)
            rowAtEnd = window->FileList->GetRowProgress(1);
    };
    openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), BoardImage(6000, 3)));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kCancelled});
    EXPECT_LT(rowAtEnd, 0.0f); // marked cancelled
    EXPECT_GE(countOf(deviceCommands(), QStringLiteral("?")), 1);
    EXPECT_FALSE(deviceCommands().join('|').contains(QStringLiteral("isp2468")));
    EXPECT_EQ(flows().FWorkerThread, nullptr);
}

// Every way a run can end, through the typed call with a stand-in for the
// programmer: the box says the programmer's reason, and the user's choice is
// the item's ending (Abort ends the job, Retry repeats the item, Ignore goes
// on with the row marked failed, a closed box cancels).
TEST_F(BoardFlowWindowTest, EachRunResultEndsTheItemAsTheUserChooses)
{
    const IspResult ok;
    const struct Case {
        const char *what;
        const char *member;
        IspResult first;
        PromptAnswer answer;
        int runs;
        bool finished;      // else cancelled
        bool rowFailed;     // the row stays marked
        bool bootLoaderNote;
    } cases[] = {
        {"a refused compare, Abort", "ls_fwd_370.hex",
         {IspCode::CopyOrCompareRefused, 0x160A, "copy or compare refused (10 COMPARE_ERROR): compare failed at 0x00001000"},
         PromptAnswer::Abort, 1, false, false, true},
        {"a silent target, Retry", "ls_fwd_370.hex",
         {IspCode::TargetSilent, 4108, "the target stopped answering"}, PromptAnswer::Retry, 2, true, false, true},
        {"an unreadable image, Ignore", "ls_fwd_370.hex",
         {IspCode::Exception, -2, "Can`t open file (no such file)"}, PromptAnswer::Ignore, 1, true, true, true},
        {"the wrong part, box closed", "ls_fwd_370.hex",
         {IspCode::WrongDevice, -1, "wrong device ID or unknown target kind"}, PromptAnswer::Closed, 1, false, false,
         false},
        {"the go command's answer without its echo counts as success", "ls_fwd_370.hex",
         {IspCode::GoRefused, 0x1700, "go refused (the answer did not match the command)"}, PromptAnswer::Abort, 1,
         true, false, false},
        {"analog: a refused compare, Abort", "ls_fwa_250.hex",
         {IspCode::CopyOrCompareRefused, 0x160A, "copy or compare refused (10 COMPARE_ERROR)"}, PromptAnswer::Abort, 1,
         false, false, false},
        {"analog: a silent target, Retry", "ls_fwa_250.hex",
         {IspCode::TargetSilent, 4108, "the target stopped answering"}, PromptAnswer::Retry, 2, true, false, false},
        {"analog: no boot loader, Ignore", "ls_fwa_250.hex", {IspCode::NoSyncAnswer, 4097, "no answer on '?'"},
         PromptAnswer::Ignore, 1, true, true, false},
        {"format image: a silent target, Abort", "ls_fmt_100.hex",
         {IspCode::TargetSilent, 4108, "the target stopped answering"}, PromptAnswer::Abort, 1, false, false, true},
        {"format image: a silent target, Retry", "ls_fmt_100.hex",
         {IspCode::TargetSilent, 4108, "the target stopped answering"}, PromptAnswer::Retry, 2, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.faults.refuseFormat = true; // the format member goes through the boot loader
        startDevice(o);
        prompt.asked.clear();
        // The format member's restart box comes before the failure box.
        const bool format = QByteArray(c.member).startsWith("ls_fmt");
        prompt.answers = format ? QList<PromptAnswer>{PromptAnswer::Ok, c.answer} : QList<PromptAnswer>{c.answer};
        openWindowWith(writeImage(QString::fromLatin1(c.member), BoardImage(6000, 4)));
        int runs = 0;
        IspOptions seen;
        flows().runIsp = [&](const IspOptions &options, const IspHost &, std::atomic<int> &) {
            seen = options;
            // A real run's go starts the firmware; a failed one leaves the loader.
            const IspResult r = runs++ == 0 ? c.first : ok;
            if (r.succeeded())
                sim->pressRestartKeys();
            return r;
        };
        bool rowFailed = false;
        prompt.onAsk = [&](const PromptRequest &r) {
            if (r.text == kRestartToBootLoader)
                sim->pressBootKeys();
            if (r.text == kRestartAndFormat)
                sim->pressFormatKey();
            if (r.kind == PromptKind::AbortRetryIgnore && c.answer == PromptAnswer::Ignore)
                sim->pressRestartKeys(); // the user goes on with the device's old firmware
            if (r.text == kFinished || r.text == kCancelled || r.text == upload::UploadJob::EndText(false, 1))
                rowFailed = window->FileList->IsRowFailed(1);
        };
        ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());

        EXPECT_EQ(runs, c.runs);
        const bool analog = QByteArray(c.member).startsWith("ls_fwa");
        EXPECT_EQ(seen.baudRate, analog ? 38400 : 57600);
        EXPECT_EQ(seen.expectedPart, analog ? 2138 : 2468);
        EXPECT_TRUE(seen.wipe && seen.verify && seen.crystalKHz == 12000 && seen.hexFile);
        EXPECT_FALSE(seen.pipeline); // until the setting asks for it
        const QStringList errors = texts(PromptKind::AbortRetryIgnore);
        if (c.first.succeeded()) {
            EXPECT_TRUE(errors.isEmpty());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].contains(QString::fromStdString(c.first.text))) << errors[0].toStdString();
            EXPECT_EQ(errors[0].contains(QStringLiteral("The device is left in its boot loader")), c.bootLoaderNote)
                << errors[0].toStdString();
        }
        // A row gone without is not "finished": the end box says so. The
        // stand-in programmer writes nothing, so a finished job's box is a
        // warning where the device still reports its old versions.
        if (c.rowFailed) {
            EXPECT_EQ(texts(PromptKind::Warning).last(), upload::UploadJob::EndText(false, 1));
        } else {
            QString last; // the last box that tells the user something
            for (const auto &r : prompt.asked)
                if (r.kind == PromptKind::Information || r.kind == PromptKind::Warning)
                    last = r.text;
            // A warning's second line says which versions differ.
            EXPECT_TRUE(last.startsWith(c.finished ? kFinished : kCancelled)) << last.toStdString();
        }
        EXPECT_EQ(rowFailed, c.rowFailed);
        EXPECT_EQ(flows().FWorkerThread, nullptr);
    }
}

// Real refused runs against the simulated boot loader: the reason in the
// box, and Retry programs the image. A refused command leaves the loader
// listening and the retry goes on with it; a refused block leaves it inside
// a write, and the user restarts the board when the dialog asks.
TEST_F(BoardFlowWindowTest, ARefusedRunShowsTheProgrammersReasonAndRetryProgramsTheImage)
{
    const struct {
        const char *what;
        const char *fault;
        const char *reason;
        const char *note;
        int dialogs; // Form_StartDevice on the retry
    } cases[] = {
        {"a refused compare", "refuse-compare", "copy or compare refused (10 COMPARE_ERROR)",
         upload::kLeftInBootLoaderText, 0},
        {"a block refused beyond the resends", "refuse-checksum=3", "block checksum refused three times",
         upload::kStoppedInBootLoaderText, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = BoardImage(6000, 4);
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        ASSERT_TRUE(devsim::parseFault(c.fault, o.faults));
        startDevice(o);
        prompt.asked.clear();
        prompt.answers = {PromptAnswer::Retry};
        prompt.onAsk = [&](const PromptRequest &r) {
            if (r.kind == PromptKind::AbortRetryIgnore)
                sim->setFaults({});
            if (r.kind == PromptKind::StartDevice)
                sim->pressBootKeys(); // the user restarts the board
        };
        openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), image));
        ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());

        const QStringList errors = texts(PromptKind::AbortRetryIgnore);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(
            errors[0].startsWith(QStringLiteral("Digital firmware was not uploaded. (Abort, Retry, Ignore).\n") +
                                 QString::fromLatin1(c.reason)))
            << errors[0].toStdString();
        EXPECT_TRUE(errors[0].endsWith(QString::fromLatin1(c.note))) << errors[0].toStdString();
        EXPECT_EQ(texts(PromptKind::StartDevice).size(), c.dialogs);
        EXPECT_EQ(texts(PromptKind::Information).last(), kFinished);
        EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    }
}

// The wrong part: the box on the GUI thread while the run waits, then the
// failure box without the boot loader note (the digital board was not touched).
TEST_F(BoardFlowWindowTest, TheWrongPartIsAskedOnTheGuiThreadAndEndsTheItem)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    startDevice(o);
    const int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "kx:boot:wkst\r\n", 15), 15);
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::AnalogLoader, 5000));
    ::close(fd);
    bool wrongDeviceOnGuiThread = false;
    prompt.answers = {PromptAnswer::Ok, PromptAnswer::Abort};
    prompt.onAsk = [&](const PromptRequest &r) {
        if (r.text == QLatin1String("Wrong device ID."))
            wrongDeviceOnGuiThread = QThread::currentThread() == qApp->thread() && flows().FWorkerThread;
    };
    openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), BoardImage(6000, 4)));
    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
    EXPECT_EQ(texts(PromptKind::Information).count(QStringLiteral("Wrong device ID.")), 1);
    EXPECT_TRUE(wrongDeviceOnGuiThread);
    const QStringList errors = texts(PromptKind::AbortRetryIgnore);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains(QStringLiteral("wrong device ID"))) << errors[0].toStdString();
    EXPECT_FALSE(errors[0].contains(QString::fromLatin1(upload::kLeftInBootLoaderText)));
    EXPECT_EQ(texts(PromptKind::Information).last(), kCancelled);
}

TEST_F(BoardFlowWindowTest, AnalogFirmwareReachesTheLpc2138At38400)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.lineRate = -1; // the analog loader understands the host only at 38400
    startDevice(o);
    const std::vector<uint8_t> image = BoardImage(6000, 5);
    openWindowWith(writeImage(QStringLiteral("ls_fwa_250.hex"), image));
    ASSERT_TRUE(runJob());
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kFinished});
    EXPECT_TRUE(flashHolds(devsim::Board::Analog, image));
    EXPECT_TRUE(deviceCommands().contains(QStringLiteral("kx:boot:wkst")));
    EXPECT_TRUE(window->Label_FWVers_1->text().contains(QStringLiteral("/2.50/")))
        << window->Label_FWVers_1->text().toStdString();
}

TEST_F(BoardFlowWindowTest, TheAnalogBootCommandCarriesItsZeroAndARefusedRunIsNoSuccess)
{
    // A device that takes the boot command and then answers nothing: the
    // programmer finds no boot loader.
    testing_pty::PtyDevice device(home.path(), kCom);
    ASSERT_TRUE(device.ok());
    prompt.answers = {PromptAnswer::Retry, PromptAnswer::Abort};
    float rowAtEnd = 0;
    prompt.onAsk = [&](const PromptRequest &r) {
        if (r.kind == PromptKind::Information)
            rowAtEnd = window->FileList->GetRowProgress(1);
    };
    openWindowWith(writeImage(QStringLiteral("ls_fwa_250.hex"), BoardImage(6000, 6)));
    ASSERT_TRUE(runJob());

    const QByteArray command("kx:boot:wkst\r\n\0", 15);
    EXPECT_EQ(device.received.count(command), 2); // Retry repeats the item
    const QStringList errors = texts(PromptKind::AbortRetryIgnore);
    ASSERT_EQ(errors.size(), 2);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Analog firmware was not uploaded. (Abort, Retry, Ignore).\n")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("4097"))) << errors[0].toStdString();
    // Abort ends the job: never "finished", never a full row.
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kCancelled});
    EXPECT_LT(rowAtEnd, 0.0f); // marked cancelled
}

TEST_F(BoardFlowWindowTest, AFormatMemberIsFormattedByTheFirmwareInTenSteps)
{
    startDevice();
    openWindowWith(writeImage(QStringLiteral("ls_fmt_100.hex"), BoardImage(4096, 7)));
    RowWatch watch(*window, 1);
    ASSERT_TRUE(runJob());
    const QStringList log = deviceCommands();
    const int form = int(log.indexOf(QStringLiteral("SYST:FILE:FORM")));
    ASSERT_GE(form, 0);
    EXPECT_EQ(log.value(form + 1), QStringLiteral("*RST"));
    EXPECT_FALSE(log.join('|').contains(QStringLiteral("isp2468")));
    EXPECT_EQ(sim->formatCount(), 1);
    QList<float> steps;
    for (float v : watch.values)
        if (v > 0)
            steps << v;
    EXPECT_EQ(steps, (QList<float>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kFinished});
}

TEST_F(BoardFlowWindowTest, AFormatMemberWithoutAFirmwareAnswerGoesThroughTheBootLoaderWithBothBoxes)
{
    devsim::Options o;
    o.faults.silent = true; // the firmware hangs
    startDevice(o);
    const std::vector<uint8_t> image = BoardImage(4096, 8);
    float rowAtSecondBox = 0;
    prompt.onAsk = [&](const PromptRequest &r) {
        if (r.text == kRestartToBootLoader) {
            sim->setFaults({});
            sim->pressBootKeys();
        } else if (r.text == kRestartAndFormat) {
            rowAtSecondBox = window->FileList->GetRowProgress(1);
            sim->pressRestartKeys();
            sim->waitForMode(devsim::Mode::Firmware, 5000);
            sim->pressFormatKey();
        }
    };
    openWindowWith(writeImage(QStringLiteral("ls_fmt_100.hex"), image));
    ASSERT_TRUE(runJob());
    const QStringList info = texts(PromptKind::Information);
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0], kRestartToBootLoader);
    EXPECT_EQ(info[1], kRestartAndFormat);
    EXPECT_EQ(info[2], kFinished);
    EXPECT_EQ(prompt.asked[1].caption, QStringLiteral("Qorbin COM%1").arg(kCom));
    EXPECT_EQ(rowAtSecondBox, 100.0f);
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    EXPECT_TRUE(deviceCommands().contains(QStringLiteral("control: format key")));
}

TEST_F(BoardFlowWindowTest, StopWhileTheWorkerWritesEndsWithinAGroupAndWaitsForNothing)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.lineRate = 115200; // a download of seconds
    startDevice(o);
    const std::vector<uint8_t> image = BoardImage(120 * 1024, 9);
    openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), image));
    RowWatch watch(*window, 1);
    uint64_t bytesAtStop = 0;
    bool workerAtStop = false;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (watch.workerValues.size() >= 3 && !bytesAtStop) {
            workerAtStop = flows().FWorkerThread != nullptr;
            window->AdvGlowButton_Start->click(); // Stop, answered Yes
            bytesAtStop = sim->bytesFromHost();
        }
    });
    stopper.start(20);
    float rowAtEnd = 0;
    prompt.onAsk = [&](const PromptRequest &r) {
        if (r.text == kCancelled)
            rowAtEnd = window->FileList->GetRowProgress(1);
    };
    ASSERT_TRUE(runJob());
    stopper.stop();
    ASSERT_GT(bytesAtStop, 0u);
    EXPECT_TRUE(workerAtStop);
    EXPECT_EQ(flows().FWorkerThread, nullptr);
    // At most the group being written when Stop came (four UU lines and a
    // checksum line, and the lines already in the pty).
    EXPECT_LE(sim->bytesFromHost() - bytesAtStop, 600u);
    // The device waits in its boot loader, and the user is told how to get it back.
    EXPECT_EQ(texts(PromptKind::Information),
              (QStringList{QString::fromLatin1(upload::kStoppedInBootLoaderText), kCancelled}));
    EXPECT_LT(rowAtEnd, 0.0f); // marked cancelled
    EXPECT_FALSE(std::any_of(watch.statusTexts.cbegin(), watch.statusTexts.cend(), [](const QString &t) {
        return t.startsWith(QLatin1String("Trying to start new digital FW. Please wait..."));
    }));
    const QStringList log = deviceCommands();
    EXPECT_EQ(countOf(log, QStringLiteral("SYST:VERS?")), 1) << log.join('|').toStdString(); // no wait for the firmware
    EXPECT_EQ(IspAbortRequest.load(), 0);

    // Restarted, the half-written board comes up in its boot loader, and
    // Start with the same package programs it directly.
    sim->pressRestartKeys();
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::DigitalLoader, 5000));
    sim->setFaults({});
    prompt.asked.clear();
    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kFinished});
    EXPECT_TRUE(watch.statusTexts.contains(QStringLiteral("The device is in its boot loader: the image is programmed directly.")));
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
}

TEST_F(BoardFlowWindowTest, AVanishedPortEndsTheFlowWithItsCause)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.faults.vanishAfterBytes = 4000; // during the download
    startDevice(o);
    openWindowWith(writeImage(QStringLiteral("ls_fwd_370.hex"), BoardImage(20000, 10)));
    ASSERT_TRUE(runJob(30000));
    const QStringList errors = texts(PromptKind::Error);
    ASSERT_EQ(errors.size(), 1) << texts(PromptKind::AbortRetryIgnore).join('|').toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("COM%1 has gone").arg(kCom))) << errors[0].toStdString();
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kCancelled});
    EXPECT_EQ(flows().FWorkerThread, nullptr);
}

TEST_F(BoardFlowWindowTest, AWholePackageGoesThroughEveryRoute)
{
    startDevice();
    const std::vector<uint8_t> digital = BoardImage(8000, 11), analog = BoardImage(6000, 12);
    const QString gui = home.path() + QStringLiteral("/gui.zip");
    ASSERT_TRUE(MakeZip(gui, {{"screens/main.bmp", QByteArray(3000, 'b')}}));
    const QString fwx = home.path() + QStringLiteral("/fwx.zip");
    ASSERT_TRUE(MakeZip(fwx, {{"ls_dt_5_09_en.hex", QByteArray(500, 'e')}}));
    QFile g(gui), x(fwx);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_520.zip");
    const auto hex = [](const std::vector<uint8_t> &image) { return IntelHex(image); };
    ASSERT_TRUE(MakeZip(package, {{"ls_fmt_100.hex", hex(BoardImage(4096, 13))},
                                  {"ls_fwd_370.hex", hex(digital)},
                                  {"ls_fwa_250.hex", hex(analog)},
                                  {"ls_gui_50904slk.zip", g.readAll()},
                                  {"ls_fwx_509.zip", x.readAll()}}));
    openWindowWith(package);
    ASSERT_TRUE(runJob(180000));
    EXPECT_EQ(texts(PromptKind::Information), QStringList{kFinished});
    EXPECT_TRUE(texts(PromptKind::Error).isEmpty()) << texts(PromptKind::Error).join('|').toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, digital));
    EXPECT_TRUE(flashHolds(devsim::Board::Analog, analog));
    EXPECT_EQ(sim->formatCount(), 1);
    QFile bmp(QString::fromStdString(sim->storageFolder()) + QStringLiteral("/SLK/screens/main.bmp"));
    EXPECT_TRUE(bmp.exists());
    QFile dt(QString::fromStdString(sim->storageFolder()) + QStringLiteral("/ls_dt_5_09_en.hex"));
    EXPECT_TRUE(dt.exists());
    EXPECT_FALSE(sim->clock().empty());
    EXPECT_TRUE(window->Label_FWVers_1->text().startsWith(QStringLiteral("3.70/2.50/")))
        << window->Label_FWVers_1->text().toStdString();
}

TEST_F(BoardFlowWindowTest, AHeadlessAutomaticRunProbesForTheRedKeyAndGivesUpAfterItsBound)
{
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.texts.version = "3.52"; // the restart by hand
    o.faults.ignoreBootCommand = true;
    startDevice(o);
    const QString image = writeImage(QStringLiteral("ls_fwd_370.hex"), BoardImage(6000, 14));
    session = std::make_unique<Session>();
    session->CommandLine = {QStringLiteral("-fw") + image, QStringLiteral("-com%1").arg(kCom)};
    window = std::make_unique<Window>(*session);
    bool ended = false;
    QObject::connect(window.get(), &TForm_Qorbin_USB::ApplicationTerminated, [&] { ended = true; });
    QStringList reported;
    job().automatic.report = [&](const QString &text) { reported << text; };
    ASSERT_TRUE(job().automatic.headless()); // offscreen: nobody sees a box
    flows().probeLimitMs = 3000;
    window->show();

    ASSERT_TRUE(waitFor([&] { return ended; }, 60000));
    EXPECT_EQ(session->ending.code(), upload::ExitCode::BoardFailed);
    EXPECT_TRUE(prompt.asked.isEmpty()); // no box waited for anybody
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported[0], kRestartToBootLoader);
    EXPECT_EQ(reported[1], QStringLiteral("The device's boot loader did not answer within 3 s."));
    EXPECT_GE(countOf(deviceCommands(), QStringLiteral("?")), 2);
    EXPECT_FALSE(deviceCommands().join('|').contains(QStringLiteral("isp2468")));
}
