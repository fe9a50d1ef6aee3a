// Whole upload jobs in the real main window, offscreen, against the
// simulated device: the transfer chain, its progress, Stop, and its errors.
#include "../packages/ZipMaker.h"
#include "../serial/PtyDevice.h"
#include "BoardImage.h"
#include "TestPaths.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "filelist/FileListFrame.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "protocol/CommandEngine.h"
#include "upload/UploadJob.h"

#include "Simulator.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QMimeData>
#include <QUrl>
#include <QtTest/QTest>
#include <QFileInfo>
#include <atomic>
#include <cctype>
#include <thread>
#include "window/f_qorbin_packages.h"
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using testing_pty::waitFor;
using upload::JobPhase;

namespace {

// The port number ties three places together: the ini file SetUp writes, the link startDevice
// makes for the simulator, and the window title during a job.
constexpr int kCom = 5;
// The trailing blanks and the line break are part of the text, because the tests compare whole
// strings.
const QString kFinished = QStringLiteral("Upload process is finished          \n");
const QString kCancelled = QStringLiteral("Upload process has been cancelled          \n");

// Makes repeatable test bytes that differ by seed. Without the i >> 8 term the sequence would
// repeat after 256 bytes, and two swapped blocks of that size would look right. With seed 1, byte
// 0 is 13 and byte 256 is 14.
QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}

// A missing file gives an empty array, so comparing the result with a non-empty pattern also
// checks that the file exists.
QByteArray readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return QByteArray::fromStdString(s.str());
}

// The window with the package load a user starts by leaving the file box.
class Window : public TForm_Qorbin_USB {
public:
    using TForm_Qorbin_USB::LoadPackage;
    using TForm_Qorbin_USB::TForm_Qorbin_USB;
};

// Runs upload jobs in a temporary program folder. A test calls startDevice first, then
// openWindowWith, then presses Start itself or through runJob. The outcome is read from the
// prompt's recorded texts, the simulator's command log and storage folder, and the session's
// ending.
class UploadWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Folder, prompt and ini file are in place before openWindowWith builds the window, so the
        // window starts with this port and device type, and its boxes go to the scripted prompt
        // instead of waiting for a user.
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=Lab Standard 2x20\n").arg(kCom).toLatin1());
    }
    void TearDown() override
    {
        // The window goes while the prompt and folder overrides still stand, so whatever its
        // destruction might ask or save stays inside the test.
        window.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }

    // The default lineRate of 0 is for tests that just need the result. Those that must act in the
    // middle of a transfer or a programming run pass 115200, which stretches it to seconds.
    void startDevice(devsim::Model model = devsim::Model::LabStandard2x20, const devsim::Faults &faults = {},
                     int lineRate = 0)
    {
        devsim::Options o;
        o.model = model;
        o.lineRate = lineRate;
        o.bootDelayMs = 50;
        o.faults = faults;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        // The job must not meet a device that is still booting, so the helper waits until the
        // firmware runs.
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
    }

    // The window with path loaded, as the user would by typing it.
    void openWindowWith(const QString &path)
    {
        window = std::make_unique<Window>(session);
        window->show();
        window->Edit_FileName->setText(path);
        window->LoadPackage(path);
        ASSERT_GT(window->FileList->ItemCount(), 0);
    }

    // The job belongs to the window's upload session, so this can be called after openWindowWith
    // and not before.
    upload::UploadJob &job() { return window->Upload->job(); }

    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = home.path() + QStringLiteral("/") + name;
        QFile f(path);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        // The file is flushed and closed when f goes out of scope, so the caller can read the path
        // at once.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // Presses Start and waits until the job is back at idle.
    bool runJob(int ms = 60000)
    {
        window->AdvGlowButton_Start->click();
        // A job that failed or was cancelled also comes back to Idle. True therefore means that
        // the job ended in time, and the caller still has to check how.
        return waitFor([&] { return job().phase() == JobPhase::Idle; }, ms);
    }

    // Every error box: plain ones and the transfer's Abort box.
    QStringList errorBoxes() const
    {
        return prompt.textsOf(platform::PromptKind::Error) + prompt.textsOf(platform::PromptKind::ErrorAbort);
    }

    // Gives the log without the device's own answers. rfind with position 0 is a test for the
    // prefix, so a line that has "answer: " further on is kept. The "received: name size" lines
    // stay in as well, and the tests use them to see what arrived and in which order.
    QStringList deviceCommands() const
    {
        QStringList out;
        for (const std::string &line : sim->commandLog())
            if (line.rfind("answer: ", 0) != 0)
                out << QString::fromStdString(line);
        return out;
    }

    // The order of these members matters, because they are destroyed in reverse: the window goes
    // before the session it was given, and the folder goes last, after the simulator that is
    // linked into it.
    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    std::unique_ptr<devsim::Simulator> sim;
    Session session;
    std::unique_ptr<Window> window;
};

} // namespace

