// Runs the real program for its help text.
#include "TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {
// What one run left behind. The order of the fields matters, because runWithoutDisplay() fills
// them by position. An exit code of -1 stands for a crash or a timeout, and no real status can
// equal it.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out, err;
};

// The program with no display at all: no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM; or, with offscreen set, with a display nobody looks at.
ProgramRun runWithoutDisplay(const QString &home, const QStringList &args, bool offscreen = false)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORBIN_HOME"), home);
    // All three go first, whatever the caller's session has set; offscreen is then put back only
    // on request. An inherited QT_QPA_PLATFORM would otherwise give a display to runs that must
    // have none.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), args);
    // A program that waits for somebody at a window is caught here. It is killed and collected,
    // and the empty result with exit code -1 fails the caller's check.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// Compared byte for byte with the program's output, including the two empty lines at the start and
// the line end at the close. A change to the help text has to be made here too. The exit table
// gives each status beside its code, the status being 256 plus the negative code: -4 is 252.
const char kUsage[] =
    "\n\nKX TECHKIT / Qorbin - USB 5.10\n"
    "Copyright (C) KX TECHKIT\n"
    "Usage: qorbin-usb [<options>...]\n"
    "<Options>\n"
    "  -dev (DEVICE_TYPE)            0..4   0-FSU,1-LS2x30,2-LS2x20,3-GS,4-Vorsil\n"
    "  -com (COM_PORT_NUMB)        0..256   (0 or above 256: no port)\n"
    "  -b   (BAUD_RATE)       300..115200   300,600,1200,2400,4800,9600,19200,38400,57600,115200\n"
    "  -dat (DATA_BITS)              4..8\n"
    "  -p   (PARITY)                 0..4   0-None,1-Odd,2-Even,3-Mark,4-Space\n"
    "  -s   (STOP_BITS)              0..2   0-1,1-1.5,2-2\n"
    "  -max (MAX_COM_PORT)         0..255   (0-no_scan, 32-default)\n"
    "  -pipeline                            the programmer sends a block's lines without waiting\n"
    "                                       for each echo (setting [ISP] Pipeline=1)\n"
    "  -fw  (FIRMWARE)             \"path\"   (use double quotes if spaces are present)\n"
    "\n"
    "All options are case-insensitive.\n"
    "\n"
    "Program options (each a separate argument):\n"
    "  -h, --help                    this text (as the first argument), exit status 0\n"
    "  --version                     the product name and version (as the first argument)\n"
    "  --identify [-comN]            check the device on COMN without a window: IDN, FW, SN, Model\n"
    "  --list-package PATH [-comN]   the rows PATH would give, tab separated, without a window\n"
    "  --list-ports                  which device each COMn is: port, device, USB ID, description\n"
    "  --json                        results as one JSON object on standard output (-fw, --identify,\n"
    "                                --list-package, --list-ports)\n"
    "  --quiet                       an automatic run prints no progress and no summary (failures still)\n"
    "  --log FILE                    a diagnostics log: port lines, programmer commands, transfer blocks\n"
    "  --progress-fd N               an automatic run's progress as JSON lines on file descriptor N\n"
    "  --force                       upload a package that does not fit the device, or older firmware\n"
    "  --backup DIR                  read each board's flash out to DIR (Intel HEX) before it is erased\n"
    "                                (the setting [UPLOAD] BackupBeforeFlash=1: the folder backups beside the log)\n"
    "  --verify-versions             exit 248 when the device's versions after the upload are not the package's\n"
    "  --show-for=MS                 close the window after MS milliseconds, printing what it showed\n"
    "\n"
    "Exit status of an automatic run (-fw):\n"
    "    0 ( 0)  the upload ran to its end: every ticked item reached the device\n"
    "  255 (-1)  the port could not be opened: the port does not exist or is in use\n"
    "  254 (-2)  writing a command or a file to the device failed: a command or a YModem transfer failed, the device "
    "reported an unpack error or did not finish unpacking\n"
    "  253 (-3)  the device's digital firmware did not answer the version query: no answer to the version query "
    "before a user interface\n"
    "  252 (-4)  the file given with -fw does not exist: the -fw file is missing or is no regular file\n"
    "  251 (-5)  the firmware could not be uploaded: a board's programming failed or the board did not come back\n"
    "  250 (-6)  the command line or the file given with -fw cannot be used: a bad option number, a package that "
    "cannot be loaded or unpacked, or one the device refuses\n"
    "  249 (-7)  the upload was cancelled: Stop or close confirmed, a device dialog closed, a signal\n"
    "  248 (-8)  the device does not report the versions the package carries: --verify-versions: after the upload "
    "the device reports other firmware versions than its member names carry\n";
} // namespace

