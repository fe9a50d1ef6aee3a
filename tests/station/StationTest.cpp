// qorbin-station as a process against simulated devices, each linked as
// ports/COMn in a program folder of the test's own: every device gets the
// whole package, one device's fault stays its own, the ledger holds a line
// per device run, --watch uploads what appears once, and a signal ends the
// station with the status of the runs so far. Also the progress pipe of
// qorbin-usb that the station reads, as a user's script would read it.
#include "../packages/ZipMaker.h"
#include "../upload/BoardImage.h"
#include "TestPaths.h"

#include "Simulator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace {

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

// Waits for cond while the caller's process objects get their events.
bool waitFor(const std::function<bool()> &cond, int boundMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > boundMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The digital flow with short delays; every test port a Lab Standard 2x20.
        QByteArray ini = "[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterDigital=200\nDelayAfterAnalog=200\n[COMNEW]\n";
        for (int n = 11; n <= 14; ++n)
            ini += QStringLiteral("Device%1=2\nBaudRate%1=57600\nDatabits%1=4\nParity%1=0\nStopBit%1=0\n").arg(n).toLatin1();
        QFile f(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        settings = ini;
        ledger = home.filePath(QStringLiteral("ledger.jsonl"));
    }

    devsim::Simulator &addDevice(int com, const devsim::Faults &faults = {}, int lineRate = 0)
    {
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        o.faults = faults;
        o.lineRate = lineRate;
        o.texts.serial = QStringLiteral("LS000%1").arg(com * 111).toStdString();
        sims.push_back(std::make_unique<devsim::Simulator>(o));
        devsim::Simulator &sim = *sims.back();
        EXPECT_TRUE(sim.start());
        EXPECT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 5000));
        return sim;
    }
    void link(devsim::Simulator &sim, int com) { sim.linkAsCom(com, home.path().toStdString()); }

    // A small digital image first, then a user interface the device unpacks
    // and an archive whose file goes on its own.
    QString package()
    {
        const QString gui = home.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{"main.bmp", pattern(3000, 1)}}));
        const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
        EXPECT_TRUE(MakeZip(fwx, {{"ls_notes.txt", pattern(1500, 3)}}));
        QFile g(gui), x(fwx);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
        const QString path = home.filePath(QStringLiteral("ls_fw_510.zip"));
        EXPECT_TRUE(MakeZip(path, {{"ls_fwd_370.hex", flowtest::IntelHex(image)},
                                   {"ls_gui_50904slk.zip", g.readAll()},
                                   {"ls_fwx_509.zip", x.readAll()}}));
        return path;
    }

    void startStation(QProcess &p, const QStringList &args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QString::fromStdString(TestProgramPath("qorbin-station")),
                args + QStringList{QStringLiteral("--ledger"), ledger});
        ASSERT_TRUE(p.waitForStarted());
    }

    // Runs the station to its end (bounded) and returns its exit status.
    int runStation(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
    {
        QProcess p;
        startStation(p, args);
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the station did not end by itself";
            return -1000;
        }
        if (out)
            *out = p.readAllStandardOutput();
        const QByteArray e = p.readAllStandardError();
        if (err)
            *err = e;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
    }

    QList<QJsonObject> ledgerLines() const
    {
        QList<QJsonObject> lines;
        QFile f(ledger);
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    bool programmed(devsim::Simulator &sim) const
    {
        const std::vector<uint8_t> flash = sim.flash(devsim::Board::Digital);
        const std::vector<uint8_t> expected = flowtest::Patched(image);
        if (flash.size() < expected.size() || !std::equal(expected.begin(), expected.end(), flash.begin()))
            return false;
        QFile notes(QString::fromStdString(sim.storageFolder()) + QStringLiteral("/ls_notes.txt"));
        QFile bmp(QString::fromStdString(sim.storageFolder()) + QStringLiteral("/SLK/main.bmp"));
        return notes.open(QIODevice::ReadOnly) && notes.readAll() == pattern(1500, 3) &&
               bmp.open(QIODevice::ReadOnly) && bmp.readAll() == pattern(3000, 1);
    }

    QByteArray settingsNow() const
    {
        QFile f(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QByteArray settings;
    QString ledger;
    std::vector<std::unique_ptr<devsim::Simulator>> sims;
    const std::vector<uint8_t> image = flowtest::BoardImage(4000, 7);
};

QJsonObject bySerial(const QList<QJsonObject> &lines, const QString &serial)
{
    for (const QJsonObject &o : lines)
        if (o.value(QLatin1String("serial")).toString() == serial)
            return o;
    return {};
}

} // namespace

TEST_F(StationTest, ThreeDevicesOnePackageAllProgrammedWithALedgerLineEach)
{
    for (int com : {11, 12, 13})
        link(addDevice(com), com);
    const QString pkg = package();
    QByteArray out, err;
    const int status =
        runStation({pkg, QStringLiteral("--ports"), QStringLiteral("COM11,COM12,COM13"), QStringLiteral("--json")}, &out, &err);
    EXPECT_EQ(status, 0) << err.toStdString();
    for (auto &sim : sims)
        EXPECT_TRUE(programmed(*sim)) << sim->slavePath();

    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 3) << err.toStdString();
    for (int com : {11, 12, 13}) {
        const QJsonObject line = bySerial(lines, QStringLiteral("LS000%1").arg(com * 111));
        SCOPED_TRACE(com);
        EXPECT_EQ(line.value(QLatin1String("port")).toString(), QStringLiteral("COM%1").arg(com));
        EXPECT_EQ(line.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(line.value(QLatin1String("exit_code")).toInt(-1), 0);
        EXPECT_EQ(line.value(QLatin1String("model")).toString(), QStringLiteral("Lab Standard 2x20"));
        EXPECT_EQ(line.value(QLatin1String("package")).toString(), pkg);
        EXPECT_EQ(line.value(QLatin1String("sha256")).toString().size(), 64);
        EXPECT_EQ(line.value(QLatin1String("before")).toObject().value(QLatin1String("versions")).toString().left(4),
                  QStringLiteral("3.60"));
        EXPECT_EQ(line.value(QLatin1String("after")).toObject().value(QLatin1String("versions")).toString().left(4),
                  QStringLiteral("3.70"));
        QStringList items;
        for (const QJsonValue &i : line.value(QLatin1String("items")).toArray())
            items << i.toObject().value(QLatin1String("name")).toString() + QLatin1Char('=') +
                         i.toObject().value(QLatin1String("outcome")).toString();
        // Every member in the upload order, then the clock.
        EXPECT_EQ(items.join(QLatin1Char(' ')).toStdString(),
                  "ls_fwd_370.hex=done ls_fwx_509.zip=done ls_gui_50904slk.zip=done date and time=done");
        EXPECT_TRUE(QDateTime::fromString(line.value(QLatin1String("started")).toString(), Qt::ISODate).isValid());
    }
    const QJsonObject summary = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(summary.value(QLatin1String("exit_status")).toInt(-1), 0) << out.toStdString();
    EXPECT_EQ(summary.value(QLatin1String("devices")).toArray().size(), 3) << out.toStdString();
    EXPECT_EQ(settingsNow(), settings) << "the station and its runs never write the settings file";
}

TEST_F(StationTest, TheWindowOnAPlatformNobodySeesEndsByItselfWithTheRuns)
{
    link(addDevice(11), 11);
    QByteArray out, err;
    EXPECT_EQ(runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--window")}, &out, &err), 0)
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(ledgerLines().size(), 1);
    EXPECT_TRUE(programmed(*sims[0]));
}

TEST_F(StationTest, OneDeviceWithAYModemFaultFailsAloneAndTheLedgerSaysSo)
{
    devsim::Faults drop;
    ASSERT_TRUE(devsim::parseFault("ymodem-drop=2,5", drop));
    link(addDevice(11), 11);
    link(addDevice(12, drop), 12);
    link(addDevice(13), 13);
    QByteArray out, err;
    const int status = runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11,COM12,COM13")}, &out, &err);
    EXPECT_EQ(status, 1) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(programmed(*sims[0]));
    EXPECT_TRUE(programmed(*sims[2]));

    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject failed = bySerial(lines, QStringLiteral("LS0001332"));
    EXPECT_EQ(failed.value(QLatin1String("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(failed.value(QLatin1String("exit_code")).toInt(), -2);
    EXPECT_TRUE(failed.value(QLatin1String("reason")).toString().contains(QLatin1String("communication")))
        << failed.value(QLatin1String("reason")).toString().toStdString();
    for (const char *serial : {"LS0001221", "LS0001443"})
        EXPECT_EQ(bySerial(lines, QLatin1String(serial)).value(QLatin1String("result")).toString(), QStringLiteral("ok"))
            << serial;
    // In a pipe: one line per event, the failure among them.
    EXPECT_TRUE(out.contains("COM12 LS0001332 failed (exit code -2)")) << out.toStdString();
}

TEST_F(StationTest, WatchUploadsADeviceOncePerAppearanceAndEndsZeroOnSigint)
{
    QProcess p;
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    const auto pump = [&] { p.waitForReadyRead(50); };
    startStation(p, {package(), QStringLiteral("--watch"), QStringLiteral("--poll-ms"), QStringLiteral("200")});
    ASSERT_TRUE(waitFor([&] { pump(); return out.contains("watching"); }, 20000)) << out.toStdString();

    devsim::Simulator &sim = addDevice(14);
    link(sim, 14);
    ASSERT_TRUE(waitFor([&] { pump(); return ledgerLines().size() >= 1; }, 120000)) << out.toStdString();
    // Still there for many more looks: no second upload.
    waitFor([&] { pump(); return false; }, 2000);
    EXPECT_EQ(ledgerLines().size(), 1) << out.toStdString();
    EXPECT_TRUE(programmed(sim));

    // Unplugged and plugged in again: one more upload.
    sim.vanish();
    waitFor([&] { pump(); return false; }, 1500);
    ASSERT_TRUE(sim.reconnect());
    ASSERT_TRUE(waitFor([&] { pump(); return ledgerLines().size() >= 2; }, 120000)) << out.toStdString();
    waitFor([&] { pump(); return false; }, 1500);

    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString() << p.readAllStandardError().toStdString();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    for (const QJsonObject &line : lines) {
        EXPECT_EQ(line.value(QLatin1String("port")).toString(), QStringLiteral("COM14"));
        EXPECT_EQ(line.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    }
}

TEST_F(StationTest, SigintCancelsARunningUploadAsStopDoesAndTheExitSaysSo)
{
    // Slow enough to be caught in the middle of its transfers.
    devsim::Simulator &sim = addDevice(11, {}, 19200);
    link(sim, 11);
    QProcess p;
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11")});
    ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("ls_gui_50904slk.zip (") ; }, 120000))
        << out.toStdString();
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].value(QLatin1String("result")).toString(), QStringLiteral("cancelled")) << out.toStdString();
    EXPECT_EQ(lines[0].value(QLatin1String("exit_code")).toInt(), -7);
    // The device was told: its receive was cancelled, not left hanging.
    EXPECT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 10000));
}

