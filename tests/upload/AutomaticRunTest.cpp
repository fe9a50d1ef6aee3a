// Automatic runs (qorbin-usb -fw) as processes against the simulated
// device: each ends by itself with the exit code of its outcome, and never
// writes the settings file.
#include "../packages/ZipMaker.h"
#include "BoardImage.h"
#include "TestPaths.h"

#include "Simulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kCom = 6;
const QByteArray kIni = "[PORT]\nPort=6\n; a comment the run must keep\n[DEVICE]\nDeviceType=Lab Standard 2x20\n";

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

struct RunResult {
    int exitCode = -1000;
    QByteArray err;
    QByteArray out;
    // A Qt GUI platform plugin was mapped while the run reported.
    bool platformLoaded = false;
};

// Without a display the run needs no GUI platform; with one (here Qt's
// offscreen platform, as a test's display) it shows the window.
enum class Display { None, Offscreen };

class AutomaticRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        QFile ini(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(kIni);
    }

    void startDevice(const devsim::Faults &faults = {}, devsim::Options o = {})
    {
        sim.reset();
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        o.faults = faults;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
    }

    // A package of files for the running device: a user interface it
    // unpacks and an archive whose files go one by one.
    QString devicePackage()
    {
        const QString gui = home.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{"main.bmp", pattern(6000, 1)}, {"texts.txt", pattern(900, 2)}}));
        const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
        EXPECT_TRUE(MakeZip(fwx, {{"ls_notes.txt", pattern(3000, 3)}}));
        QFile g(gui), x(fwx);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
        const QString package = home.filePath(QStringLiteral("ls_fw_510.zip"));
        EXPECT_TRUE(MakeZip(package, {{"ls_gui_50904slk.zip", g.readAll()}, {"ls_fwx_509.zip", x.readAll()}}));
        return package;
    }

    // Settings for the board flows: the model of the port, short delays.
    void writeFlowSettings()
    {
        QFile ini(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[PORT]\nPort=6\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterDigital=200\n"
                  "DelayAfterAnalog=200\n[COMNEW]\nDevice6=2\nBaudRate6=57600\nDatabits6=4\nParity6=0\nStopBit6=0\n");
    }

    QString writeImage(const QString &name, const std::vector<uint8_t> &image)
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(flowtest::IntelHex(image));
        return path;
    }

    bool flashHolds(devsim::Board board, const std::vector<uint8_t> &image) const
    {
        const std::vector<uint8_t> flash = sim->flash(board);
        const std::vector<uint8_t> expected = flowtest::Patched(image);
        return flash.size() >= expected.size() && std::equal(expected.begin(), expected.end(), flash.begin());
    }

    // onErr sees standard error as it grows (the device's hands).
    RunResult run(const QStringList &args, int boundMs = 120000,
                  const std::function<void(const QByteArray &)> &onErr = {}, Display display = Display::None)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (display == Display::Offscreen)
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        if (childSetup)
            p.setChildProcessModifier(childSetup);
        RunResult r;
        QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
            r.err += p.readAllStandardError();
            QFile maps(QStringLiteral("/proc/%1/maps").arg(p.processId()));
            if (maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/platforms/libq"))
                r.platformLoaded = true;
            if (onErr)
                onErr(r.err);
        });
        p.start(QString::fromStdString(TestProgramPath("qorbin-usb")), args);
        runPid = p.waitForStarted() ? p.processId() : 0;
        if (!p.waitForFinished(boundMs)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the run did not end by itself within " << boundMs << " ms";
            return r;
        }
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
        r.err += p.readAllStandardError();
        r.out = p.readAllStandardOutput();
        return r;
    }

    QByteArray settingsFile() const
    {
        QFile f(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    std::unique_ptr<devsim::Simulator> sim;
    std::atomic<qint64> runPid{0}; // the run in progress
    std::function<void()> childSetup; // runs in the child before the program starts
};

} // namespace