// Tries the spellings that ask for help, in both letter cases and with text after the question
// mark. Each must give the same text and nothing on standard error.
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
        // The second argument would start an upload of a file that does not exist. Status 0 shows
        // that help as the first argument wins over it.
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
    // The two spellings show that letter case does not matter for the long options either.
    for (const char *arg : {"--version", "--VERSION"}) {
        const ProgramRun r = runWithoutDisplay(home.path(), {QString::fromLatin1(arg)});
        EXPECT_EQ(r.exitCode, 0) << arg;
        EXPECT_EQ(r.out, QByteArray("KX TECHKIT / Qorbin - USB 5.10.0.0\n")) << arg;
        EXPECT_EQ(r.err, QByteArray()) << arg;
    }
    // Asking for the version must leave no trace in the program's folder, so that a script can do
    // it anywhere.
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST(UsageProcess, WithoutADisplayOnlyTheInteractiveWindowIsRefused)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // An interactive start would run a window nobody sees, forever.
    for (const QStringList &args : {QStringList{}, QStringList{"-com5"}}) {
        // Should the program open a window after all, the time limit in runWithoutDisplay() ends
        // it and the exit code is -1 instead of 1.
        const ProgramRun r = runWithoutDisplay(home.path(), args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.startsWith("qorbin-usb: no display")) << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray());
    }
    // Looked at before the automatic run below, so that it speaks for the refused starts alone.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));

    // An automatic run needs nobody: it runs offscreen and ends with its code
    // (-4: the file does not exist).
    const ProgramRun automatic = runWithoutDisplay(home.path(), {QStringLiteral("-fw") + home.filePath("none.zip")});
    // Reaching the check for the file proves that the run got past the point where the interactive
    // start was turned away.
    EXPECT_EQ(automatic.exitCode, 252) << automatic.err.toStdString();
    EXPECT_FALSE(automatic.err.contains("no display"));
}

TEST(UsageProcess, AnEmptyFwEndsTheSameWithAndWithoutADisplay)
{
    // -fw"$PKG" with PKG unset: no window waits for somebody who is not there.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The flag is passed on as offscreen, so true means a window could open.
    for (const bool display : {false, true}) {
        // The bare option is tried alone, and in capitals after another option.
        for (const QStringList &args : {QStringList{"-fw"}, QStringList{"-com5", "-FW"}}) {
            const ProgramRun r = runWithoutDisplay(home.path(), args, display);
            // Status 1 and not 252: no name at all is told apart from a name whose file does not
            // exist.
            EXPECT_EQ(r.exitCode, 1) << display << args.join(' ').toStdString();
            EXPECT_TRUE(r.err.startsWith("qorbin-usb: -fw names no file")) << r.err.toStdString();
        }
    }
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));
}

// Runs into one message box at the start and one at the close. Nobody can answer them here, so the
// run ends within the time limit only if both close by themselves.
TEST(UsageProcess, ShowForAnswersItsBoxesAsClosedAndEnds)
{
    // A start-up box (a bad option number) and a box at the close (the
    // settings file cannot be saved: it is a folder).
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A folder in place of the settings file makes saving fail for root too, where taking away
    // write permission would not.
    ASSERT_TRUE(QDir().mkpath(home.filePath("Qorbin_USB.ini")));
    // "-bx" is the baud rate option with "x" where its number belongs. The window closes after 200
    // ms.
    const ProgramRun r = runWithoutDisplay(home.path(), {"--show-for=200", "-bx"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The window's caption on standard output shows that it did open after the first box.
    EXPECT_TRUE(r.out.contains("caption: ")) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("'x' is not a valid integer value")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Error: The INI file could not be saved.")) << r.err.toStdString();
}

// What the command line asks and cannot do is said on the status bar and
// on standard error, never dropped without a word: a port that is not there,
// a file beside options (only -fw uploads one).
TEST(UsageProcess, APortThatIsNotThereAndAnIgnoredFileAreSaid)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The temporary folder holds no port 97. pkg.zip does not exist either, which does not matter:
    // without -fw it is not to be opened. -dev2 is an ordinary option among the others.
    const ProgramRun r = runWithoutDisplay(home.path(), {"--show-for=300", "-com97", "-dev2", "pkg.zip"}, true);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char *said : {"-com97: there is no port COM97; no port is selected.",
                             "pkg.zip: ignored; a file is uploaded with -fw<path>"}) {
        // On standard error each message carries the program's name in front.
        EXPECT_TRUE(r.err.contains(QByteArray("qorbin-usb: ") + said)) << r.err.toStdString();
        // Standard output gets what the window showed, so the same words there stand for the
        // status bar.
        EXPECT_TRUE(r.out.contains(said)) << r.out.toStdString();
    }
}