TEST_F(StationTest, ARunBeyondItsDeadlineIsStoppedAsFailedWhileTheOtherFinishes)
{
    link(addDevice(11), 11);
    // A line at 2400: the programmer works, far too slowly for the bound.
    link(addDevice(12, {}, 2400), 12);
    QByteArray out, err;
    const int status = runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11,COM12"),
                                   QStringLiteral("--deadline"), QStringLiteral("30")},
                                  &out, &err);
    EXPECT_EQ(status, 1) << out.toStdString() << err.toStdString();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    const QJsonObject slow = bySerial(lines, QStringLiteral("LS0001332"));
    EXPECT_EQ(slow.value(QLatin1String("result")).toString(), QStringLiteral("failed")) << out.toStdString();
    EXPECT_EQ(slow.value(QLatin1String("reason")).toString(), QStringLiteral("still running after 30 s"));
    EXPECT_EQ(bySerial(lines, QStringLiteral("LS0001221")).value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    EXPECT_TRUE(programmed(*sims[0]));
}

TEST_F(StationTest, APackageThatCannotBeLoadedEndsBeforeAnyDeviceIsTouched)
{
    devsim::Simulator &sim = addDevice(11);
    link(sim, 11);
    const QString broken = home.filePath(QStringLiteral("ls_fw_510.zip"));
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04 this is not an archive");
    f.close();
    const struct {
        const char *what;
        QString package;
    } cases[] = {{"a broken archive", broken}, {"no such file", home.filePath(QStringLiteral("missing.zip"))}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray err;
        EXPECT_EQ(runStation({c.package, QStringLiteral("--ports"), QStringLiteral("COM11")}, nullptr, &err), 2);
        EXPECT_TRUE(err.contains("qorbin-station: the package")) << err.toStdString();
    }
    EXPECT_TRUE(sim.commandLog().empty()) << "nothing was sent to the device";
    EXPECT_TRUE(ledgerLines().isEmpty());
}