TEST_F(UploadWindowTest, ASingleFileGoesWithItsCommandsInOrderAndTheJobEndsWithTheIdentification)
{
    startDevice();
    const QByteArray data = pattern(3000, 1);
    openWindowWith(writeFile(QStringLiteral("notes.txt"), data));
    ASSERT_TRUE(window->AdvGlowButton_Start->isEnabled());
    ASSERT_FALSE(window->FileList->IsRowTicked(1)); // a file without a description waits for its tick
    window->FileList->ClickCell(0, 1);

    window->AdvGlowButton_Start->click();
    // The click comes back while the job is still under way, so the locked file box and the
    // button's new text can be checked here, before the wait.
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(window->Edit_FileName->isEnabled());
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle; }, 60000)) << upload::PhaseName(job().phase());

    const QStringList commands = deviceCommands();
    // The first "SYST:FILE" opens the file mode and the second closes it, so the received line has
    // to fall between them. The identification follows once the file mode is closed.
    const QStringList expected = {"KX:SET:LNG ENG", "SYST:FILE", "SYST:FILE:RCV", "received: notes.txt 3000",
                                  "SYST:FILE", "*IDN?", "SYST:VERS?"};
    int at = 0;
    // Looks for the expected lines as a subsequence: at moves on when a line equals the next
    // expected one, and other lines in between are passed over. A missing or misplaced command
    // stops at there, so at below 7 tells which one was not found.
    for (const QString &line : commands)
        if (at < expected.size() && line == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << commands.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readFile(sim->storageFolder() + "/notes.txt"), data);

    // Comparing with a list of one text also checks that no second box appeared.
    EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{kFinished});
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(window->Edit_FileName->isEnabled());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Qorbin - USB"));
    EXPECT_EQ(job().step(), upload::Step::Idle);
}