// A start option whose number is none: the window says so and opens; an
// automatic run, with a window or without a display, ends with 250 and
// says so. Never an abort.
TEST(UsageProcess, ABadStartOptionNumberIsSaidNeverAnAbort)
{
    // Each of the seven options is run three times: in a window that closes by itself, as an
    // automatic run without a display, and as one offscreen.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString firmware = home.filePath("ls_fwd_370.hex");
    {
        QFile f(firmware);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A lone Intel HEX end record, without any data. Its checksum holds: 01 + FF = 100 hex,
        // whose low byte is zero. The file has to exist, or the automatic runs would have a second
        // reason to fail, the missing file with 252.
        f.write(":00000001FF\n");
    }
    const struct {
        const char *option;
        // The message quotes what follows the option's letters, so a bare "-max" or "-dev" is
        // reported as an empty pair of quotes.
        const char *says;
    } cases[] = {
        {"-maxabc", "'abc' is not a valid integer value"}, {"-max", "'' is not a valid integer value"},
        {"-babc", "'abc' is not a valid integer value"},   {"-dev", "'' is not a valid integer value"},
        {"-datx", "'x' is not a valid integer value"},     {"-px", "'x' is not a valid integer value"},
        {"-sx", "'x' is not a valid integer value"},
    };
    for (const auto &c : cases) {
        const QString option = QString::fromLatin1(c.option);
        SCOPED_TRACE(c.option);
        const ProgramRun window = runWithoutDisplay(home.path(), {"--show-for=200", option}, true);
        // In a window the bad number is only reported; the same option ends an automatic run with
        // 250 below.
        EXPECT_EQ(window.exitCode, 0) << window.err.toStdString();
        EXPECT_TRUE(window.out.contains("caption: ")) << window.out.toStdString();
        EXPECT_TRUE(window.err.contains(c.says)) << window.err.toStdString();
        for (const bool offscreen : {false, true}) {
            SCOPED_TRACE(offscreen ? "automatic run in a window" : "automatic run without a display");
            const ProgramRun run = runWithoutDisplay(home.path(), {"-fw" + firmware, "-com5", option}, offscreen);
            EXPECT_EQ(run.exitCode, 250) << run.err.toStdString();
            EXPECT_TRUE(run.err.contains(c.says)) << run.err.toStdString();
        }
    }
}

namespace {
// One log path that must be refused. The test passes logPath to --log exactly as it stands in the
// table.
struct LogCase {
    const char *name;
    QString logPath;      // %H is the program folder
    const char *message;  // on standard error
    QString untouched;    // a file that must keep its bytes; empty: none
};
} // namespace