// The same run with and without a display: without one no GUI platform is
// loaded at all; with one the window shows, and both end alike.
TEST_F(AutomaticRunTest, APackageOfDeviceFilesEndsWithZeroAndTheFilesOnTheDevice)
{
    for (const Display display : {Display::None, Display::Offscreen}) {
        SCOPED_TRACE(display == Display::None ? "no display" : "offscreen display");
        startDevice();
        const QString log = home.filePath(QStringLiteral("trace.log"));
        QFile::remove(log);
        const RunResult r = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom),
                                 QStringLiteral("--json"), QStringLiteral("--log"), log},
                                120000, {}, display);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.platformLoaded, display == Display::Offscreen);
        // The closing beep is no stray byte in what a watching program keeps.
        EXPECT_FALSE(r.err.contains('\a')) << r.err.toStdString();

        // What it did, on standard error; the summary alone on standard output.
        for (const char *expected : {"qorbin-usb: ls_gui_50904slk.zip (", "qorbin-usb: ls_gui_50904slk.zip done after",
                                     "qorbin-usb: ls_fwx_509.zip done after", "  ls_fwx_509.zip  100%",
                                     "qorbin-usb: exit status 0 (code 0): the upload ran to its end"})
            EXPECT_TRUE(r.err.contains(expected)) << expected << "\n" << r.err.toStdString();
        QJsonParseError error;
        const QJsonObject summary = QJsonDocument::fromJson(r.out, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        EXPECT_EQ(summary.value(QStringLiteral("exitCode")).toInt(-1), 0);
        QStringList outcomes;
        for (const QJsonValue &item : summary.value(QStringLiteral("items")).toArray())
            outcomes << item.toObject().value(QStringLiteral("file")).toString() + QLatin1Char('=') +
                            item.toObject().value(QStringLiteral("outcome")).toString();
        EXPECT_EQ(outcomes.size(), 3) << outcomes.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(outcomes.contains(QStringLiteral("date and time=done"))) << outcomes.join(QLatin1Char(' ')).toStdString();
        for (const QString &o : outcomes)
            EXPECT_TRUE(o.endsWith(QLatin1String("=done"))) << o.toStdString();

        // The support engineer's trace: the commands and the device's reports.
        QFile trace(log);
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QByteArray lines = trace.readAll();
        for (const char *expected : {"port   tx SYST:FILE:UNZ SLK\\\\\\r\\n", "port   rx unz\\r\\n", "job    step: awaiting unpack",
                                     "job    step: closing identification"})
            EXPECT_TRUE(lines.contains(expected)) << expected << "\n" << lines.toStdString();

        QFile notes(QString::fromStdString(sim->storageFolder()) + QStringLiteral("/ls_notes.txt"));
        ASSERT_TRUE(notes.open(QIODevice::ReadOnly));
        EXPECT_EQ(notes.readAll(), pattern(3000, 3));
        QFile bmp(QString::fromStdString(sim->storageFolder()) + QStringLiteral("/SLK/main.bmp"));
        ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
        EXPECT_EQ(bmp.readAll(), pattern(6000, 1));
        EXPECT_EQ(settingsFile(), kIni);
    }
}

TEST_F(AutomaticRunTest, FailuresEndWithTheirCodes)
{
    const struct {
        const char *what;
        const char *fault;
        int exitCode;
        const char *message;
    } cases[] = {
        {"a block lost beyond the retries", "ymodem-drop=2,5", 254, "An error occured during communication with device."},
        {"a block corrupted beyond the retries", "ymodem-corrupt=1,5", 254,
         "An error occured during communication with device."},
        {"an unpack error line", "unzip-error=bad", 254, "Error on LS side, please start the upload again.\nbad"},
        {"a device silent while unpacking", "unzip-silent", 254, "Error on LS side, please start the upload again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Faults faults;
        ASSERT_TRUE(devsim::parseFault(c.fault, faults));
        startDevice(faults);
        const RunResult r = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom)});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        EXPECT_EQ(settingsFile(), kIni);
    }
}

// What the device says (its serial number, an unpack error line) reaches
// the terminal with its control bytes written out, never raw.
TEST_F(AutomaticRunTest, DeviceTextsReachTheTerminalEscaped)
{
    devsim::Options o;
    o.texts.serial = "LS\x1b[2J0001";
    devsim::Faults faults;
    ASSERT_TRUE(devsim::parseFault("unzip-error=bad\x1b]0;owned\x07", faults));
    startDevice(faults, o);
    const struct {
        const char *what;
        QStringList args;
        int exitCode;
        const char *said;
    } cases[] = {
        {"--identify", {QStringLiteral("--identify"), QStringLiteral("-com%1").arg(kCom)}, 0, "SN: LS\\x1B[2J0001\n"},
        {"an unpack error line", {QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom)}, 254,
         "Error on LS side, please start the upload again.\nbad\\x1B]0;owned\\x07"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = run(c.args, 60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(c.said)) << r.out.toStdString() << r.err.toStdString();
        EXPECT_FALSE(r.out.contains('\x1b')) << r.out.toStdString();
        EXPECT_FALSE(r.err.contains('\x1b')) << r.err.toStdString();
    }
}

TEST_F(AutomaticRunTest, RetriesWithinTheLimitStillSucceed)
{
    devsim::Faults faults;
    ASSERT_TRUE(devsim::parseFault("ymodem-corrupt=2", faults));
    startDevice(faults);
    const RunResult r = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
}