TEST_F(UploadWindowTest, APackageOfDeviceFilesReachesTheDeviceByteForByte)
{
    startDevice();
    // A user interface the device unpacks (its suffix names the folder), an
    // archive sent member by member in sending order, and a plain file.
    const QString guiZip = home.path() + QStringLiteral("/inner_gui.zip");
    // The files differ in seed and length, so contents stored under the wrong name would be
    // noticed.
    ASSERT_TRUE(MakeZip(guiZip, {{"screens/main.bmp", pattern(5000, 2)}, {"texts.txt", pattern(700, 3)}}));
    const QString fwxZip = home.path() + QStringLiteral("/inner_fwx.zip");
    // Packed in the reverse of the sending order, so the order checked at the end cannot simply
    // come from the archive.
    ASSERT_TRUE(MakeZip(fwxZip, {{"ls_fw_1.hex", pattern(900, 4)},
                                 {"ls_dt_5_09_en.hex", pattern(400, 5)},
                                 {"ls_dt_5_09_es.hex", pattern(300, 6)}}));
    QFile g(guiZip), x(fwxZip);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
    // The letters before ".zip" name the target: from ls_gui_50904slk.zip the device unpacks into
    // the folder SLK.
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", g.readAll()}, {"ls_fwx_509.zip", x.readAll()}}));
    openWindowWith(package);

    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
    EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{kFinished});
    EXPECT_TRUE(errorBoxes().isEmpty())
        << errorBoxes().join(QLatin1Char('|')).toStdString();

    const std::string storage = sim->storageFolder();
    EXPECT_EQ(readFile(storage + "/SLK/screens/main.bmp"), pattern(5000, 2));
    EXPECT_EQ(readFile(storage + "/SLK/texts.txt"), pattern(700, 3));
    for (const auto &[name, seed, n] : {std::tuple{"ls_fw_1.hex", 4, 900}, std::tuple{"ls_dt_5_09_en.hex", 5, 400},
                                        std::tuple{"ls_dt_5_09_es.hex", 6, 300}})
        EXPECT_EQ(readFile(storage + "/" + name), pattern(n, seed)) << name;

    // The fwx members in their sending order.
    QStringList received;
    // Takes the second word of the line: "received: ls_fw_1.hex 900" gives ls_fw_1.hex. The user
    // interface archive does not turn up in this list, although its name in the package begins
    // with "ls_" too.
    for (const QString &line : deviceCommands())
        if (line.startsWith(QLatin1String("received: ls_")))
            received << line.section(QLatin1Char(' '), 1, 1);
    EXPECT_EQ(received, (QStringList{"ls_dt_5_09_es.hex", "ls_dt_5_09_en.hex", "ls_fw_1.hex"}));

    // The clock row is ticked by default: the device got a well-formed time.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(sim->clock()))
                    .hasMatch())
        << sim->clock();
}

TEST_F(UploadWindowTest, ANameWithThreeUnderscoresGetsNoLanguageCommand)
{
    startDevice();
    const QString inner = home.path() + QStringLiteral("/inner.zip");
    ASSERT_TRUE(MakeZip(inner, {{"a.txt", pattern(100, 1)}}));
    QFile f(inner);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
    // ls_gui_5_09.zip has three underscores. notes.txt, with none, does get the language command
    // in the test of a single file.
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_5_09.zip", f.readAll()}}));
    openWindowWith(package);
    ASSERT_TRUE(runJob());
    EXPECT_FALSE(deviceCommands().contains(QStringLiteral("KX:SET:LNG ENG")));
    // Seeing the unpack command makes sure the member really went out; without it, the missing
    // language command could just mean that nothing was sent.
    EXPECT_TRUE(deviceCommands().contains(QStringLiteral("SYST:FILE:UNZ")));
}

TEST_F(UploadWindowTest, ProgressOfAnUnpackTransferFillsSeventyPercent)
{
    startDevice();
    openWindowWith(writeFile(QStringLiteral("notes.txt"), pattern(1000, 1)));
    // No job runs here: the state a transfer would have is filled in by hand and the packet event
    // is called directly. The item is selected and the clock row is not, so the window title
    // follows this one item.
    job().state.FSelectedItems = {true, false};
    job().state.TransferFileSize = 1000;
    job().state.UnpackOnDevice = true;
    job().VaYModem1PacketEvent(1, 500);
    // 500 of 1000 bytes is 50 percent, and 70 percent of that is 35. A complete transfer would
    // thus stop at 70 while the device still has to unpack.
    EXPECT_FLOAT_EQ(window->FileList->GetRowProgress(1), 35.0f);
    job().state.UnpackOnDevice = false;
    job().VaYModem1PacketEvent(1, 500);
    EXPECT_FLOAT_EQ(window->FileList->GetRowProgress(1), 50.0f);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QRB COM%1-50%").arg(kCom));
}