// Runs the program with log paths that would destroy something or cannot be written. Each must be
// refused with status 2, and the files at stake must keep their bytes. Paths that may be replaced
// follow at the end.
TEST(UsageProcess, TheLogNeverReplacesAFileItShouldNot)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    // Writes a file whole, replacing what was there. It returns nothing because ASSERT_ needs a
    // void function; the file is closed when f goes out of scope.
    auto put = [](const QString &path, const QByteArray &bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    put(h + "/Qorbin_USB.ini", "[PORT]\nPort=3\n");
    // Starts like a zip archive but is none. The runs below must end with 2 for the log path,
    // before the bad package could become the reason.
    put(h + "/pkg.zip", "PK\x03\x04 not really a package");
    put(h + "/notes.txt", "my notes\n");
    // The second row spells the settings file's path with "/./", so comparing the two paths as
    // plain text would miss it. In the fourth the log's name was forgotten and the next option
    // took its place. /dev/full can be opened but fails each write for lack of space, and
    // /proc/version cannot be written.
    const LogCase cases[] = {
        {"settings file", h + "/Qorbin_USB.ini", "is the settings file", h + "/Qorbin_USB.ini"},
        {"settings file by another path", h + "/./Qorbin_USB.ini", "is the settings file", h + "/Qorbin_USB.ini"},
        {"the package", h + "/pkg.zip", "is the file to upload", h + "/pkg.zip"},
        {"an option", "-com160", "not the option -com160", QString()},
        {"a file that is no log", h + "/notes.txt", "no log of this program", h + "/notes.txt"},
        {"a folder", h, "is a folder", QString()},
        {"a full device", "/dev/full", "No space left on device", QString()},
        {"a file that takes nothing", "/proc/version", "cannot write the log /proc/version", QString()},
    };
    for (const LogCase &c : cases) {
        // Read before the two runs and compared after both, so a change by either one shows.
        QByteArray before;
        if (!c.untouched.isEmpty()) {
            QFile f(c.untouched);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }
        // The same log path with an automatic upload and with a package listing: both ways into
        // the program have to refuse it.
        for (const QStringList &args : {QStringList{"--log", c.logPath, "-fw" + h + "/pkg.zip", "-com160"},
                                        QStringList{"--log", c.logPath, "--list-package", h + "/pkg.zip"}}) {
            const ProgramRun r = runWithoutDisplay(h, args);
            EXPECT_EQ(r.exitCode, 2) << c.name << ": " << r.err.toStdString();
            EXPECT_TRUE(r.err.contains(c.message)) << c.name << ": " << r.err.toStdString();
        }
        if (!c.untouched.isEmpty()) {
            QFile f(c.untouched);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before) << c.name;
        }
    }

    // An empty file and a log of an earlier run are replaced.
    for (const QByteArray &earlier : {QByteArray(), QByteArray("# qorbin-usb diagnostics log\nold lines\n")}) {
        // The heading line marks a log of this program, as opposed to notes.txt above, which was
        // refused. The empty file has no content to lose.
        put(h + "/run.log", earlier);
        const ProgramRun r = runWithoutDisplay(h, {"--log", h + "/run.log", "--list-ports"});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        QFile f(h + "/run.log");
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The heading must come first in the new log, whichever of the two files stood there
        // before.
        EXPECT_TRUE(f.readAll().startsWith("# qorbin-usb diagnostics log\n"));
    }
}