TEST_F(AutomaticRunTest, InputThatCannotBeUsedEndsWith250)
{
    const QString broken = home.filePath(QStringLiteral("ls_fw_510.zip"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04 this is not an archive");
    f.close();
    startDevice();
    const RunResult load =
        run({QStringLiteral("-fw") + broken, QStringLiteral("-com%1").arg(kCom), QStringLiteral("--quiet")}, 60000);
    EXPECT_EQ(load.exitCode, 250) << load.err.toStdString();
    EXPECT_TRUE(load.err.contains("Unable to Extract archive")) << load.err.toStdString();
    EXPECT_FALSE(load.err.contains("exit status")) << "--quiet keeps only the failure's text";

    const RunResult option = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom),
                            QStringLiteral("-devx")},
                           60000);
    EXPECT_EQ(option.exitCode, 250) << option.err.toStdString();
    EXPECT_TRUE(option.err.contains("is not a valid integer value")) << option.err.toStdString();

    // The positional form naming a port that is not there: the same ending
    // with and without a window, and no box waits for anybody.
    for (const Display display : {Display::None, Display::Offscreen}) {
        const RunResult port = run({QStringLiteral("COM77"), QStringLiteral("57600"), QStringLiteral("4"),
                                    QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("ls"),
                                    QStringLiteral("-fw") + devicePackage()},
                                   60000, {}, display);
        EXPECT_EQ(port.exitCode, 250) << port.err.toStdString();
        EXPECT_TRUE(port.err.contains("com77 port not found.")) << port.err.toStdString();
    }
    EXPECT_EQ(settingsFile(), kIni);
}

TEST_F(AutomaticRunTest, DigitalFirmwareEndsWithZeroAndTheNewFirmwareRunning)
{
    writeFlowSettings();
    startDevice();
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 1);
    const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                             QStringLiteral("-com%1").arg(kCom)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    devsim::DeviceTexts now;
    sim->currentTexts(&now);
    EXPECT_EQ(now.version, "3.70");
}

// --backup DIR: the digital board's flash is read out into DIR before it is
// erased, named by model, serial number, board and time; the run says where
// and with which SHA-256, and programs as before. Under code read protection
// it programs as before and says that there is no backup. --json gives the
// backup's file and SHA-256, or none with the reason.
TEST_F(AutomaticRunTest, BackupBeforeFlashAndWithoutOneUnderCodeReadProtection)
{
    writeFlowSettings();
    for (const bool protectedChip : {false, true}) {
        SCOPED_TRACE(protectedChip ? "code read protection" : "readable");
        devsim::Faults faults;
        faults.codeReadProtection = protectedChip;
        startDevice(faults);
        const std::vector<uint8_t> old = flowtest::BoardImage(9000, 30);
        sim->setFlash(devsim::Board::Digital, old);
        const QString folder = home.filePath(QStringLiteral("backups-%1").arg(protectedChip));
        const std::vector<uint8_t> image = flowtest::BoardImage(6000, 31);
        const RunResult r =
            run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                 QStringLiteral("-com%1").arg(kCom), QStringLiteral("--backup"), folder, QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.hex")}, QDir::Files);
        const QJsonArray backups = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("backup")).toArray();
        ASSERT_EQ(backups.size(), 1) << r.out.toStdString();
        const QJsonObject told = backups[0].toObject();
        EXPECT_EQ(told.value(QStringLiteral("board")).toString(), QStringLiteral("digital"));
        if (protectedChip) {
            EXPECT_TRUE(told.value(QStringLiteral("file")).isNull() && told.value(QStringLiteral("sha256")).isNull());
            EXPECT_TRUE(
                told.value(QStringLiteral("reason")).toString().contains(QLatin1String("code read protection")));
            EXPECT_TRUE(files.isEmpty());
            EXPECT_TRUE(r.err.contains("No backup of the flash: no backup: the boot loader refuses to read the flash "
                                       "out (code read protection)"))
                << r.err.toStdString();
            continue;
        }
        ASSERT_EQ(files.size(), 1);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Lab_Standard_2x20_[A-Za-z0-9._-]+_digital_\\d{8}-\\d{6}\\.hex$"))
                        .match(files[0])
                        .hasMatch())
            << files[0].toStdString();
        QFile backup(QDir(folder).filePath(files[0]));
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        const QByteArray sha = QCryptographicHash::hash(backup.readAll(), QCryptographicHash::Sha256).toHex();
        EXPECT_TRUE(r.err.contains("Backup of the flash: " + backup.fileName().toUtf8() + " (sha256 " + sha + ")"))
            << r.err.toStdString();
        EXPECT_EQ(QFileInfo(told.value(QStringLiteral("file")).toString()), QFileInfo(backup));
        EXPECT_EQ(told.value(QStringLiteral("sha256")).toString().toLatin1(), sha);
    }
}