TEST_F(UploadWindowTest, AnUnpackErrorLineEndsTheJobWithTheDevicesText)
{
    devsim::Faults f;
    // The simulated device answers the unpack with this text, which must reach the user in the
    // error box.
    f.unzipErrorLine = "bad";
    startDevice(devsim::Model::LabStandard2x20, f);
    const QString inner = home.path() + QStringLiteral("/inner.zip");
    ASSERT_TRUE(MakeZip(inner, {{"a.txt", pattern(100, 1)}}));
    QFile z(inner);
    ASSERT_TRUE(z.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", z.readAll()}}));
    openWindowWith(package);

    ASSERT_TRUE(runJob());
    const QStringList errors = errorBoxes();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error on LS side, please start the upload again.\nbad")))
        << errors[0].toStdString();
    EXPECT_EQ(job().step(), upload::Step::Idle);
    // A flag left set would scale the next plain transfer as well, showing 35 percent where 50 is
    // meant.
    EXPECT_FALSE(job().state.UnpackOnDevice);
    EXPECT_TRUE(window->AdvGlowButton_Start->isEnabled());
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(prompt.textsOf(platform::PromptKind::Information).isEmpty()); // no end box after an error
}

TEST_F(UploadWindowTest, StopAnsweredNoChangesNothingAndYesCancelsTheJob)
{
    startDevice(devsim::Model::LabStandard2x20, {}, 115200); // a transfer of seconds
    // At ten bits a byte, 100000 bytes over a 115200 line take nearly 9 seconds, which leaves time
    // to press Stop in the middle.
    openWindowWith(writeFile(QStringLiteral("notes.txt"), pattern(100000, 1)));
    window->FileList->ClickCell(0, 1);
    int asked = 0;
    // The answers are used up in order: No for the click from the timer, Yes for the click during
    // the transfer.
    prompt.answers = {platform::PromptAnswer::No, platform::PromptAnswer::Yes};
    // Stop twice while the job runs: during the language pause, then during
    // the transfer.
    QTimer::singleShot(500, window.get(), [&] {
        ++asked;
        window->AdvGlowButton_Start->click();
        EXPECT_EQ(job().phase(), JobPhase::TransferChain);
        EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Stop"));
    });
    window->AdvGlowButton_Start->click();
    // Idle is part of the condition so that a job that ended too early does not hold the test for
    // the full 20 seconds.
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle || sim->mode() == devsim::Mode::Receiving; },
                        20000));
    // The first Stop must have come and used up the No. Otherwise the next click would get that
    // answer and the job would go on.
    ASSERT_EQ(asked, 1);
    window->AdvGlowButton_Start->click(); // Yes
    // Yes does not end the job on the spot: it passes through Cancelling, with the button locked
    // against another press, and reaches Idle later.
    EXPECT_EQ(job().phase(), JobPhase::Cancelling);
    EXPECT_FALSE(window->AdvGlowButton_Start->isEnabled());
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle; }, 30000));

    // A plain transfer that Stop cancels is a cancel, not a transfer error
    // (it used to show "(4) cancelled by the user" in an error box).
    EXPECT_TRUE(errorBoxes().isEmpty())
        << errorBoxes().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{kCancelled});
    // The box tells the user and the ending gives the exit code; both must call it a cancel.
    EXPECT_EQ(session.ending.code(), upload::ExitCode::Cancelled);
}

// --- disturbances: an action of the user while a job runs ---------------------

