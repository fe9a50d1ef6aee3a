// Whole automatic uploads against the simulated device with one fault each.
// Every row: the run ends by itself within its bound, with the expected
// exit code (never 0 for a failure); the settings file is unchanged; the
// program writes nothing outside its folder; and a clean run on the same
// simulator afterwards succeeds (the port is free again).
#include "../packages/ZipMaker.h"
#include "BoardImage.h"
#include "TestPaths.h"

#include "Simulator.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <sys/types.h>

namespace {

constexpr int kCom = 9;
// Short delays after the board flows; the port's model for them.
const QByteArray kIni = "[PORT]\nPort=9\n[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterDigital=200\n"
                        "[COMNEW]\nDevice9=2\nBaudRate9=57600\nDatabits9=4\nParity9=0\nStopBit9=0\n";

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 17 + seed) & 0xFF);
    return b;
}

// What a row does to the device: a fault set before the run, or an action
// taken once the device's log shows a command.
struct FaultRow {
    const char *what;
    const char *fault;        // parseFault text, or empty
    const char *vanishAtLine; // the port vanishes once the device logs a line starting so ("2:..." the second)
    bool vanishBefore;        // no port at all when the run starts
    int exitStatus;
    int boundMs;
    bool image = false;       // a digital board image instead of the files package
    const char *stderrHas = nullptr; // standard error names the cause so
    int signalAtLine = 0;            // this signal goes to the run once vanishAtLine is logged
    // Once vanishAtLine is logged, another program asks the device who it
    // is (qorbin-usb --identify) again and again until the run ends: it is
    // refused as "in use" every time, between the run's phases too.
    bool intruder = false;
};