// After the upload the device's versions are checked against the one the
// image's name carries: a mismatch is said, and fails the run only with
// --verify-versions. The simulator reports the version an image is stamped
// with ("$VER: 3.80"), else 3.70.
TEST_F(AutomaticRunTest, TheVersionsAfterTheUploadAreCheckedAgainstTheImagesName)
{
    const struct {
        const char *stamp; // in the image; nullptr: none
        bool verify;
        int exitCode;
        bool match;
    } cases[] = {
        {nullptr, false, 0, false},
        {nullptr, true, 248, false},
        {"$VER: 3.80", true, 0, true},
    };
    writeFlowSettings();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.stamp ? c.stamp : "no stamp") + (c.verify ? ", --verify-versions" : ""));
        startDevice();
        std::vector<uint8_t> image = flowtest::BoardImage(6000, 1);
        if (c.stamp)
            std::copy(c.stamp, c.stamp + std::strlen(c.stamp) + 1, image.begin() + 64);
        QStringList args{QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_380.hex"), image),
                         QStringLiteral("-com%1").arg(kCom), QStringLiteral("--json")};
        if (c.verify)
            args << QStringLiteral("--verify-versions");
        const RunResult r = run(args, 60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        const QJsonObject expected =
            QJsonDocument::fromJson(r.out).object().value(QStringLiteral("expected")).toObject();
        EXPECT_EQ(expected.value(QStringLiteral("fw")).toString(), QStringLiteral("3.80")) << r.out.toStdString();
        EXPECT_EQ(expected.value(QStringLiteral("match")).toBool(), c.match) << r.out.toStdString();
        const QByteArray said = "The device reports firmware 3.70, but ls_fwd_380.hex carries 3.80.";
        EXPECT_EQ(r.err.contains(said), !c.match) << r.err.toStdString();
        // The steps in the status bar's words; a programming's further
        // sectors only on the status bar.
        EXPECT_TRUE(r.err.contains("qorbin-usb: programming the digital board, sector 1 of 2\n")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("sector 2 of 2")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("qorbin-usb: asking the device which versions it runs now\n")) << r.err.toStdString();
    }
}

// A watcher that never reads its progress pipe: the run goes on, and ends
// by itself with the image programmed.
TEST_F(AutomaticRunTest, AProgressPipeNobodyReadsNeverStallsTheRun)
{
    writeFlowSettings();
    startDevice();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096); // full after a few lines
    const int writeEnd = fds[1];
    childSetup = [writeEnd] { ::dup2(writeEnd, 3); };
    const std::vector<uint8_t> image = flowtest::BoardImage(20000, 7);
    const QString log = home.filePath(QStringLiteral("pipe.log"));
    const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                             QStringLiteral("-com%1").arg(kCom), QStringLiteral("--progress-fd"), QStringLiteral("3"),
                             QStringLiteral("--log"), log},
                            60000);
    childSetup = nullptr;
    ::close(fds[1]);
    QByteArray unread;
    char buf[4096];
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        unread.append(buf, n);
    ::close(fds[0]);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    // Whole lines only, and the log says once that lines were dropped.
    EXPECT_TRUE(unread.startsWith("{\"event\":") && unread.endsWith("}\n")) << unread.toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().count("lines it has no room for are dropped"), 1);
}

// A format archive sorts before the images and goes to the device as files;
// the image after it still goes through the boot loader, not as a file.
TEST_F(AutomaticRunTest, AnImageAfterAFileItemIsProgrammedNotSentAsAFile)
{
    writeFlowSettings();
    startDevice();
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 4);
    const QString inner = home.filePath(QStringLiteral("inner.zip"));
    ASSERT_TRUE(MakeZip(inner, {{QStringLiteral("ls_fmt.cfg"), pattern(500, 7)}}));
    QFile innerFile(inner);
    ASSERT_TRUE(innerFile.open(QIODevice::ReadOnly));
    const QString package = home.filePath(QStringLiteral("ls_fw_520.zip"));
    ASSERT_TRUE(MakeZip(package, {{QStringLiteral("ls_fmt.zip"), innerFile.readAll()},
                                  {QStringLiteral("ls_fwd_370.hex"), flowtest::IntelHex(image)}}));
    const RunResult r = run({QStringLiteral("-fw") + package, QStringLiteral("-com%1").arg(kCom)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    devsim::DeviceTexts now;
    sim->currentTexts(&now);
    EXPECT_EQ(now.version, "3.70");
    QStringList stored;
    for (QDirIterator it(QString::fromStdString(sim->storageFolder()), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        stored << QFileInfo(it.next()).fileName();
    EXPECT_TRUE(stored.contains(QStringLiteral("ls_fmt.zip"))) << stored.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(stored.contains(QStringLiteral("ls_fwd_370.hex"))) << stored.join(QLatin1Char(' ')).toStdString();
}

TEST_F(AutomaticRunTest, WithoutADisplayTheRestartByHandIsProbedForAndEndsWithZero)
{
    writeFlowSettings();
    devsim::Options o;
    o.texts.version = "3.52"; // this firmware is restarted by hand
    devsim::Faults f;
    f.ignoreBootCommand = true;
    startDevice(f, o);
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 2);
    bool pressed = false;
    const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                             QStringLiteral("-com%1").arg(kCom)},
                            120000, [&](const QByteArray &err) {
                                if (!pressed && err.contains("RESTART THE DEVICE:\n1. press and hold red key")) {
                                    pressed = true;
                                    sim->pressBootKeys(); // the simulator's control channel
                                }
                            });
    EXPECT_TRUE(pressed) << r.err.toStdString();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
}