namespace {

enum class Disturbance { F5, F6, Drop, CloseYes, StopYes };
// The moment in the job at which the action falls. This is a type of its own, apart from
// upload::Step, whose values are written with their namespace below.
enum class Step { BoardFlow, Transfer, UnpackWait, ClosingIdentification };

// One case of the table. what is also turned into the test's name, so two rows must not have texts
// that differ in spaces or punctuation alone.
struct DisturbanceRow {
    const char *what;
    Step step;
    Disturbance action;
    upload::ExitCode expected;
};

// GoogleTest finds this by argument lookup and prints the text; without it a failing case would
// show the raw bytes of the struct.
void PrintTo(const DisturbanceRow &row, std::ostream *os) { *os << row.what; }

// Adds three tools to the window fixture: prepare builds the package and a device slow or silent
// enough to hold the job in the wanted step, reached tells when the job is there, and act does
// what the user would do.
class DisturbanceTableTest : public UploadWindowTest, public ::testing::WithParamInterface<DisturbanceRow> {
protected:
    // The package of a step and the device set up to hold the job in it.
    QString prepare(Step step)
    {
        if (step == Step::BoardFlow) {
            // Programming at the line's pace takes seconds.
            startDevice(devsim::Model::LabStandard2x20, {}, 115200);
            // The name decides the path: ".hex" leads to the board flows, and "ls_fwd" is neither
            // a format nor an analog name, so the digital board is programmed.
            const QString path = home.path() + QStringLiteral("/ls_fwd_370.hex");
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(flowtest::IntelHex(image));
            return path;
        }
        if (step == Step::UnpackWait) {
            devsim::Faults f;
            f.unzipSilent = true; // the job waits on the unpack until its watchdog
            startDevice(devsim::Model::LabStandard2x20, f);
            const QString inner = home.path() + QStringLiteral("/inner.zip");
            EXPECT_TRUE(MakeZip(inner, {{"a.txt", pattern(3000, 1)}}));
            QFile z(inner);
            EXPECT_TRUE(z.open(QIODevice::ReadOnly));
            const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
            EXPECT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", z.readAll()}}));
            return package;
        }
        // A transfer of seconds; the closing step's device stops answering
        // once the file is there.
        startDevice(devsim::Model::LabStandard2x20, {}, step == Step::Transfer ? 115200 : 0);
        // 100000 bytes keep the device receiving long enough to be disturbed. For the closing step
        // the transfer is just the way there, so 2000 bytes without a line rate are enough.
        return writeFile(QStringLiteral("notes.txt"), pattern(step == Step::Transfer ? 100000 : 2000, 1));
    }

    // Polled by the test's timer. For the board flow it keeps a count between calls, so it has to
    // be called at a steady pace and from one place.
    bool reached(Step step)
    {
        switch (step) {
        case Step::BoardFlow:
            // Well into the programming: the boot loader has been busy for a while.
            if (job().phase() != JobPhase::BoardFlows || sim->mode() != devsim::Mode::DigitalLoader) {
                // Leaving the loader starts the count again, so the polls must be in a row. The
                // 41st returns true, which is about 0.8 seconds at the timer's 20 ms.
                loaderPolls = 0;
                return false;
            }
            return ++loaderPolls > 40;
        case Step::Transfer: return sim->mode() == devsim::Mode::Receiving;
        case Step::UnpackWait: return job().step() == upload::Step::AwaitingUnpack;
        case Step::ClosingIdentification: return job().phase() == JobPhase::ClosingIdentification;
        }
        return false;
    }

    void act(Disturbance action, const QString &other)
    {
        switch (action) {
        case Disturbance::F5: QTest::keyClick(window.get(), Qt::Key_F5); break;
        case Disturbance::F6: QTest::keyClick(window.get(), Qt::Key_F6); break;
        case Disturbance::Drop: {
            QMimeData mime;
            mime.setUrls({QUrl::fromLocalFile(other)});
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
            // sendEvent delivers the drop before it returns, so the event and its data can live on
            // the stack. A posted event would outlive them.
            QCoreApplication::sendEvent(window->Edit_FileName, &drop);
            break;
        }
        case Disturbance::CloseYes:
            // The answer is laid ready before the action, because the question comes up inside the
            // call. The keys and the drop set no answer: they are expected to be refused without
            // one.
            prompt.answers = {platform::PromptAnswer::Yes};
            window->close();
            break;
        case Disturbance::StopYes:
            prompt.answers = {platform::PromptAnswer::Yes};
            window->AdvGlowButton_Start->click();
            break;
        }
    }

