// The package handlers in the real main window, offscreen, and the
// --list-package switch of the real program.
#include "FifoGuard.h"
#include "TestPaths.h"
#include "ZipMaker.h"

#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "window/f_qorbin_packages.h"
#include "filelist/FileListFrame.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

class PackageWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path());
        platform::setUserPrompt(&prompt);
        SetOpenFileDialogFunction([this](QWidget *, const QString &filter, int index) {
            dialogFilters << filter;
            dialogIndex = index;
            return dialogAnswer;
        });
    }
    void TearDown() override
    {
        window.reset();
        SetOpenFileDialogFunction({});
        platform::setUserPrompt(nullptr);
        platform::setProgramFolderOverride({});
    }
    TForm_Qorbin_USB &open()
    {
        window = std::make_unique<TForm_Qorbin_USB>(session);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }
    void leaveFileNameBox()
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(window->Edit_FileName, &out);
    }
    QStringList errors() const { return prompt.textsOf(platform::PromptKind::Error); }

    QTemporaryDir home;
    platform::ScriptedPrompt prompt;
    Session session;
    std::unique_ptr<TForm_Qorbin_USB> window;
    QStringList dialogFilters;
    int dialogIndex = 0;
    QString dialogAnswer;
};

TEST_F(PackageWindowTest, F6LoadsTheChosenPackageIntoTheGrid)
{
    const QString zip = home.filePath("fsu_fw_510.zip");
    ASSERT_TRUE(MakeZip(zip, {{"fsu_gui_50904ger.zip", "g"}, {"fsu_fwd_290.hex", HexImage(100)}, {"fsu_fmt.zip", "f"}}));
    TForm_Qorbin_USB &w = open();
    dialogAnswer = zip;
    QTest::keyClick(&w, Qt::Key_F6);

    ASSERT_EQ(dialogFilters.size(), 1);
    EXPECT_TRUE(dialogFilters[0].startsWith("FSU Firmwares (fsu_fw*.zip;fsu*.hex)|")); // the default model's
    EXPECT_EQ(dialogIndex, 1);
    EXPECT_EQ(w.Edit_FileName->text(), zip);
    EXPECT_EQ(w.OpenDialog_FWFileName_FileName, zip);
    EXPECT_TRUE(w.AdvGlowButton_Start->isEnabled());
    EXPECT_TRUE(errors().isEmpty());

    ASSERT_EQ(session.FItemPaths.size(), 3);
    EXPECT_TRUE(session.FItemPaths[0].endsWith("/fsu_fmt.zip"));
    EXPECT_EQ(session.FItemSizes, QList<int32_t>({1, 100, 1, 9600}));
    TFileListFrame &grid = *w.FileList;
    EXPECT_EQ(grid.ItemCount(), 3);
    EXPECT_EQ(grid.CellText(1, 3), "German user interface (v. 5.09.04)");
    EXPECT_TRUE(grid.isVisible());
    // The window fits the list: 6 rows, 10 pixels below it, height fixed.
    EXPECT_EQ(grid.height(), 6 * 25 + 2);
    EXPECT_EQ(w.minimumHeight(), w.maximumHeight());
    EXPECT_EQ(w.height(), w.minimumHeight());
    EXPECT_GE(w.height(), grid.mapTo(&w, QPoint(0, 0)).y() + grid.height() + 10);

    // Cancelling the dialog changes nothing.
    dialogAnswer.clear();
    QTest::keyClick(&w, Qt::Key_F6);
    EXPECT_EQ(grid.ItemCount(), 3);
}

