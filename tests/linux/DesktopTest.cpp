// What the desktop and a new user meet: a file opened from the desktop
// entry, and the --list-ports table of the real program.
#include "TestPaths.h"
#include "ZipMaker.h"

#include "window/DesktopLaunch.h"
#include "settings/Session.h"
#include "window/f_qorbin.h"
#include "filelist/FileListFrame.h"
#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"
#include "platform/UserPrompt.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs FileToOpen over a table of argument lists. An empty string means nothing is opened. Both
// files really exist on disk, though empty, so a refusal comes from the form of the arguments and
// not from an absent file.
TEST(DesktopLaunch, OnlyALoneExistingFileIsOpened)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("fsu_fw_1.zip");
    QFile(file).open(QIODevice::WriteOnly);
    // This file has the name of an option, so the "-b9600" check below fails if existence is
    // tested without looking at the leading dash.
    QFile(dir.filePath("-b9600")).open(QIODevice::WriteOnly);

    const struct {
        QStringList args;
        QString opened;
    } cases[] = {
        {{}, {}},
        {{file}, file},
        {{dir.path()}, {}},                        // a folder
        {{dir.filePath("missing.zip")}, {}},       // no such file
        {{file, QStringLiteral("-com5")}, {}},     // the tool's own command line
        {{QStringLiteral("-fw") + file}, {}},      // automatic mode, not an open
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileToOpen(c.args), c.opened) << c.args.join(' ').toStdString();

    // A relative name is taken from the working folder; one that reads as
    // an option stays an option.
    const QString cwd = QDir::currentPath();
    // The working folder belongs to the whole process, so it is put back after the two checks. The
    // first one expects the full path, not the bare name that was passed in.
    QDir::setCurrent(dir.path());
    EXPECT_EQ(FileToOpen({QStringLiteral("fsu_fw_1.zip")}), file);
    EXPECT_EQ(FileToOpen({QStringLiteral("-b9600")}), QString());
    QDir::setCurrent(cwd);
}

// Passes a zip path through the session's command line to OpenFileArgument, then waits for its two
// entries to appear in the file list. The start button must be enabled while no job runs and no
// question has been asked.
TEST(DesktopLaunch, TheEntrysFileIsLoadedIntoTheWindowAndNothingStarts)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    platform::setProgramFolderOverride(home.path());
    platform::ScriptedPrompt prompt;
    platform::setUserPrompt(&prompt);

    const QString zip = home.filePath("fsu_fw_510.zip");
    ASSERT_TRUE(MakeZip(zip, {{"fsu_fwd_290.hex", HexImage(100)}, {"fsu_fmt.zip", "f"}}));
    {
        // The inner scope destroys the window, then the session, while the scripted prompt and the
        // folder override are still in place.
        Session session;
        session.CommandLine = {zip};
        TForm_Qorbin_USB w(session);
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        OpenFileArgument(w, session.CommandLine);
        EXPECT_EQ(w.FileList->ItemCount(), 0); // once the message loop runs
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.FileList->ItemCount() == 2; }, 10000));
        EXPECT_EQ(w.Edit_FileName->text(), zip);
        EXPECT_EQ(session.FItemPaths.size(), 2);
        EXPECT_TRUE(w.AdvGlowButton_Start->isEnabled());
        EXPECT_FALSE(w.IsJobRunning());
        EXPECT_FALSE(session.automaticMode());
        EXPECT_TRUE(prompt.asked.isEmpty());
    }
    platform::setUserPrompt(nullptr);
    platform::setProgramFolderOverride({});
}

// An exitCode of -1 means the program did not finish in time or did not start, and -2 means it
// crashed.
struct ProgramRun {
    int exitCode = -1;
    QString out, err;
};

// Runs the real program in its own process with QORBIN_HOME set to the given folder. DISPLAY is
// removed, so the listing has to work without an X display.
ProgramRun listPorts(const QString &home, const QString &switchText)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORBIN_HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), {switchText});
    ProgramRun r;
    // On failure the child is killed and waited for before p is destroyed, and the result keeps -1
    // with empty texts.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

TEST(ListPorts, PrintsWhichDeviceEachComIs)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString ports = home.filePath("ports");
    ASSERT_TRUE(QDir().mkpath(ports));
    // The link target exists but is no USB device, so the COM7 row has an empty usb-id between two
    // tabs.
    ASSERT_TRUE(QFile::link("/dev/null", ports + "/COM7"));
    ASSERT_TRUE(QFile::link(home.filePath("gone"), ports + "/COM9"));  // a vanished device
    ASSERT_TRUE(QFile::link("/dev/null", ports + "/COM300"));          // beyond the tables
    ASSERT_TRUE(QFile::link("/dev/null", ports + "/modem"));           // no COM name

    // The second spelling checks that the switch is matched regardless of case.
    for (const char *sw : {"--list-ports", "--LIST-Ports"}) {
        const ProgramRun r = listPorts(home.path(), QString::fromLatin1(sw));
        ASSERT_EQ(r.exitCode, 0) << sw << r.err.toStdString();
        QStringList lines = r.out.split('\n');
        // Splitting "a\n" gives "a" and "", so the last piece must be empty. Taking it off also
        // keeps it out of the row loop.
        ASSERT_EQ(lines.takeLast(), QString()) << "ends with a line end";
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.takeFirst(), "port\tdevice\tusb-id\tdescription");
        EXPECT_TRUE(lines.contains("COM7\t" + ports + "/COM7\t\tlink to /dev/null")) << r.out.toStdString();
        // The system's own ports: each line names a COM number whose
        // device it is, in ascending order.
        static const QRegularExpression row(QStringLiteral("^COM(\\d+)\\t([^\\t]+)\\t((?:[0-9a-f]{4}:[0-9a-f]{4})?)\\t"));
        // Starting from 0 with a strict comparison rejects COM0 and duplicates as well as wrong
        // order: 7 followed by 7 fails.
        int last = 0;
        for (const QString &line : lines) {
            const auto m = row.match(line);
            ASSERT_TRUE(m.hasMatch()) << line.toStdString();
            const int n = m.captured(1).toInt();
            EXPECT_GT(n, last) << line.toStdString();
            EXPECT_NE(n, 9);
            EXPECT_LE(n, platform::kMaxComNumber);
            // COM7 was made only in the child's home folder, so its path is checked above and not
            // against this process's own lookup.
            if (n != 7) {
                EXPECT_EQ(m.captured(2), platform::comDevicePath(n)) << line.toStdString();
            }
            last = n;
        }
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    // No window, no settings file.
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"ports"}));
}

} // namespace