// Each path ends with 252, but the message has to tell the cases apart: a folder, a device, a
// missing file and a path that cannot be followed.
TEST(UsageProcess, AnFwPathThatIsNoFileSaysWhatItIs)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    // A folder with the ending of a package, so the name alone cannot decide what it is.
    ASSERT_TRUE(QDir().mkpath(h + "/folder.zip"));
    ASSERT_TRUE(QDir().mkpath(h + "/closed"));
    {
        QFile f(h + "/closed/pkg.zip");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case {
        QString path;
        QString said;
    };
    QList<Case> cases = {{h + "/folder.zip", h + "/folder.zip is a folder, not a file"},
                         {"/dev/zero", "/dev/zero is a device, not a file"},
                         {h + "/none.zip", h + "/none.zip does not exist"},
                         {h + "/closed/pkg.zip/x.zip", "a part of its path is a file, not a folder"}};
    // Root searches any folder; others are stopped by one without x.
    const bool root = geteuid() == 0;
    // The effective user counts here, since that is what the system checks when a folder is
    // searched. For root the case is left out, because the file would be reached.
    if (!root) {
        // Without the execute right a folder cannot be passed through, although the file in it
        // exists. The message must not call the file missing.
        QFile::setPermissions(h + "/closed", QFile::ReadOwner | QFile::WriteOwner);
        cases.append({h + "/closed/pkg.zip", h + "/closed/pkg.zip cannot be reached: a folder on its way may not be searched"});
    }
    for (const Case &c : cases) {
        const ProgramRun r = runWithoutDisplay(h, {"-fw" + c.path});
        EXPECT_EQ(r.exitCode, 252) << c.path.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.said.toUtf8()))
            << c.path.toStdString() << ": " << r.err.toStdString();
    }
    // Gives the right back so that the temporary folder can be removed with its content. The loop
    // above uses EXPECT_ and not ASSERT_, so a failed case still gets here.
    if (!root)
        QFile::setPermissions(h + "/closed", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Every option main() takes and every exit status is in the usage text and
// in the man page and in docs/usage.md, which gives -com the range the usage
// text gives.
TEST(UsageProcess, UsageAndManPageListEveryOptionAndExitStatus)
{
    // Takes the usage text from the program itself and the other two texts from the source folder,
    // then looks for the same options and numbers in each.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const ProgramRun help = runWithoutDisplay(home.path(), {QStringLiteral("-h")});
    const QString usage = QString::fromLocal8Bit(help.out);
    // The template in the source folder is read, so the man page need not be built or installed.
    QFile man(QString::fromStdString(TestSourcePath("packaging/man/qorbin-usb.1.in")));
    ASSERT_TRUE(man.open(QIODevice::ReadOnly));
    // Man page source writes a hyphen as "\-". After the exchange "\-\-json" reads "--json" and
    // can be searched for like the rest.
    const QString manText = QString::fromUtf8(man.readAll()).replace(QLatin1String("\\-"), QLatin1String("-"));
    QFile readme(QString::fromStdString(TestSourcePath("docs/usage.md")));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QString readmeText = QString::fromUtf8(readme.readAll());

    for (const char *option : {"-dev", "-com", "-b", "-dat", "-p", "-s", "-max", "-fw", "-h", "--help", "--version",
                               "--identify", "--list-package", "--list-ports", "--json", "--quiet", "--log",
                               "--progress-fd", "--force", "--verify-versions", "--show-for"}) {
        EXPECT_TRUE(usage.contains(QLatin1String(option))) << option << " missing in the usage text";
        EXPECT_TRUE(manText.contains(QLatin1String(option))) << option << " missing in the man page";
        // The backtick in front asks for the option at the start of a code span, so a mention in
        // running text does not count.
        EXPECT_TRUE(readmeText.contains(QLatin1Char('`') + QLatin1String(option))) << option << " missing in docs/usage.md";
    }
    for (int status : {0, 255, 254, 253, 252, 251, 250, 249, 248}) {
        // The usage text sets the number right-aligned in three places: 0 is looked for as four
        // spaces, "0 (" and 250 as two spaces, "250 (". The man page has no such padding.
        EXPECT_TRUE(usage.contains(QStringLiteral("  %1 (").arg(status, 3))) << status << " missing in the usage text";
        EXPECT_TRUE(manText.contains(QStringLiteral("%1 (").arg(status))) << status << " missing in the man page";
    }
    // Both lines spell out the range 0..256, so a change to the allowed port numbers has to be
    // made in each text and here.
    EXPECT_TRUE(usage.contains(QLatin1String("-com (COM_PORT_NUMB)        0..256")));
    EXPECT_TRUE(readmeText.contains(QLatin1String("| `-com<n>` | 0..256 |")));
}

// --list-ports for scripts: the table with a link's target escaped, or one
// JSON object with the same facts.
TEST(UsageProcess, ListPortsAsTableAndAsJson)
{
    // Puts one known port into the program's folder and looks for it in both forms of the listing.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString h = home.path();
    // A link named COMn in this folder counts as a port, which gives the test one without any
    // hardware.
    ASSERT_TRUE(QDir().mkpath(h + "/ports"));
    // The tab in the target's name would look like a column border if the table printed it as it
    // is.
    const QString target = h + "/tty\tsim";
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.close();
    // The target comes first and the name of the link second.
    ASSERT_TRUE(QFile::link(target, h + "/ports/COM200"));

    const ProgramRun table = runWithoutDisplay(h, {"--list-ports"});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    EXPECT_TRUE(table.out.startsWith("port\tdevice\tusb-id\tdescription\n")) << table.out.toStdString();
    // Four columns: the port, its device, an empty USB ID between two tabs, and the description.
    // In the last one the tab appears as a backslash and a "t", so the row keeps its three
    // separators.
    const QByteArray row = "COM200\t" + (h + "/ports/COM200").toLocal8Bit() + "\t\tlink to " +
                           (h + "/tty\\tsim").toLocal8Bit() + "\n";
    // contains() and not an exact comparison, because the machine may have ports of its own.
    EXPECT_TRUE(table.out.contains(row)) << table.out.toStdString();

    const ProgramRun json = runWithoutDisplay(h, {"--list-ports", "--json"});
    EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json.out, &error).object();
    // Checked before the search, so that broken JSON is reported as such and not as a missing
    // port.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    bool found = false;
    for (const QJsonValue &v : o.value(QStringLiteral("ports")).toArray()) {
        const QJsonObject p = v.toObject();
        if (p.value(QStringLiteral("port")).toString() != QLatin1String("COM200"))
            continue;
        found = true;
        EXPECT_EQ(p.value(QStringLiteral("device")).toString(), h + "/ports/COM200");
        // Here the target is compared with its real tab: JSON has its own escape for it, which the
        // parser has already undone.
        EXPECT_EQ(p.value(QStringLiteral("description")).toString(), QStringLiteral("link to ") + target);
        // Only the presence of the key is asked for. A link has no USB ID, as the empty column in
        // the table shows.
        EXPECT_TRUE(p.contains(QStringLiteral("usbId")));
    }
    // Without this the loop would pass when COM200 is not listed at all.
    EXPECT_TRUE(found) << json.out.toStdString();
}