    // Kept as a member so that the flash can be compared with the same bytes that prepare wrote
    // into the hex file.
    const std::vector<uint8_t> image = flowtest::BoardImage(96 * 1024, 11);
    int loaderPolls = 0;
};

} // namespace

TEST_P(DisturbanceTableTest, TheJobDecidesAndExitZeroOnlyWhenEveryTickedItemArrived)
{
    const DisturbanceRow &row = GetParam();
    const QString package = prepare(row.step);
    openWindowWith(package);
    // notes.txt has no description and comes unticked, while the other packages may come ticked;
    // the click is made just where the tick is missing.
    if (!window->FileList->IsRowTicked(1))
        window->FileList->ClickCell(0, 1);
    // Taken after the package is loaded, for the check at the end that a refused action did not
    // replace it.
    const QStringList itemsBefore = session.FItemPaths;
    const QString other = writeFile(QStringLiteral("other.txt"), pattern(500, 9));
    int dialogCalls = 0;
    // A dialog opened in spite of the running job would be counted and would hand back other.txt,
    // rather than block the test.
    SetOpenFileDialogFunction([&](QWidget *, const QString &, int) {
        ++dialogCalls;
        return other;
    });
    session.AutoFirmwarePath.clear();

    // Shared between this thread and the silencer, hence atomic. It lets the silencer finish even
    // if the chain does not get as far as the second "SYST:FILE".
    std::atomic<bool> stop{false};
    std::thread silencer;
    if (row.step == Step::ClosingIdentification)
        silencer = std::thread([&] {
            while (!stop) {
                // Once the chain has closed the file mode (the second
                // "SYST:FILE"), the device answers nothing more.
                int fileCommands = 0;
                for (const std::string &line : sim->commandLog())
                    fileCommands += line == "SYST:FILE" ? 1 : 0;
                if (fileCommands >= 2) {
                    devsim::Faults f;
                    f.silent = true;
                    // The file is already stored at this point, so the silence hits the
                    // identification and not the transfer.
                    sim->setFaults(f);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    // The job runs in nested event loops (the transfer, the waits): the
    // action comes from a timer, as a user's would, not after them.
    bool acted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
        if (acted || !reached(row.step))
            return;
        // Marked as done and stopped before the action, because the action may run an event loop
        // of its own in which the timer would fire again and repeat it.
        acted = true;
        poll.stop();
        act(row.action, other);
    });
    poll.start();
    // What the grid's first row showed: its last percent and how it ended.
    double lastPercent = 0;
    // Row 1 is the first item, the one under test. Signals for other rows, such as the clock's,
    // are left out by both handlers.
    QList<upload::ItemOutcome> rowEnds;
    QObject::connect(&job(), &upload::UploadJob::itemProgress, window.get(), [&](int r, double percent, int) {
        if (r == 1)
            lastPercent = percent;
    });
    QObject::connect(&job(), &upload::UploadJob::itemEnded, window.get(), [&](int r, upload::ItemOutcome o) {
        if (r == 1)
            rowEnds << o;
    });
    window->AdvGlowButton_Start->click();
    // Asking for acted as well means that a job which ends before its action fails the case after
    // 90 seconds, instead of passing without having been disturbed.
    const bool ended = waitFor([&] { return acted && job().phase() == JobPhase::Idle; }, 90000);
    // Done before the next assertion can leave the test: destroying a std::thread that is still
    // joinable would end the whole program.
    stop = true;
    if (silencer.joinable())
        silencer.join();
    ASSERT_TRUE(ended) << upload::PhaseName(job().phase()) << ": "
                       << deviceCommands().join(QLatin1Char('|')).toStdString();
    SetOpenFileDialogFunction({});

    EXPECT_EQ(session.ending.code(), row.expected)
        << session.ending.text().toStdString() << " | "
        << errorBoxes().join(QLatin1Char('|')).toStdString();
    // The row says what happened to its item.
    switch (session.ending.code()) {
    case upload::ExitCode::Success:
        // An item that arrived shows as 100 percent and sends no itemEnded; that signal is looked
        // for below when an item was cancelled or failed.
        EXPECT_EQ(lastPercent, 100.0);
        EXPECT_TRUE(rowEnds.isEmpty());
        break;
    case upload::ExitCode::Cancelled:
        // During the closing identification the file has already arrived, so the job ends as
        // cancelled while its row rightly stays at 100.
        EXPECT_TRUE(rowEnds.contains(upload::ItemOutcome::Cancelled) || lastPercent == 100.0)
            << "a cancel after the item was done leaves it done";
        EXPECT_FALSE(rowEnds.contains(upload::ItemOutcome::Failed));
        break;
    default: EXPECT_TRUE(rowEnds.contains(upload::ItemOutcome::Failed)); break;
    }
    // Refused actions changed nothing: no dialog, the same package.
    EXPECT_EQ(dialogCalls, 0);
    EXPECT_EQ(session.FItemPaths, itemsBefore);
    // The promise: success only when every ticked item reached the device.
    if (session.ending.code() == upload::ExitCode::Success && row.step == Step::BoardFlow) {
        // The flash may be larger than the image, so just its beginning is compared, and the size
        // is checked first so that std::equal does not read past the end. The expected bytes are
        // the patched image, not the raw one from the hex file.
        const std::vector<uint8_t> flash = sim->flash(devsim::Board::Digital);
        const std::vector<uint8_t> expected = flowtest::Patched(image);
        EXPECT_TRUE(flash.size() >= expected.size() && std::equal(expected.begin(), expected.end(), flash.begin()));
    } else if (session.ending.code() == upload::ExitCode::Success) {
        // The rows that may succeed here, in the transfer and closing steps, both send notes.txt;
        // the rows of the unpack wait expect a failure or a cancel.
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(sim->storageFolder()) + QStringLiteral("/notes.txt")));
    } else if (row.expected == upload::ExitCode::Cancelled || row.action == Disturbance::CloseYes) {
        // Ending a job at the user's own wish must not look like an error, whether it came from
        // Stop or from closing the window.
        EXPECT_TRUE(errorBoxes().isEmpty())
            << errorBoxes().join(QLatin1Char('|')).toStdString();
    }
}