TEST_F(AutomaticRunTest, BoardFlowFailuresEndWithTheirCodesAndSayWhy)
{
    writeFlowSettings();
    const struct {
        const char *what;
        const char *member;
        const char *fault;
        int exitCode;
        const char *message;
    } cases[] = {
        {"an analog run the boot loader refuses", "ls_fwa_250.hex", "refuse-compare", 251,
         "Analog firmware was not uploaded: copy or compare refused (10 COMPARE_ERROR)"},
        // At once, with the programmer's reason: no probe of a boot loader
        // that will not synchronise again.
        {"a digital run the boot loader refuses", "ls_fwd_370.hex", "refuse-compare", 251,
         "Digital firmware was not uploaded: copy or compare refused (10 COMPARE_ERROR): Wrong answer on "
         "Compare-Command: compare failed at 0x"},
        {"the port vanishes while the programmer writes", "ls_fwd_370.hex", "vanish-after=4000", 251,
         "COM6 has gone"},
        {"the port vanishes while the boot loader is probed", "ls_fwd_370.hex", "silent", 254, "COM6 has gone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        devsim::Faults faults;
        ASSERT_TRUE(devsim::parseFault(c.fault, faults));
        if (faults.silent)
            faults.vanishAfterBytes = 30; // the version query, then a few probes
        startDevice(faults);
        const RunResult r = run({QStringLiteral("-fw") + writeImage(QString::fromLatin1(c.member),
                                                                    flowtest::BoardImage(20000, 3)),
                                 QStringLiteral("-com%1").arg(kCom)},
                                60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
        // The user learns what the device is now, and how to get it back.
        EXPECT_EQ(r.err.contains("left in its boot loader: Start with the same package recovers it"),
                  QByteArray(c.member).startsWith("ls_fwd") && !faults.silent && faults.vanishAfterBytes < 0)
            << r.err.toStdString();
    }
}

// A device that waits in its boot loader (restarted with its keys held, or
// left there with an erased flash) is programmed directly by the same package.
TEST_F(AutomaticRunTest, ADeviceInItsBootLoaderIsProgrammedDirectlyByThePackage)
{
    writeFlowSettings();
    sim.reset();
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.bootDelayMs = 50;
    o.startInBootLoader = true;
    sim = std::make_unique<devsim::Simulator>(o);
    ASSERT_TRUE(sim->start());
    sim->linkAsCom(kCom, home.path().toStdString());
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 5);
    const QString log = home.filePath(QStringLiteral("run.log"));
    const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                             QStringLiteral("-com%1").arg(kCom), QStringLiteral("--log=") + log},
                            60000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("The device is in its boot loader: the image is programmed directly."))
        << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
    devsim::DeviceTexts now;
    sim->currentTexts(&now);
    EXPECT_EQ(now.version, "3.70");
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("into the boot loader: already in the boot loader"));
}

// A run the boot loader refused leaves it listening to commands: the next
// run with the same package goes on with it and programs the image. A boot
// loader cannot say its model: where the port has none of its own in the
// settings, the refused run names the -dev<n> to pass, a run without it is
// refused saying how to name the model, and with it the image is programmed.
TEST_F(AutomaticRunTest, AfterARefusedRunTheSamePackageProgramsTheDeviceLeftInItsBootLoader)
{
    for (const bool portHasModel : {true, false}) {
        SCOPED_TRACE(portHasModel ? "the port's model in the settings" : "no model for the port");
        writeFlowSettings();
        if (!portHasModel) {
            QFile ini(home.filePath(QStringLiteral("Qorbin_USB.ini")));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[PORT]\nPort=6\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterDigital=200\n");
        }
        devsim::Faults faults;
        ASSERT_TRUE(devsim::parseFault("refuse-compare", faults));
        startDevice(faults);
        const std::vector<uint8_t> image = flowtest::BoardImage(20000, 6);
        QStringList args = {QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fwd_370.hex"), image),
                            QStringLiteral("-com%1").arg(kCom)};
        const RunResult refused = run(args, 60000);
        ASSERT_EQ(refused.exitCode, 251) << refused.err.toStdString();
        EXPECT_TRUE(refused.err.contains("the same command with -dev2 (the Lab Standard 2x20)"))
            << refused.err.toStdString();
        sim->setFaults({});
        if (!portHasModel) {
            const RunResult unnamed = run(args, 60000);
            EXPECT_EQ(unnamed.exitCode, 250) << unnamed.err.toStdString();
            EXPECT_TRUE(unnamed.err.contains("-devN (0 Field Service Unit")) << unnamed.err.toStdString();
            args << QStringLiteral("-dev2");
        }
        const RunResult again = run(args, 60000);
        EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
        EXPECT_TRUE(flashHolds(devsim::Board::Digital, image));
        devsim::DeviceTexts now;
        sim->currentTexts(&now);
        EXPECT_EQ(now.version, "3.70");
    }
}