TEST(ProgressPipeTest, AnAutomaticRunReportsEachStepAsAJsonLine)
{
    QTemporaryDir home;
    devsim::Options o;
    o.model = devsim::Model::LabStandard2x20;
    o.bootDelayMs = 50;
    devsim::Simulator sim(o);
    ASSERT_TRUE(sim.start());
    sim.linkAsCom(5, home.path().toStdString());
    const QString pkg = home.filePath(QStringLiteral("ls_fw_510.zip"));
    ASSERT_TRUE(MakeZip(home.filePath(QStringLiteral("fwx.zip")), {{"ls_notes.txt", pattern(2000, 5)}}));
    QFile x(home.filePath(QStringLiteral("fwx.zip")));
    ASSERT_TRUE(x.open(QIODevice::ReadOnly));
    ASSERT_TRUE(MakeZip(pkg, {{"ls_fwx_509.zip", x.readAll()}}));

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORBIN_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    const int writeEnd = fds[1];
    p.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, 7); });
    p.start(QString::fromStdString(TestProgramPath("qorbin-usb")),
            {QStringLiteral("-fw") + pkg, QStringLiteral("-com5"), QStringLiteral("--progress-fd"), QStringLiteral("7")});
    ::close(writeEnd);
    QByteArray all;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) // ends when the run has closed its end
        all.append(buf, n);
    ::close(fds[0]);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

    QStringList events;
    QJsonObject identified, final;
    for (const QByteArray &line : all.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonObject e = QJsonDocument::fromJson(line, &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QString kind = e.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("identified"))
            identified = e;
        if (kind == QLatin1String("final"))
            final = e;
        if (kind != QLatin1String("progress"))
            events << kind + (e.contains(QLatin1String("item")) ? QStringLiteral(" %1/%2").arg(e.value(QLatin1String("item")).toInt()).arg(e.value(QLatin1String("items")).toInt()) : QString());
    }
    // An automatic run identifies the device before its upload (the fit
    // check) and at its end.
    EXPECT_EQ(events, (QStringList{QStringLiteral("identified"), QStringLiteral("item-start 1/2"), QStringLiteral("item-end 1/2"), QStringLiteral("item-start 2/2"),
                                   QStringLiteral("item-end 2/2"), QStringLiteral("identified"), QStringLiteral("final")}))
        << all.toStdString();
    EXPECT_EQ(identified.value(QLatin1String("when")).toString(), QStringLiteral("after"));
    EXPECT_EQ(identified.value(QLatin1String("serial")).toString(), QStringLiteral("LS00012346"));
    EXPECT_EQ(identified.value(QLatin1String("model")).toString(), QStringLiteral("Lab Standard 2x20"));
    EXPECT_EQ(identified.value(QLatin1String("port")).toString(), QStringLiteral("COM5"));
    EXPECT_EQ(final.value(QLatin1String("exit_code")).toInt(-1), 0);
    EXPECT_EQ(final.value(QLatin1String("after")).toObject().value(QLatin1String("serial")).toString(), QStringLiteral("LS00012346"));
    EXPECT_TRUE(all.contains("\"event\":\"progress\"")) << all.toStdString();
}