// Four steps with five actions each. F5, F6 and the drop are refused, so the job ends as it would
// have without them; closing or stopping with Yes gives Cancelled in each step, even when the file
// has already arrived.
const DisturbanceRow kDisturbances[] = {
    // The programmer writes the digital board's flash.
    {"F5 during a board flow", Step::BoardFlow, Disturbance::F5, upload::ExitCode::Success},
    {"F6 during a board flow", Step::BoardFlow, Disturbance::F6, upload::ExitCode::Success},
    {"drop during a board flow", Step::BoardFlow, Disturbance::Drop, upload::ExitCode::Success},
    {"close and Yes during a board flow", Step::BoardFlow, Disturbance::CloseYes, upload::ExitCode::Cancelled},
    {"Stop and Yes during a board flow", Step::BoardFlow, Disturbance::StopYes, upload::ExitCode::Cancelled},
    {"F5 during a transfer", Step::Transfer, Disturbance::F5, upload::ExitCode::Success},
    {"F6 during a transfer", Step::Transfer, Disturbance::F6, upload::ExitCode::Success},
    {"drop during a transfer", Step::Transfer, Disturbance::Drop, upload::ExitCode::Success},
    {"close and Yes during a transfer", Step::Transfer, Disturbance::CloseYes, upload::ExitCode::Cancelled},
    {"Stop and Yes during a transfer", Step::Transfer, Disturbance::StopYes, upload::ExitCode::Cancelled},
    // The device unpacks without a word: the item fails, whatever is pressed.
    {"F5 during the unpack wait", Step::UnpackWait, Disturbance::F5, upload::ExitCode::TransferFailed},
    {"F6 during the unpack wait", Step::UnpackWait, Disturbance::F6, upload::ExitCode::TransferFailed},
    {"drop during the unpack wait", Step::UnpackWait, Disturbance::Drop, upload::ExitCode::TransferFailed},
    {"close and Yes during the unpack wait", Step::UnpackWait, Disturbance::CloseYes, upload::ExitCode::Cancelled},
    {"Stop and Yes during the unpack wait", Step::UnpackWait, Disturbance::StopYes, upload::ExitCode::Cancelled},
    // The file is there; the device no longer answers "*IDN?".
    {"F5 during the closing identification", Step::ClosingIdentification, Disturbance::F5, upload::ExitCode::Success},
    {"F6 during the closing identification", Step::ClosingIdentification, Disturbance::F6, upload::ExitCode::Success},
    {"drop during the closing identification", Step::ClosingIdentification, Disturbance::Drop,
     upload::ExitCode::Success},
    {"close and Yes during the closing identification", Step::ClosingIdentification, Disturbance::CloseYes,
     upload::ExitCode::Cancelled},
    {"Stop and Yes during the closing identification", Step::ClosingIdentification, Disturbance::StopYes,
     upload::ExitCode::Cancelled},
};