// Without a display nobody formats the card with the device's keys: only the
// format image's own answer to SYST:FILE:FORM counts.
TEST_F(AutomaticRunTest, AHeadlessFormatThroughTheBootLoaderEndsZeroOnlyWhenTheFirmwareFormatted)
{
    writeFlowSettings();
    const struct {
        const char *what;
        bool refuseFormat;
        int exitCode;
        int formats;
    } cases[] = {
        {"the format image formats the card", false, 0, 1},
        {"the format image does not know the command", true, 251, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sim.reset();
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        o.blankFlash = true; // only the boot loader answers
        o.faults.refuseFormat = c.refuseFormat;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.path().toStdString());
        const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("ls_fmt_100.hex"),
                                                                    flowtest::BoardImage(4096, 4)),
                                 QStringLiteral("-com%1").arg(kCom)},
                                60000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_EQ(sim->formatCount(), c.formats);
        QStringList commands;
        for (const std::string &line : sim->commandLog())
            commands << QString::fromStdString(line);
        // Asked first as a running firmware, then as the format image; one
        // that refuses at once is asked about once a second (7.5 s), not
        // again as soon as it answers.
        EXPECT_GE(commands.count(QStringLiteral("SYST:FILE:FORM")), 1) << commands.join('|').toStdString();
        EXPECT_LE(commands.count(QStringLiteral("SYST:FILE:FORM")), 12) << commands.join('|').toStdString();
        EXPECT_TRUE(commands.join('|').contains(QStringLiteral("isp2468"))) << commands.join('|').toStdString();
        if (c.exitCode != 0) {
            EXPECT_TRUE(r.err.contains("The storage card was not formatted: the device needs its keys."))
                << r.err.toStdString();
        }
    }
}

// Stop (a signal) while the analog firmware starts after it was programmed:
// the item has finished and stays done; the run ends as cancelled, and what
// the device told before the upload is not passed off as what it runs now.
TEST_F(AutomaticRunTest, AStopAfterAnItemFinishedLeavesItDone)
{
    QFile ini(home.filePath(QStringLiteral("Qorbin_USB.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[PORT]\nPort=6\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterAnalog=8000\n"
              "[COMNEW]\nDevice6=2\nBaudRate6=57600\nDatabits6=4\nParity6=0\nStopBit6=0\n");
    ini.close();
    startDevice();
    const QString image = writeImage(QStringLiteral("ls_fwa_250.hex"), flowtest::BoardImage(6000, 8));
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        // Once the analog board has been started, the run waits 8 s for it.
        while (!done) {
            for (const std::string &line : sim->commandLog())
                if (line.rfind("go 2138", 0) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                    ::kill(pid_t(runPid.load()), SIGTERM);
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const RunResult r = run({QStringLiteral("-fw") + image, QStringLiteral("-com%1").arg(kCom), QStringLiteral("--json"),
                             QStringLiteral("--progress-fd"), QStringLiteral("2")},
                            90000);
    done = true;
    stopper.join();
    EXPECT_EQ(r.exitCode, 249) << r.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 1) << r.out.toStdString();
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("done"))
        << r.out.toStdString();
    int finals = 0;
    for (const QByteArray &line : r.err.split('\n')) {
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("event")).toString() != QLatin1String("final"))
            continue;
        ++finals;
        // The device was 2.48 before; it runs 2.50 now.
        EXPECT_FALSE(event.value(QStringLiteral("after")).toObject().value(QStringLiteral("versions")).toString()
                         .contains(QLatin1String("/2.48")))
            << line.toStdString();
    }
    EXPECT_EQ(finals, 1) << r.err.toStdString();
}