// --progress-fd takes only a descriptor it can write to without breaking
// what standard output carries; each refusal says why, before any run.
TEST(UsageProcess, AProgressFdThatCannotTakeTheLinesIsRefused)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Never created. Status 2 instead of 252 shows that the descriptor is checked before the file
    // is looked for.
    const QString package = home.filePath("pkg.zip");
    // The first two rows differ only in the order of the options, so the clash with --json must be
    // found whichever comes first. Descriptor 0 is the reading end of the pipe QProcess gives the
    // program as standard input, and 97 is one that nobody opened.
    const struct {
        QStringList args;
        const char *message;
    } cases[] = {
        {{"--progress-fd", "1", "--json"}, "is standard output, which --json keeps"},
        {{"--json", "--progress-fd", "1"}, "is standard output, which --json keeps"},
        {{"--progress-fd", "0"}, "file descriptor 0 is open for reading only"},
        {{"--progress-fd", "97"}, "97 is no open file descriptor"},
        {{"--progress-fd", "x"}, "--progress-fd wants the number of an open file descriptor"},
    };
    for (const auto &c : cases) {
        const ProgramRun r = runWithoutDisplay(home.path(), c.args + QStringList{"-fw" + package, "-com160"});
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        // Holds for the --json rows too: the refusal goes to standard error alone, and no JSON
        // object is begun.
        EXPECT_EQ(r.out, QByteArray());
    }
    // A refused command line must not leave a settings file behind.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("Qorbin_USB.ini"))));
}

// A display that is named but not there (the variable of a closed session)
// is no display: both programs end with their own status, never an abort.
TEST(UsageProcess, AnUnreachableDisplayIsNoDisplay)
{
    // The socket file of an X server with the number 99. If it exists, the display named below
    // could be reached and the test would prove nothing.
    if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X99")))
        GTEST_SKIP() << "an X server listens as :99 here";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Without a package the interactive start is refused with 1. An automatic run goes on to its
    // own error, the missing file, and the station program reports its package with 2.
    const struct {
        const char *program;
        QStringList args;
        int exitCode;
        const char *message;
    } cases[] = {
        {"qorbin-usb", {"-fw" + home.filePath("none.zip")}, 252, "does not exist"},
        {"qorbin-usb", {}, 1, "qorbin-usb: no display"},
        {"qorbin-station", {home.filePath("none.zip"), "--ports", "COM160"}, 2, "qorbin-station: the package"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program + (" " + c.args.join(' ').toStdString()));
        // Started here and not through runWithoutDisplay(), which removes DISPLAY and knows only
        // one of the two programs.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
        // Wayland or a preset Qt platform would offer another way to a display, and the
        // unreachable one might never be tried.
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(TestProgramPath(c.program)), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QByteArray err = p.readAllStandardError();
        // An abort inside the program counts as a crash and not as a normal exit, so it fails here
        // even before the status is compared.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p.exitCode(), c.exitCode) << err.toStdString();
        EXPECT_TRUE(err.contains(c.message)) << err.toStdString();
    }
}