class FaultTableTest : public ::testing::TestWithParam<FaultRow> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        home = root.filePath(QStringLiteral("program"));
        outside = root.filePath(QStringLiteral("outside"));
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(outside + QStringLiteral("/tmp")));
        QFile::setPermissions(outside + QStringLiteral("/tmp"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile ini(home + QStringLiteral("/Qorbin_USB.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(kIni);
        ini.close();
        package = GetParam().image ? makeImage() : makePackage();
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        sim = std::make_unique<devsim::Simulator>(o);
        ASSERT_TRUE(sim->start());
        sim->linkAsCom(kCom, home.toStdString());
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
    }

    // A user interface the device unpacks and an archive sent file by file.
    QString makePackage()
    {
        const QString gui = root.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{"main.bmp", pattern(20000, 1)}, {"texts.txt", pattern(900, 2)}}));
        const QString fwx = root.filePath(QStringLiteral("fwx.zip"));
        EXPECT_TRUE(MakeZip(fwx, {{"ls_notes.txt", pattern(3000, 3)}}));
        QFile g(gui), x(fwx);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
        const QString path = root.filePath(QStringLiteral("ls_fw_510.zip"));
        EXPECT_TRUE(MakeZip(path, {{"ls_gui_50904slk.zip", g.readAll()}, {"ls_fwx_509.zip", x.readAll()}}));
        return path;
    }

    // New digital firmware for the device's board, as a single image.
    QString makeImage()
    {
        const QString path = root.filePath(QStringLiteral("ls_fwd_370.hex"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(flowtest::IntelHex(flowtest::BoardImage(12000, 7)));
        return path;
    }

    // Runs qorbin-usb -fw; returns its exit status, or -1000 when it had
    // to be killed.
    int run(int boundMs, QByteArray *err = nullptr, const std::function<void(qint64)> &started = {})
    {
        QProcess p;
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("QORBIN_HOME"), home);
        // No display: the run needs none.
        // Everything a program may write to besides its folder lives here.
        env.insert(QStringLiteral("HOME"), outside);
        env.insert(QStringLiteral("TMPDIR"), outside + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), outside + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), outside + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), outside + QStringLiteral("/data"));
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(TestProgramPath("qorbin-usb")),
                {QStringLiteral("-fw") + package, QStringLiteral("-com%1").arg(kCom), QStringLiteral("--quiet")});
        if (started && p.waitForStarted())
            started(p.processId());
        if (!p.waitForFinished(boundMs)) {
            p.kill();
            p.waitForFinished();
            return -1000;
        }
        if (err)
            *err = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
    }

    QByteArray settingsFile() const
    {
        QFile f(home + QStringLiteral("/Qorbin_USB.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Files the run left outside its folder (caches of the font library
    // are the system's, not ours).
    QStringList writtenOutside() const
    {
        QStringList found;
        QDirIterator it(outside, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            if (!f.contains(QLatin1String("/.cache/fontconfig/")))
                found << f;
        }
        return found;
    }

    // qorbin-usb --identify on the run's port, over and over until stop;
    // what each said goes to intrusions.
    void intrude(const std::atomic<bool> &stop)
    {
        const QByteArray command = "QORBIN_HOME='" + home.toLocal8Bit() + "' '" +
                                   QByteArray::fromStdString(TestProgramPath("qorbin-usb")) + "' --identify -com" +
                                   QByteArray::number(kCom) + " 2>&1";
        while (!stop) {
            FILE *p = ::popen(command.constData(), "r");
            if (!p)
                return;
            QByteArray answer;
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
                answer.append(buffer, qsizetype(n));
            ::pclose(p);
            if (!stop)
                intrusions.append(answer);
        }
    }

    QTemporaryDir root;
    QString home, outside, package;
    std::unique_ptr<devsim::Simulator> sim;
    QList<QByteArray> intrusions;
};

} // namespace

const FaultRow kRows[] = {
    // A Lab Standard is asked for its digital firmware before a user
    // interface goes to it: no answer is -3, a garbled one cannot be taken
    // for a version new enough (-6).
    {"silent device", "silent", nullptr, false, 253, 90000},
    {"garbled answers", "garble", nullptr, false, 250, 90000},
    {"YModem block dropped within the retries", "ymodem-drop=3", nullptr, false, 0, 90000},
    {"YModem block dropped beyond the retries", "ymodem-drop=3,5", nullptr, false, 254, 90000},
    {"YModem block corrupted within the retries", "ymodem-corrupt=2,2", nullptr, false, 0, 90000},
    {"YModem block corrupted beyond the retries", "ymodem-corrupt=2,5", nullptr, false, 254, 90000},
    {"unpack error line", "unzip-error", nullptr, false, 254, 90000},
    {"unpack silence", "unzip-silent", nullptr, false, 254, 90000},
    {"port gone before the run", "", nullptr, true, 255, 60000, false, "does not exist"},
    {"port vanishing during YModem", "vanish-after=600", nullptr, false, 254, 90000},
    {"port vanishing while the device unpacks", "", "answer: 1", false, 254, 90000},
    // The files are on the device; the closing identification only
    // reports, as the job's end without an answer does. (Start asks the
    // first "*IDN?".)
    {"port vanishing during the closing identification", "", "2:*IDN?", false, 0, 90000, false,
     "did not answer \"*IDN?\" after the upload"},
    // An unpack that never ends is bounded (30 s and 1 s per 16 KiB);
    // an error line before "unz" in the same chunk fails the item.
    {"unpack counts without end", "unzip-endless", nullptr, false, 254, 120000, false, "did not finish unpacking"},
    {"unpack error and unz in one chunk", "unzip-error-chunk", nullptr, false, 254, 90000, false, "disk full"},
    // Device junk is cut on standard error.
    {"unpack error of 20000 bytes", "unzip-error=JUNK", nullptr, false, 254, 90000, false, "bytes in all"},
    // A signal is a confirmed Stop: the device is told, -7.
    {"SIGTERM during YModem", "", "SYST:FILE:UNZ", false, 249, 90000, false, "SIGTERM", SIGTERM},
    {"SIGINT during the unpack wait", "unzip-silent", "fault: the unpack", false, 249, 90000, false, "SIGINT", SIGINT},
    {"SIGHUP before the transfer", "", "KX:SET:LNG", false, 249, 90000, false, "SIGHUP", SIGHUP},
    // Digital firmware through the boot loader.
    {"checksum refused once", "refuse-checksum=1", nullptr, false, 0, 120000, true},
    // After a failed run the flow asks for the restart into the boot loader;
    // without a display it probes for it and gives up after 120 s.
    {"checksum refused always", "refuse-checksum=100000", nullptr, false, 251, 200000, true},
    {"compare refused", "refuse-compare", nullptr, false, 251, 200000, true},
    {"port vanishing while programming", "", "isp2468: W", false, 251, 120000, true},
    // The run holds its port from its start to its end.
    {"another program during the file transfers", "", "SYST:VERS?", false, 0, 120000, false, nullptr, 0, true},
    {"another program during a board flow", "", "SYST:VERS?", false, 0, 120000, true, nullptr, 0, true},
};

TEST_P(FaultTableTest, EndsWithItsCodeAndACleanRunSucceedsAfterIt)
{
    const FaultRow &row = GetParam();
    devsim::Faults faults;
    if (row.fault && *row.fault) {
        ASSERT_TRUE(devsim::parseFault(row.fault, faults));
    }
    if (faults.unzipErrorLine == "JUNK")
        faults.unzipErrorLine = std::string(20000, 'j');
    sim->setFaults(faults);
    if (row.vanishBefore)
        sim->vanish();
    std::atomic<bool> stop{false};
    std::thread watcher;
    std::atomic<qint64> pid{0};
    if (row.vanishAtLine) {
        const size_t seen = sim->commandLog().size();
        // "2:*IDN?": the second such line.
        const char *line = row.vanishAtLine;
        int nth = 1;
        if (std::isdigit(static_cast<unsigned char>(line[0])) && line[1] == ':') {
            nth = line[0] - '0';
            line += 2;
        }
        watcher = std::thread([&, seen, line, nth] {
            while (!stop) {
                const auto log = sim->commandLog();
                int found = 0;
                for (size_t i = seen; i < log.size(); ++i)
                    if (log[i].rfind(line, 0) == 0 && ++found == nth) {
                        if (row.intruder) {
                            intrude(stop);
                        } else if (row.signalAtLine) {
                            while (!stop && pid == 0)
                                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                            ::kill(pid_t(pid.load()), row.signalAtLine);
                        } else {
                            sim->vanish();
                        }
                        return;
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    QByteArray err;
    const int status = run(row.boundMs, &err, [&](qint64 id) { pid = id; });
    stop = true;
    if (watcher.joinable())
        watcher.join();
    if (row.intruder) {
        EXPECT_GT(intrusions.size(), 0) << "the other program never ran";
        for (const QByteArray &answer : intrusions)
            EXPECT_TRUE(answer.contains("is in use by another program")) << answer.toStdString();
    }
    EXPECT_NE(status, -1000) << "did not end by itself";
    EXPECT_EQ(status, row.exitStatus) << err.toStdString();
    if (row.stderrHas) {
        EXPECT_TRUE(err.contains(row.stderrHas)) << err.toStdString();
    }
    EXPECT_LT(err.size(), 4000) << "standard error is flooded";
    EXPECT_EQ(settingsFile(), kIni);
    EXPECT_EQ(writtenOutside(), QStringList());

    // The same simulator, healthy again: a clean run succeeds. A board left
    // in its boot loader is restarted, as its user would.
    sim->setFaults({});
    if (sim->mode() == devsim::Mode::Vanished) {
        ASSERT_TRUE(sim->reconnect());
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000) || row.image);
    } else if (row.image && sim->mode() != devsim::Mode::Firmware) {
        sim->powerOff();
        sim->powerOn();
    }
    QThread::msleep(600); // a failed receive drops what arrives for 0.5 s
    if (!row.image) {
        // A device still reporting an unpack is itself again within 3 s; what
        // it sent after the run had closed the port is not the next run's.
        EXPECT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 5000));
        const QByteArray port = (home + QStringLiteral("/ports/COM%1").arg(kCom)).toLocal8Bit();
        const int fd = ::open(port.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0) {
            ::tcflush(fd, TCIFLUSH);
            ::close(fd);
        }
    }
    QByteArray cleanErr;
    EXPECT_EQ(run(90000, &cleanErr), 0) << "clean re-run: " << cleanErr.toStdString();
}

std::string rowName(const ::testing::TestParamInfo<FaultRow> &info)
{
    std::string name;
    bool upper = true;
    for (const char *c = info.param.what; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += upper ? char(std::toupper(static_cast<unsigned char>(*c))) : *c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTableTest, ::testing::ValuesIn(kRows), rowName);
