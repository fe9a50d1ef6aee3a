// Whole upload jobs in the real main window, offscreen, against the
// simulated device: the transfer chain, its progress, Stop, and its errors.
#include "../packages/ZipMaker.h"
#include "../serial/PtyDevice.h"
#include "TestPaths.h"
#include "app/SerialWiring.h"
#include "app/Session.h"
#include "app/UploadWiring.h"
#include "app/f_qorbin.h"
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
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using testing_pty::waitFor;
using upload::JobPhase;

namespace {

constexpr int kCom = 5;
const QString kFinished = QStringLiteral("Upload process is finished          \n");
const QString kCancelled = QStringLiteral("Upload process has been cancelled          \n");

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return b;
}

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

class UploadWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=Lab Standard 2x20\n").arg(kCom).toLatin1());
    }
    void TearDown() override
    {
        window.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }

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

    upload::UploadJob &job() { return *window->Upload->job; }

    QString writeFile(const QString &name, const QByteArray &data)
    {
        const QString path = home.path() + QStringLiteral("/") + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }

    // Presses Start and waits until the job is back at idle.
    bool runJob(int ms = 60000)
    {
        window->AdvGlowButton_Start->click();
        return waitFor([&] { return job().phase() == JobPhase::Idle; }, ms);
    }

    QStringList deviceCommands() const
    {
        QStringList out;
        for (const std::string &line : sim->commandLog())
            if (line.rfind("answer: ", 0) != 0)
                out << QString::fromStdString(line);
        return out;
    }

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
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Stop"));
    EXPECT_FALSE(window->Edit_FileName->isEnabled());
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle; }, 60000)) << upload::PhaseName(job().phase());

    const QStringList commands = deviceCommands();
    const QStringList expected = {"KX:SET:LNG ENG", "SYST:FILE", "SYST:FILE:RCV", "received: notes.txt 3000",
                                  "SYST:FILE", "*IDN?", "SYST:VERS?"};
    int at = 0;
    for (const QString &line : commands)
        if (at < expected.size() && line == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << commands.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(readFile(sim->storageFolder() + "/notes.txt"), data);

    EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{kFinished});
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(window->Edit_FileName->isEnabled());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Qorbin - USB"));
    EXPECT_FALSE(window->Serial->engine.FTransferState);
}

TEST_F(UploadWindowTest, APackageOfDeviceFilesReachesTheDeviceByteForByte)
{
    startDevice();
    // A user interface the device unpacks (its suffix names the folder), an
    // archive sent member by member in sending order, and a plain file.
    const QString guiZip = home.path() + QStringLiteral("/inner_gui.zip");
    ASSERT_TRUE(MakeZip(guiZip, {{"screens/main.bmp", pattern(5000, 2)}, {"texts.txt", pattern(700, 3)}}));
    const QString fwxZip = home.path() + QStringLiteral("/inner_fwx.zip");
    ASSERT_TRUE(MakeZip(fwxZip, {{"ls_fw_1.hex", pattern(900, 4)},
                                 {"ls_dt_5_09_en.hex", pattern(400, 5)},
                                 {"ls_dt_5_09_es.hex", pattern(300, 6)}}));
    QFile g(guiZip), x(fwxZip);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
    const QString package = home.path() + QStringLiteral("/ls_fw_510.zip");
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", g.readAll()}, {"ls_fwx_509.zip", x.readAll()}}));
    openWindowWith(package);

    ASSERT_TRUE(runJob()) << upload::PhaseName(job().phase());
    EXPECT_EQ(prompt.textsOf(platform::PromptKind::Information), QStringList{kFinished});
    EXPECT_TRUE(prompt.textsOf(platform::PromptKind::Error).isEmpty())
        << prompt.textsOf(platform::PromptKind::Error).join(QLatin1Char('|')).toStdString();

    const std::string storage = sim->storageFolder();
    EXPECT_EQ(readFile(storage + "/SLK/screens/main.bmp"), pattern(5000, 2));
    EXPECT_EQ(readFile(storage + "/SLK/texts.txt"), pattern(700, 3));
    for (const auto &[name, seed, n] : {std::tuple{"ls_fw_1.hex", 4, 900}, std::tuple{"ls_dt_5_09_en.hex", 5, 400},
                                        std::tuple{"ls_dt_5_09_es.hex", 6, 300}})
        EXPECT_EQ(readFile(storage + "/" + name), pattern(n, seed)) << name;

    // The fwx members in their sending order.
    QStringList received;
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
    ASSERT_TRUE(MakeZip(package, {{"ls_gui_5_09.zip", f.readAll()}}));
    openWindowWith(package);
    ASSERT_TRUE(runJob());
    EXPECT_FALSE(deviceCommands().contains(QStringLiteral("KX:SET:LNG ENG")));
    EXPECT_TRUE(deviceCommands().contains(QStringLiteral("SYST:FILE:UNZ")));
}

TEST_F(UploadWindowTest, ProgressOfAnUnpackTransferFillsSeventyPercent)
{
    startDevice();
    openWindowWith(writeFile(QStringLiteral("notes.txt"), pattern(1000, 1)));
    job().state.FSelectedItems = {true, false};
    job().state.TransferFileSize = 1000;
    window->Serial->engine.FTransferState = 1;
    job().VaYModem1PacketEvent(1, 500);
    EXPECT_FLOAT_EQ(window->FileList->GetRowProgress(1), 35.0f);
    window->Serial->engine.FTransferState = 0;
    job().VaYModem1PacketEvent(1, 500);
    EXPECT_FLOAT_EQ(window->FileList->GetRowProgress(1), 50.0f);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("QRB COM%1-50%").arg(kCom));
}

TEST_F(UploadWindowTest, AnUnpackErrorLineEndsTheJobWithTheDevicesText)
{
    devsim::Faults f;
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
    const QStringList errors = prompt.textsOf(platform::PromptKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Error on LS side, please start the upload again.\nbad")))
        << errors[0].toStdString();
    EXPECT_EQ(window->Serial->engine.FTransferState, 0);
    EXPECT_TRUE(window->AdvGlowButton_Start->isEnabled());
    EXPECT_EQ(window->AdvGlowButton_Start->text(), QStringLiteral("Start"));
    EXPECT_TRUE(prompt.textsOf(platform::PromptKind::Information).isEmpty()); // no end box after an error
}

TEST_F(UploadWindowTest, StopAnsweredNoChangesNothingAndYesCancelsTheJob)
{
    startDevice(devsim::Model::LabStandard2x20, {}, 115200); // a transfer of seconds
    openWindowWith(writeFile(QStringLiteral("notes.txt"), pattern(100000, 1)));
    window->FileList->ClickCell(0, 1);
    int asked = 0;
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
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle || sim->mode() == devsim::Mode::Receiving; },
                        20000));
    ASSERT_EQ(asked, 1);
    window->AdvGlowButton_Start->click(); // Yes
    EXPECT_EQ(job().phase(), JobPhase::Cancelling);
    EXPECT_FALSE(window->AdvGlowButton_Start->isEnabled());
    ASSERT_TRUE(waitFor([&] { return job().phase() == JobPhase::Idle; }, 30000));

    // A plain transfer that Stop cancels is a transfer error that says so.
    const QStringList errors = prompt.textsOf(platform::PromptKind::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("An error occured during communication with device. (")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("cancelled by the user"), Qt::CaseInsensitive)) << errors[0].toStdString();
    EXPECT_FALSE(window->Serial->VaComm.active());
}
