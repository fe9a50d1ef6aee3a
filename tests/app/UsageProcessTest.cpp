// Runs the real program for its help text.
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
struct ProgramRun {
    int exitCode = -1;
    QByteArray out, err;
};

// The program with no display at all: no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM.
ProgramRun runWithoutDisplay(const QString &home, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORBIN_HOME"), home);
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

const char kUsage[] =
    "\n\nKX TECHKIT / Qorbin - USB 5.10\n"
    "Copyright (C) KX TECHKIT\n"
    "Usage: qorbin-usb [<options>...]\n"
    "<Options>\n"
    "  -dev (DEVICE_TYPE)            0..4   0-FSU,1-LS2x30,2-LS2x20,3-GS,4-Vorsil\n"
    "  -com (COM_PORT_NUMB)        0..255\n"
    "  -b   (BAUD_RATE)       300..115200   300,600,1200,2400,4800,9600,19200,38400,57600,115200\n"
    "  -dat (DATA_BITS)              4..8\n"
    "  -p   (PARITY)                 0..4   0-None,1-Odd,2-Even,3-Mark,4-Space\n"
    "  -s   (STOP_BITS)              0..2   0-1,1-1.5,2-2\n"
    "  -max (MAX_COM_PORT)         0..255   (0-no_scan, 32-default)\n"
    "  -fw  (FIRMWARE)             \"path\"   (use double quotes if spaces are present)\n"
    "\n"
    "All options are case-insensitive.\n"
    "Exit status of an automatic run (-fw):\n"
    "    0 ( 0)  the upload ran to its end: every ticked item reached the device\n"
    "  255 (-1)  the port could not be opened: the port does not exist or is in use\n"
    "  254 (-2)  writing a command or a file to the device failed: a command or a YModem transfer failed, the device "
    "reported an unpack error or did not finish unpacking\n"
    "  253 (-3)  the device's digital firmware did not answer the version query: no answer to the version query "
    "before a user interface\n"
    "  252 (-4)  the file given with -fw does not exist: the -fw file is missing\n"
    "  251 (-5)  the firmware could not be uploaded: a board's programming failed or the board did not come back\n"
    "  250 (-6)  the command line or the file given with -fw cannot be used: a bad option number, a package that "
    "cannot be loaded or unpacked, or one the device refuses\n"
    "  249 (-7)  the upload was cancelled: Stop or close confirmed, a device dialog closed, a signal\n"
    "\n"
    "Press enter to continue\n";
} // namespace

TEST(UsageProcess, HelpPrintsUsageAndEndsWithZero)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString program = QString::fromStdString(TestProgramPath("qorbin-usb"));
    for (const char *arg : {"-h", "/?", "-HELP", "-?x", "-H", "--help"}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(program, {QString::fromLatin1(arg), QStringLiteral("-fwnothing")});
        ASSERT_TRUE(p.waitForFinished(30000)) << arg;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << arg;
        EXPECT_EQ(p.exitCode(), 0) << arg;
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray(kUsage)) << arg;
        EXPECT_EQ(p.readAllStandardError(), QByteArray()) << arg;
    }
    // No window, no settings file.
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST(UsageProcess, VersionPrintsTheVersionLine)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char *arg : {"--version", "--VERSION"}) {
        const ProgramRun r = runWithoutDisplay(home.path(), {QString::fromLatin1(arg)});
        EXPECT_EQ(r.exitCode, 0) << arg;
        EXPECT_EQ(r.out, QByteArray("KX TECHKIT / Qorbin - USB 5.10.0.0\n")) << arg;
        EXPECT_EQ(r.err, QByteArray()) << arg;
    }
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST(UsageProcess, WithoutADisplayOnlyTheInteractiveWindowIsRefused)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // An interactive start would run a window nobody sees, forever.
    for (const QStringList &args : {QStringList{}, QStringList{"-com5"}, QStringList{"-fw"}}) {
        const ProgramRun r = runWithoutDisplay(home.path(), args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("qorbin-usb: no display")) << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray());
    }
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));

    // An automatic run needs nobody: it runs offscreen and ends with its code
    // (-4: the file does not exist).
    const ProgramRun automatic = runWithoutDisplay(home.path(), {QStringLiteral("-fw") + home.filePath("none.zip")});
    EXPECT_EQ(automatic.exitCode, 252) << automatic.err.toStdString();
    EXPECT_FALSE(automatic.err.contains("no display"));
}