// A signal early in the job: the lines keep the order things happened in,
// so the stop is never told before the item it stopped is told as started.
TEST_F(AutomaticRunTest, AnEarlyStopIsToldAfterTheItemItStopped)
{
    startDevice();
    std::atomic<bool> done{false};
    std::thread stopper([&] {
        while (!done) {
            for (const std::string &line : sim->commandLog())
                if (line.rfind("SYST:FILE:UNZ", 0) == 0 || line.rfind("*IDN?", 0) == 0) {
                    ::kill(pid_t(runPid.load()), SIGINT);
                    return;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const RunResult r = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom)}, 60000);
    done = true;
    stopper.join();
    EXPECT_EQ(r.exitCode, 249) << r.err.toStdString();
    const qsizetype stopped = r.err.indexOf("SIGINT: the upload is stopped");
    ASSERT_GE(stopped, 0) << r.err.toStdString();
    const qsizetype started = r.err.indexOf("started, item 1 of ");
    if (started >= 0) {
        EXPECT_LT(started, stopped) << r.err.toStdString();
    }
}

// An archive sent file by file is one item: what the run tells a watching
// program (the JSON progress lines) and a person (the running total) only
// goes forward and ends at the whole, and no time estimate comes before the
// rate has settled (a few seconds and a few percent of the bytes).
TEST_F(AutomaticRunTest, ProgressOfAnArchiveSentFileByFileNeverGoesBackAndEndsAtTheTotal)
{
    devsim::Options o;
    o.lineRate = 115200; // paced like a UART: the run lasts long enough to estimate
    startDevice({}, o);
    auto noise = [](int n, uint32_t seed) { // does not compress: the item weighs what is sent
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            b[i] = char(seed >> 24);
        }
        return b;
    };
    const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
    ASSERT_TRUE(MakeZip(fwx, {{"ls_a.txt", noise(30000, 11)},
                              {"ls_b.txt", noise(2000, 12)},
                              {"ls_c.txt", noise(40000, 13)},
                              {"ls_d.txt", noise(500, 14)}}));
    QFile x(fwx);
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    const QString package = home.filePath(QStringLiteral("ls_fw_510.zip"));
    ASSERT_TRUE(MakeZip(package, {{"ls_fwx_509.zip", x.readAll()}}));

    // A stopwatch from before the run's start: the run's own clock starts later.
    QElapsedTimer stopwatch;
    stopwatch.start();
    qint64 firstEstimateMs = -1;
    // Standard output carries only the JSON lines (no --json).
    const RunResult r = run({QStringLiteral("-fw") + package, QStringLiteral("-com%1").arg(kCom),
                             QStringLiteral("--progress-fd"), QStringLiteral("1")},
                            120000, [&](const QByteArray &err) {
                                if (firstEstimateMs < 0 && err.contains("s to go"))
                                    firstEstimateMs = stopwatch.elapsed();
                            });
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    QList<double> percents;
    qint64 lastBytes = -1, size = -1;
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value(QStringLiteral("event")).toString() != QLatin1String("progress") ||
            e.value(QStringLiteral("file")).toString() != QLatin1String("ls_fwx_509.zip"))
            continue;
        percents << e.value(QStringLiteral("percent")).toDouble();
        lastBytes = e.value(QStringLiteral("bytes")).toInteger();
        size = e.value(QStringLiteral("size")).toInteger();
    }
    ASSERT_GE(percents.size(), 10) << r.out.toStdString();
    for (qsizetype i = 1; i < percents.size(); ++i)
        EXPECT_GE(percents[i], percents[i - 1]) << "line " << i << " of " << r.out.toStdString();
    EXPECT_EQ(percents.last(), 100.0);
    EXPECT_EQ(lastBytes, size);

    // "all: N of M kB[, about S s to go]" on standard error, one line per 10 %.
    const QRegularExpression all(QStringLiteral("all: (\\d+) of (\\d+) kB(, about \\d+ s to go)?"));
    qint64 previous = -1, whole = -1, done = -1;
    for (QRegularExpressionMatchIterator it = all.globalMatch(QString::fromLocal8Bit(r.err)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        done = m.captured(1).toLongLong();
        whole = m.captured(2).toLongLong();
        EXPECT_GE(done, previous) << r.err.toStdString();
        previous = done;
        if (m.hasCaptured(3)) { // not before a few percent of the bytes (kB rounded down)
            EXPECT_GE((done + 1) * 100, whole * 5) << m.captured(0).toStdString();
        }
    }
    EXPECT_GE(whole, 70) << r.err.toStdString();
    EXPECT_EQ(done, whole) << r.err.toStdString();
    // An estimate, and not within the first seconds of the run.
    ASSERT_GE(firstEstimateMs, 0) << r.err.toStdString();
    EXPECT_GE(firstEstimateMs, 5000) << r.err.toStdString();
}

