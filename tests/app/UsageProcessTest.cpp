// Runs the real program for its help text.
#include "TestPaths.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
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
    "\n"
    "Press enter to continue\n";
} // namespace

TEST(UsageProcess, HelpPrintsUsageAndEndsWithZero)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString program = QString::fromStdString(TestProgramPath("qorbin-usb"));
    for (const char *arg : {"-h", "/?", "-HELP", "-?x", "-H"}) {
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