TEST_F(PackageWindowTest, LeavingTheBoxLoadsAndTheErrorBoxDoesNotLoadAgain)
{
    const QString zip = home.filePath("ls_fw_1.zip");
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", "f"}, {"../../escape.txt", "x"}}));
    TForm_Qorbin_USB &w = open();
    // A real box takes the focus from the file name box while it shows.
    prompt.onAsk = [this](const platform::PromptRequest &) { leaveFileNameBox(); };
    w.Edit_FileName->setText(zip);
    leaveFileNameBox();
    EXPECT_EQ(errors(), QStringList({"Unable to Extract archive"}));
    EXPECT_EQ(w.FileList->ItemCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Tech_tmp/escape.txt")));
    // The package is there, so Start is enabled even though "ls_fw" packages
    // belong to the other model.
    EXPECT_TRUE(w.AdvGlowButton_Start->isEnabled());

    prompt.onAsk = {};
    w.Edit_FileName->setText(home.filePath("ls_fw_missing.zip"));
    leaveFileNameBox();
    EXPECT_FALSE(w.AdvGlowButton_Start->isEnabled()); // the model test decides
    EXPECT_FALSE(w.FileList->isVisible());
}

TEST_F(PackageWindowTest, NarrowWindowHidesFileAndSizeColumns)
{
    const QString zip = home.filePath("fsu_fw_1.zip");
    ASSERT_TRUE(MakeZip(zip, {{"fsu_fmt.zip", "f"}}));
    TForm_Qorbin_USB &w = open();
    dialogAnswer = zip;
    QTest::keyClick(&w, Qt::Key_F6);
    w.setMinimumWidth(0);
    w.resize(900, w.height());
    QApplication::processEvents();
    EXPECT_GT(w.FileList->StringGrid1->ColumnWidth(2), 0);
    w.resize(600, w.height());
    QApplication::processEvents();
    EXPECT_EQ(w.FileList->StringGrid1->ColumnWidth(2), 0);
    EXPECT_EQ(w.FileList->StringGrid1->ColumnWidth(3), 0);
}

TEST(QtFileDialogFilters, FromTheDialogForm)
{
    EXPECT_EQ(QtFileDialogFilters("FSU Firmwares (fsu_fw*.zip;fsu*.hex)|fsu_fw*.zip;fsu*.hex|Zip Files (*.zip)|*.zip|"
                                  "All Files (*.*)|*.*"),
              QStringList({"FSU Firmwares (fsu_fw*.zip fsu*.hex)", "Zip Files (*.zip)", "All Files (*)"}));
}

// The real program, as scripts use it.
TEST(ListPackageProgram, PrintsRowsOrTheErrorBoxText)
{
    QTemporaryDir home;
    const QString zip = home.filePath("ls_fw_1.zip");
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", "f"}, {"ls_fwd_290.hex", HexImage(64)}}));
    QFile ini(home.filePath("Qorbin_USB.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[UPLOAD]\r\nPrimaryFwAsFirst=1\r\n");
    ini.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QORBIN_HOME", home.path());
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    const QString program = QString::fromStdString(TestProgramPath("qorbin-usb"));
    p.start(program, {"--list-package", zip, "-com7"});
    ASSERT_TRUE(p.waitForFinished(30000)) << p.errorString().toStdString() << " " << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()).toStdString(),
              "tick\tenabled\titem\tfile\tsize\n"
              "1\t1\tPrimary device firmware (v. 2.90)\tls_fwd_290.hex\t0 kB\n"
              "1\t1\tFormat device storage\tls_fmt.zip\t0 kB\n"
              "1\t1\tDate & time sync. from PC\t-\t-\n");
    // A listing never touches the port's work folder: an upload may use it.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Tech_tmp/COM07")));

    ASSERT_TRUE(MakeZip(zip, {{"readme.txt", "r"}}));
    p.start(program, {"--list-package", zip});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardError()).trimmed(),
              "Incompatible Firmware, please choose correct Firmware");
}

// A settings file that is no settings file: the listing runs with the
// defaults, says why on standard error, and leaves the file alone.
TEST(ListPackageProgram, ASettingsFileThatIsNoFileNeitherBlocksNorIsWritten)
{
    QTemporaryDir home;
    const QString zip = home.filePath("ls_fw_1.zip");
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", "f"}}));
    const QString ini = home.filePath("Qorbin_USB.ini");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QORBIN_HOME", home.path());
    const QString program = QString::fromStdString(TestProgramPath("qorbin-usb"));

    struct Case { const char *what; std::function<bool()> make; const char *problem; };
    const Case cases[] = {
        {"fifo", [&] { return MakeFifo(ini); }, "(not a regular file)"},
        {"/dev/zero", [&] { return QFile::link("/dev/zero", ini); }, "(not a regular file)"},
        {"2 MiB", [&] {
             QFile f(ini);
             return f.open(QIODevice::WriteOnly) && f.write(QByteArray(2 << 20, ';')) > 0;
         }, "(larger than 1 MiB)"},
    };
    for (const Case &c : cases) {
        QFile::remove(ini);
        ASSERT_TRUE(c.make()) << c.what;
        const QFileInfo before(ini);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {"--list-package", zip});
        const bool finished = p.waitForFinished(30000);
        if (!finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        ASSERT_TRUE(finished) << c.what << " blocked the program";
        EXPECT_EQ(p.exitCode(), 0) << c.what;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains("The settings file " + ini + " is not used " + c.problem)) << err.toStdString();
        EXPECT_TRUE(p.readAllStandardOutput().contains("\tls_fmt.zip\t")) << c.what;
        const QFileInfo after(ini);
        EXPECT_EQ(after.size(), before.size()) << c.what;
        EXPECT_EQ(after.lastModified(), before.lastModified()) << c.what;
    }
}

} // namespace
