// The fit check in the real window against the simulated device: a package
// for another model is an error box and nothing reaches the device; an older
// firmware is a question, closing it is No; Yes starts the upload.
#include "../packages/ZipMaker.h"
#include "../serial/PtyDevice.h"
#include "../upload/BoardImage.h"
#include "window/f_qorbin_packages.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "upload/UploadSession.h"
#include "filelist/FileListFrame.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"
#include "upload/UploadJob.h"

#include "Simulator.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_pty::waitFor;

namespace {

// Used both in the settings file and for the simulator's link; the two must agree or the window
// would open a port with no device behind it.
constexpr int kCom = 9;

// The using declarations make LoadPackage callable from the tests and take over the window's
// constructors.
class Window : public TForm_Qorbin_USB {
public:
    using TForm_Qorbin_USB::LoadPackage;
    using TForm_Qorbin_USB::TForm_Qorbin_USB;
};

// Runs the real window against a simulated Lab Standard 2x20. SetUp prepares folder, prompt and
// settings; each test then builds its package and calls start(), which brings up the device before
// the window.
class FitWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        // The settings must be in place before start() builds the window. The file is closed, and
        // so written out, when SetUp returns.
        QFile ini(home.path() + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[PORT]\nPort=%1\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\n"
                                 "DelayAfterDigital=200\nDelayAfterAnalog=200\n")
                      .arg(kCom)
                      .toLatin1());
    }
    void TearDown() override
    {
        // The window goes first, while the scripted prompt and the temporary folder are still in
        // force for anything its destruction does.
        window.reset();
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }

    // A null version keeps the simulator's own version text. The package at path must exist
    // already, since it is loaded here.
    void start(const QString &path, const char *version)
    {
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        if (version)
            o.texts.version = version;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        // The device has to be past its boot before the window may talk to it.
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
        window = std::make_unique<Window>(session);
        // Installed before the load, because the check also speaks up when a package is loaded.
        InstallPackageFitCheck(*window, session, false);
        window->show();
        window->Edit_FileName->setText(path);
        window->LoadPackage(path);
        ASSERT_GT(window->FileList->ItemCount(), 0);
        // Taken after loading and before any click on Start, as the state that nothingWritten()
        // compares with.
        flashBefore = sim->flash(devsim::Board::Digital);
    }

    upload::UploadJob &job() { return window->Upload->job(); }
    // An upload can end up in two places, the digital board's flash or the storage folder, so both
    // must be untouched.
    bool nothingWritten() const
    {
        return sim->flash(devsim::Board::Digital) == flashBefore
            && QDir(QString::fromStdString(sim->storageFolder())).isEmpty();
    }
    // The version is carried by the file name: ls_fwd_290.hex counts as 2.90. The file is closed
    // on return, before start() loads it.
    QString image(const QString &name)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(flowtest::IntelHex(flowtest::BoardImage(4000, 7)));
        return path;
    }

    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    std::unique_ptr<devsim::Simulator> sim;
    Session session;
    std::unique_ptr<Window> window;
    std::vector<uint8_t> flashBefore;
};

} // namespace

TEST_F(FitWindow, APackageForAnotherModelIsAnErrorBoxAndNothingIsWritten)
{
    const QString gui = home.filePath(QStringLiteral("gui.zip"));
    ASSERT_TRUE(MakeZip(gui, {{QStringLiteral("main.bmp"), QByteArray(2000, 'x')}}));
    QFile g(gui);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QString package = home.filePath(QStringLiteral("fsu_fw_100.zip"));
    // A package is a zip holding further zips, so the finished inner archive goes in as plain
    // bytes.
    ASSERT_TRUE(MakeZip(package, {{QStringLiteral("fsu_gui_50904slk.zip"), g.readAll()}}));
    start(package, nullptr);
    window->AdvGlowButton_Start->click();
    ASSERT_EQ(prompt.textsOf(platform::PromptKind::Error).size(), 1);
    EXPECT_TRUE(prompt.textsOf(platform::PromptKind::Error).first().contains(
        QLatin1String("fsu_fw_100.zip is a package for the Field Service Unit; the device is a Lab Standard 2x20 (LS 7320)")));
    // Checked without waiting: the refusal is complete by the time click() returns.
    EXPECT_EQ(job().phase(), upload::JobPhase::Idle);
    EXPECT_TRUE(nothingWritten());
}