// GoogleTest accepts letters, digits and underscores in these names, so other characters are
// dropped and the next letter is raised: "F5 during a board flow" becomes F5DuringABoardFlow.
std::string disturbanceName(const ::testing::TestParamInfo<DisturbanceRow> &info)
{
    std::string name;
    bool upper = true;
    for (const char *c = info.param.what; *c; ++c) {
        // The cast is needed because isalnum and toupper are undefined for negative values, which
        // a plain char can hold.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Actions, DisturbanceTableTest, ::testing::ValuesIn(kDisturbances), disturbanceName);

// A user interface member that cannot be unpacked: its row fails, the box
// says which member and why, the other items still go, and the end box
// does not say "finished".
TEST_F(UploadWindowTest, AMemberThatCannotBeUnpackedFailsItsRowNotTheOthers)
{
    startDevice();
    const QString fwx = home.path() + QStringLiteral("/inner_fwx.zip");
    // The good member comes second in the package, so its arrival shows that the job went on after
    // the broken one.
    ASSERT_TRUE(MakeZip(fwx, {{"ls_notes.txt", pattern(300, 4)}}));
    QFile x(fwx);
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
    // The name sends this member down the unpack path, while its content cannot be opened as an
    // archive.
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", "this is no zip archive"}, {"ls_fwx_509.zip", x.readAll()}}));
    openWindowWith(package);
    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());

    const QStringList errors = errorBoxes();
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('|')).toStdString();
    // The reason after the colon is left open; the heading and the member's name are fixed.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Unable to Extract archive\nls_gui_50904slk.zip: ")))
        << errors[0].toStdString();
    EXPECT_TRUE(prompt.textsOf(platform::PromptKind::Information).isEmpty()) << "no \"finished\"";
    const QStringList warnings = prompt.textsOf(platform::PromptKind::Warning);
    ASSERT_EQ(warnings.size(), 1);
    // The warning takes the place of the finished box and counts the items left out: one here,
    // since ls_notes.txt did arrive.
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("1 item was not uploaded"))) << warnings[0].toStdString();
    EXPECT_EQ(readFile(sim->storageFolder() + "/ls_notes.txt"), pattern(300, 4));
    // The broken archive must not lead to an unpack on the device, so no line of the log may begin
    // with that command.
    for (const QString &line : deviceCommands())
        EXPECT_FALSE(line.startsWith(QLatin1String("SYST:FILE:UNZ"))) << line.toStdString();
}