// Lines in the order things happen: a finished item's end comes before what
// the next item waits for.
TEST_F(AutomaticRunTest, AFinishedItemEndsBeforeTheNextOneWaitsForTheDevice)
{
    writeFlowSettings();
    devsim::Options o;
    o.texts.version = "3.52"; // this firmware is restarted by hand
    devsim::Faults f;
    f.ignoreBootCommand = true;
    startDevice(f, o);
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 7);
    const QString inner = home.filePath(QStringLiteral("inner.zip"));
    ASSERT_TRUE(MakeZip(inner, {{QStringLiteral("ls_fmt.cfg"), pattern(500, 8)}}));
    QFile innerFile(inner);
    ASSERT_TRUE(innerFile.open(QIODevice::ReadOnly));
    const QString package = home.filePath(QStringLiteral("ls_fw_520.zip"));
    ASSERT_TRUE(MakeZip(package, {{QStringLiteral("ls_fmt.zip"), innerFile.readAll()},
                                  {QStringLiteral("ls_fwd_370.hex"), flowtest::IntelHex(image)}}));
    bool pressed = false;
    const RunResult r = run({QStringLiteral("-fw") + package, QStringLiteral("-com%1").arg(kCom)}, 120000,
                            [&](const QByteArray &err) {
                                if (!pressed && err.contains("RESTART THE DEVICE:\n1. press and hold red key")) {
                                    pressed = true;
                                    sim->pressBootKeys();
                                }
                            });
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const qsizetype done = r.err.indexOf("qorbin-usb: ls_fmt.zip done after");
    const qsizetype waiting = r.err.indexOf("waiting up to 120 s for the device to restart into its boot loader");
    ASSERT_GE(done, 0) << r.err.toStdString();
    ASSERT_GE(waiting, 0) << r.err.toStdString();
    EXPECT_LT(done, waiting) << r.err.toStdString();
    EXPECT_EQ(r.err.count("ls_fmt.zip done after"), 1) << r.err.toStdString();
}

// The board an image goes to follows the kind its row is described by,
// whatever the name's case: secondary firmware named in capitals reaches
// the analog board, and the digital board is never touched.
TEST_F(AutomaticRunTest, AnImageNamedInCapitalsGoesToTheBoardItsRowDescribes)
{
    writeFlowSettings();
    startDevice();
    const std::vector<uint8_t> digitalBefore = sim->flash(devsim::Board::Digital);
    const std::vector<uint8_t> image = flowtest::BoardImage(6000, 9);
    const RunResult r = run({QStringLiteral("-fw") + writeImage(QStringLiteral("LS_FWA_250.hex"), image),
                             QStringLiteral("-com%1").arg(kCom)},
                            60000);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(flashHolds(devsim::Board::Analog, image));
    EXPECT_TRUE(sim->flash(devsim::Board::Digital) == digitalBefore) << "the LPC2468 was written";
}

// A user interface member that cannot be unpacked is not reported as sent:
// its row fails, the run ends 250 and says which member and why.
TEST_F(AutomaticRunTest, AUserInterfaceMemberThatCannotBeUnpackedFailsItsRowAndTheRun)
{
    startDevice();
    const QString package = home.filePath(QStringLiteral("ls_fw_510.zip"));
    ASSERT_TRUE(MakeZip(package, {{QStringLiteral("ls_gui_50904slk.zip"), QByteArray("this is no zip archive")}}));
    const RunResult r = run({QStringLiteral("-fw") + package, QStringLiteral("-com%1").arg(kCom),
                             QStringLiteral("--json")},
                            60000);
    EXPECT_EQ(r.exitCode, 250) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Unable to Extract archive")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("ls_gui_50904slk.zip: cannot open")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("qorbin-usb: ls_gui_50904slk.zip failed after")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("ls_gui_50904slk.zip done")) << r.err.toStdString();
    const QJsonArray items = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("items")).toArray();
    ASSERT_FALSE(items.isEmpty()) << r.out.toStdString();
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("outcome")).toString(), QStringLiteral("failed"));
    QStringList stored;
    for (QDirIterator it(QString::fromStdString(sim->storageFolder()), QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        stored << it.next();
    EXPECT_TRUE(stored.isEmpty()) << stored.join(QLatin1Char(' ')).toStdString();
}

// A device that reset in the middle of a transfer answers its first "*IDN?"
// with "Error" (left-over bytes before it): it is asked again, and then
// identifies itself; it is never taken for the model its port last had.
TEST_F(AutomaticRunTest, AnErrorAnswerToTheFirstIdentificationIsAskedAgain)
{
    startDevice();
    // What a broken-off transfer leaves in the device's line: no line end.
    {
        QFile port(home.filePath(QStringLiteral("ports/COM%1").arg(kCom)));
        ASSERT_TRUE(port.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        ASSERT_EQ(port.write("left over from the transfer"), 27);
    }
    const size_t seen = sim->commandLog().size();
    const RunResult r = run({QStringLiteral("-fw") + devicePackage(), QStringLiteral("-com%1").arg(kCom)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Field Service Unit")) << r.err.toStdString();
    // The first query reached the device behind the left-over bytes.
    const auto log = sim->commandLog();
    bool spoiled = false;
    for (size_t i = seen; i < log.size(); ++i)
        spoiled = spoiled || log[i] == "left over from the transfer*IDN?";
    EXPECT_TRUE(spoiled);
}