TEST_F(FitWindow, AnOlderFirmwareIsAQuestionClosingItIsNoAndYesGoesOn)
{
    start(image(QStringLiteral("ls_fwd_290.hex")), "3.70");
    // Both answers go through the same window and the same loaded file, so a refusal must also
    // leave Start ready for the next click.
    for (const platform::PromptAnswer answer : {platform::PromptAnswer::Closed, platform::PromptAnswer::No}) {
        // The prompt keeps all it was asked; without clearing, the second round would count two
        // questions.
        prompt.asked.clear();
        prompt.answers = {answer};
        window->AdvGlowButton_Start->click();
        const QStringList asked = prompt.textsOf(platform::PromptKind::YesNo);
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.first().contains(QLatin1String("would replace the device's firmware 3.70 with the older 2.90")));
        EXPECT_EQ(job().phase(), upload::JobPhase::Idle);
        EXPECT_TRUE(nothingWritten());
    }
    prompt.asked.clear();
    prompt.answers = {platform::PromptAnswer::Yes};
    window->AdvGlowButton_Start->click();
    // Idle is also the phase before a job starts, so this wait alone proves little; the changed
    // flash below shows that the upload ran.
    ASSERT_TRUE(waitFor([&] { return job().phase() == upload::JobPhase::Idle; }, 120000));
    EXPECT_NE(sim->flash(devsim::Board::Digital), flashBefore) << "Yes uploads the older firmware";
}

// A package for another model than the one the device told is said as it
// loads, and none of its rows is ticked: Start would only refuse it. One
// that fits loads ticked, without a word.
TEST_F(FitWindow, APackageForAnotherModelIsSaidOnLoadAndItsRowsAreUnticked)
{
    const QString gui = home.filePath(QStringLiteral("gui.zip"));
    ASSERT_TRUE(MakeZip(gui, {{QStringLiteral("main.bmp"), QByteArray(2000, 'x')}}));
    QFile g(gui);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    // Both packages hold the same bytes and differ in their names alone, so the name decides
    // whether one fits.
    const QByteArray guiBytes = g.readAll();
    const QString fsu = home.filePath(QStringLiteral("fsu_fw_100.zip"));
    ASSERT_TRUE(MakeZip(fsu, {{QStringLiteral("fsu_gui_50904slk.zip"), guiBytes}}));
    const QString ls = home.filePath(QStringLiteral("ls_fw_510.zip"));
    ASSERT_TRUE(MakeZip(ls, {{QStringLiteral("ls_gui_50904slk.zip"), guiBytes}}));
    start(ls, nullptr);
    // The device check tells the model (F5).
    window->AdvGlowButton_CheckDevice->click();
    // Waits for the port to close as well as for the model, so that the check is over before the
    // packages are loaded.
    ASSERT_TRUE(waitFor([&] { return session.Device.DetectedModel == 2 && !window->Upload->ports.PortIsOpen; }, 20000));
    // The misfit comes first: the fitting package after it must also clear the message left in the
    // status bar.
    const struct {
        QString package;
        bool ticked;
        const char *says;
    } cases[] = {
        {fsu, false, "fsu_fw_100.zip is a package for the Field Service Unit"},
        {ls, true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.package.toStdString());
        window->Edit_FileName->setText(c.package);
        window->LoadPackage(c.package);
        ASSERT_EQ(window->FileList->ItemCount(), 1);
        // Item rows count from 1, so this is the package's single item.
        EXPECT_EQ(window->FileList->IsRowTicked(1), c.ticked);
        const QString status = window->StatusBar1->PanelText(1);
        EXPECT_TRUE(status.contains(QLatin1String(c.says))) << status.toStdString();
        // An empty text is contained in any status, so for the fitting package this line is the
        // one that proves silence.
        EXPECT_EQ(status.isEmpty(), c.ticked) << status.toStdString();
    }
    EXPECT_TRUE(prompt.asked.isEmpty()); // said, not asked
    EXPECT_TRUE(nothingWritten());
}
