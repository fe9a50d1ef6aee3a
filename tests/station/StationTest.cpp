// qorbin-station as a process against simulated devices, each linked as
// ports/COMn in a program folder of the test's own: every device gets the
// whole package, one device's fault stays its own, the ledger holds a line
// per device run, --watch uploads what appears once, and a signal ends the
// station with the status of the runs so far. Also the progress pipe of
// qorbin-usb that the station reads, as a user's script would read it.
#include "../packages/ZipMaker.h"
#include "../upload/BoardImage.h"
#include "TestPaths.h"
#include "StationFixture.h"
#include "station/StationStatus.h"
#include "upload/Outcome.h"

#include "Simulator.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QThread>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

TEST_F(StationTest, ThreeDevicesOnePackageAllProgrammedWithALedgerLineEach)
{
    for (int com : {11, 12, 13})
        link(addDevice(com), com);
    const QString pkg = package();
    QByteArray out, err;
    const int status =
        runStation({pkg, QStringLiteral("--ports"), QStringLiteral("COM11,COM12,COM13"), QStringLiteral("--json")}, &out, &err);
    EXPECT_EQ(status, station::AllOk) << err.toStdString();
    for (auto &sim : sims)
        EXPECT_TRUE(programmed(*sim)) << sim->slavePath();

    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 3) << err.toStdString();
    for (int com : {11, 12, 13}) {
        const QJsonObject line = bySerial(lines, QStringLiteral("LS000%1").arg(com * 111));
        SCOPED_TRACE(com);
        EXPECT_EQ(line.value(QLatin1String("port")).toString(), QStringLiteral("COM%1").arg(com));
        EXPECT_EQ(line.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
        EXPECT_EQ(line.value(QLatin1String("exit_code")).toInt(-1), upload::toInt(upload::ExitCode::Success));
        EXPECT_EQ(line.value(QLatin1String("model")).toString(), QStringLiteral("Lab Standard 2x20"));
        EXPECT_EQ(line.value(QLatin1String("package")).toString(), pkg);
        EXPECT_EQ(line.value(QLatin1String("sha256")).toString().size(), 64);
        EXPECT_EQ(line.value(QLatin1String("before")).toObject().value(QLatin1String("versions")).toString().left(4),
                  QStringLiteral("3.60"));
        EXPECT_EQ(line.value(QLatin1String("after")).toObject().value(QLatin1String("versions")).toString().left(4),
                  QStringLiteral("3.70"));
        // What the package's member carries, beside what the device reports.
        const QJsonObject expected = line.value(QLatin1String("expected")).toObject();
        EXPECT_EQ(expected.value(QLatin1String("fw")).toString(), QStringLiteral("3.70"));
        EXPECT_TRUE(expected.value(QLatin1String("fw2")).isNull());
        EXPECT_TRUE(expected.value(QLatin1String("match")).toBool());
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
    EXPECT_EQ(summary.value(QLatin1String("exit_status")).toInt(-1), station::AllOk) << out.toStdString();
    EXPECT_EQ(summary.value(QLatin1String("devices")).toArray().size(), 3) << out.toStdString();
    EXPECT_EQ(settingsNow(), settings) << "the station and its runs never write the settings file";
}

TEST_F(StationTest, TheWindowOnAPlatformNobodySeesEndsByItselfWithTheRuns)
{
    link(addDevice(11), 11);
    QByteArray out, err;
    EXPECT_EQ(runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--window")}, &out, &err), station::AllOk)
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
    EXPECT_EQ(status, station::SomeFailed) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(programmed(*sims[0]));
    EXPECT_TRUE(programmed(*sims[2]));

    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 3);
    const QJsonObject failed = bySerial(lines, QStringLiteral("LS0001332"));
    EXPECT_EQ(failed.value(QLatin1String("result")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(failed.value(QLatin1String("exit_code")).toInt(), upload::toInt(upload::ExitCode::TransferFailed));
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
    EXPECT_EQ(p.exitCode(), station::AllOk) << out.toStdString() << p.readAllStandardError().toStdString();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    for (const QJsonObject &line : lines) {
        EXPECT_EQ(line.value(QLatin1String("port")).toString(), QStringLiteral("COM14"));
        EXPECT_EQ(line.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
    }
}

// SIGINT, and SIGHUP (the terminal closed), stop every run as Stop does; a
// second signal ends the runs at once. Either way the item a run was in is
// recorded.
TEST_F(StationTest, SigintCancelsARunningUploadAsStopDoesAndTheExitSaysSo)
{
    const struct {
        int signal;
        int com;
        bool twice; // the runs are killed: no exit code, the device not told
    } cases[] = {{SIGINT, 11, false}, {SIGHUP, 12, false}, {SIGINT, 13, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("signal %1%2").arg(c.signal).arg(c.twice ? " twice" : "").toStdString());
        QFile::remove(ledger);
        // Slow enough to be caught in the middle of its transfers.
        devsim::Simulator &sim = addDevice(c.com, {}, 19200);
        link(sim, c.com);
        QProcess p;
        QByteArray out;
        QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
        startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM%1").arg(c.com)});
        ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("ls_gui_50904slk.zip (") ; }, 120000))
            << out.toStdString();
        ::kill(pid_t(p.processId()), c.signal);
        if (c.twice) {
            ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("stopping"); }, 10000)) << out.toStdString();
            ::kill(pid_t(p.processId()), c.signal);
        }
        ASSERT_TRUE(p.waitForFinished(60000));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitCode(), station::SomeFailed) << out.toStdString();
        const QList<QJsonObject> lines = ledgerLines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].value(QLatin1String("result")).toString(), QStringLiteral("cancelled")) << out.toStdString();
        if (c.twice)
            EXPECT_TRUE(lines[0].value(QLatin1String("exit_code")).isNull()) << out.toStdString();
        else
            EXPECT_EQ(lines[0].value(QLatin1String("exit_code")).toInt(), upload::toInt(upload::ExitCode::Cancelled));
        // The item it was in is recorded with the others.
        const QJsonArray items = lines[0].value(QLatin1String("items")).toArray();
        ASSERT_FALSE(items.isEmpty());
        EXPECT_EQ(items.last().toObject().value(QLatin1String("name")).toString(), QStringLiteral("ls_gui_50904slk.zip"))
            << QJsonDocument(items).toJson().toStdString();
        EXPECT_EQ(items.last().toObject().value(QLatin1String("outcome")).toString(), QStringLiteral("cancelled"));
        // The device was told: its receive was cancelled, not left hanging.
        if (!c.twice) {
            EXPECT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 10000));
        }
    }
}

namespace {
// The processes whose parent is pid.
QList<pid_t> childrenOf(pid_t pid)
{
    QList<pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t child = pid_t(entry.toInt(&number));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (name) state ppid ...: the name may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == pid)
            children << child;
    }
    return children;
}

bool running(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    return !text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}
} // namespace

// A station killed outright takes its runs along: each is stopped as Stop
// stops it (the device is told), none goes on unrecorded.
TEST_F(StationTest, AStationKilledTakesItsRunsAlong)
{
    devsim::Simulator &sim = addDevice(11, {}, 19200);
    link(sim, 11);
    QProcess p;
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11")});
    ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("ls_gui_50904slk.zip (") ; }, 120000))
        << out.toStdString();
    const QList<pid_t> runs = childrenOf(pid_t(p.processId()));
    ASSERT_FALSE(runs.isEmpty());
    ::kill(pid_t(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(10000));
    for (const pid_t run : runs)
        EXPECT_TRUE(waitFor([run] { return !running(run); }, 30000)) << "run " << run << " goes on";
    EXPECT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 10000));
    EXPECT_FALSE(programmed(sim)) << "the run went on to its end, unrecorded";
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
    EXPECT_EQ(status, station::SomeFailed) << out.toStdString() << err.toStdString();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 2) << out.toStdString();
    const QJsonObject slow = bySerial(lines, QStringLiteral("LS0001332"));
    EXPECT_EQ(slow.value(QLatin1String("result")).toString(), QStringLiteral("failed")) << out.toStdString();
    EXPECT_EQ(slow.value(QLatin1String("reason")).toString(), QStringLiteral("still running after 30 s"));
    const QJsonArray slowItems = slow.value(QLatin1String("items")).toArray();
    ASSERT_FALSE(slowItems.isEmpty()) << "the item it was stopped in is recorded";
    EXPECT_NE(slowItems.last().toObject().value(QLatin1String("outcome")).toString(), QStringLiteral("done"));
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
        EXPECT_EQ(runStation({c.package, QStringLiteral("--ports"), QStringLiteral("COM11")}, nullptr, &err), station::Unusable);
        EXPECT_TRUE(err.contains("qorbin-station: the package")) << err.toStdString();
    }
    EXPECT_TRUE(sim.commandLog().empty()) << "nothing was sent to the device";
    EXPECT_TRUE(ledgerLines().isEmpty());
}

// What the station can check without a device is refused with status 2, a
// clear message and nothing touched: the device is not asked, the package
// and the settings file stay as they were.
TEST_F(StationTest, WhatCannotBeUsedIsRefusedBeforeAnyDeviceIsTouched)
{
    devsim::Simulator &sim = addDevice(11);
    link(sim, 11);
    const QString pkg = package();
    const QByteArray pkgSha = sha256(pkg);
    const QString settingsFile = home.filePath(QStringLiteral("Qorbin_USB.ini"));
    const QString toSettings = home.filePath(QStringLiteral("settings-link.jsonl"));
    ASSERT_TRUE(QFile::link(settingsFile, toSettings));
    const QString toPackage = home.filePath(QStringLiteral("package-link.jsonl"));
    ASSERT_TRUE(QFile::link(pkg, toPackage));
    const QString fifo = home.filePath(QStringLiteral("fifo.jsonl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = home.filePath(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QStringList com11{QStringLiteral("--ports"), QStringLiteral("COM11")};
    QTcpServer taken; // a port another program holds
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString takenPort = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    const auto ledgerAt = [&](const QString &path) { return com11 + QStringList{QStringLiteral("--ledger"), path}; };
    const struct {
        const char *what;
        QStringList args;
        const char *says;
    } cases[] = {
        {"the ledger is the package", ledgerAt(pkg), "which the station only reads"},
        {"the ledger links to the package", ledgerAt(toPackage), "which the station only reads"},
        {"the ledger links to the settings file", ledgerAt(toSettings), "which the station only reads"},
        {"the ledger is a FIFO", ledgerAt(fifo), "it is a pipe, not a file"},
        {"the ledger is a folder", ledgerAt(folder), "it is a folder, not a file"},
        {"the ledger is a device", ledgerAt(QStringLiteral("/dev/null")), "it is a device, not a file"},
        {"a deadline beyond a week", com11 + QStringList{"--deadline", "4294968"}, "--deadline wants 1 to 604800 seconds"},
        {"a silence beyond a week", com11 + QStringList{"--silence", "2147484"}, "--silence wants 1 to 604800 seconds"},
        {"a look at the ports every millisecond", QStringList{"--watch", "--poll-ms", "1"}, "--poll-ms wants 100 to"},
        {"ports that name none", QStringList{"--ports", " , "}, "--ports names no port"},
        {"a model that is no number", com11 + QStringList{"-devfoo"}, "-devfoo: -dev wants a model number"},
        {"a baud rate that is no number", com11 + QStringList{"-b9x"}, "-b9x: -b wants a baud rate"},
        {"a log folder nobody can write", com11 + QStringList{"--log-dir", "/proc"}, "cannot write into the log folder /proc"},
        {"a backups folder nobody can write", com11 + QStringList{"--backup", "/proc"}, "cannot write into the backups folder /proc"},
        {"a backups folder not named", com11 + QStringList{"--backup", ""}, "--backup wants the folder"},
        {"a port that is not there", QStringList{"--ports", "COM15"}, "the port COM15 does not exist"},
        {"a port without a device", QStringList{"--ports", "COM97"}, "COM97 has no device: link it as"},
        {"a status page port in use", com11 + QStringList{"--serve", takenPort}, "the status page cannot listen on 127.0.0.1:"},
        {"a status page port beyond 65535", com11 + QStringList{"--serve", "70000"}, "--serve wants [ADDRESS:]PORT"},
        {"a status page address that is a name", com11 + QStringList{"--serve", "pc7:8080"}, "'pc7' is no IP address"},
        {"an IPv6 address without brackets", com11 + QStringList{"--serve", "::1:8080"}, "goes in brackets"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray out, err;
        EXPECT_EQ(runStation(QStringList{pkg} + c.args, &out, &err), station::Unusable) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
    }
    EXPECT_TRUE(sim.commandLog().empty()) << "nothing was sent to the device";
    EXPECT_EQ(sha256(pkg), pkgSha);
    EXPECT_EQ(settingsNow(), settings);
    EXPECT_TRUE(ledgerLines().isEmpty());
}

// A fit check's refusal keeps every member it names; --force is passed on
// and uploads anyway. The device's texts reach the output escaped, and the
// ledger's before and after have the same fields whoever identified it.
// With --backup each board's flash is read out first and the ledger keeps
// each backup's file and SHA-256; a read-out the boot loader refuses is
// recorded as none, with its reason.
TEST_F(StationTest, ARefusalNamesEveryMemberAndForceUploadsAnyway)
{
    devsim::Simulator &sim = addDevice(11, {}, 0, QStringLiteral("LS\x1b[2J42"));
    link(sim, 11);
    const QString pkg = olderPackage();
    const QString backups = home.filePath(QStringLiteral("backups"));
    const QStringList forced{QStringLiteral("--force"), QStringLiteral("--backup"), backups};
    enum Backup { NotAsked, Taken, Refused };
    const struct {
        const char *what;
        QStringList extra;
        int status;
        const char *result;
        Backup backup;
    } cases[] = {{"refused", {QStringLiteral("--backup"), backups}, station::SomeFailed, "failed", NotAsked},
                 {"forced, backed up", forced, station::AllOk, "ok", Taken},
                 {"forced, the read-out refused", forced, station::AllOk, "ok", Refused}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(ledger);
        QDir(backups).removeRecursively();
        devsim::Faults faults;
        faults.codeReadProtection = c.backup == Refused;
        sim.setFaults(faults);
        QByteArray out, err;
        EXPECT_EQ(runStation(QStringList{pkg, QStringLiteral("--ports"), QStringLiteral("COM11")} + c.extra, &out, &err),
                  c.status)
            << out.toStdString() << err.toStdString();
        const QList<QJsonObject> lines = ledgerLines();
        ASSERT_EQ(lines.size(), 1);
        const QJsonObject line = lines[0];
        EXPECT_EQ(line.value(QLatin1String("result")).toString(), QLatin1String(c.result)) << out.toStdString();
        if (c.status != 0) {
            const QString reason = line.value(QLatin1String("reason")).toString();
            EXPECT_TRUE(reason.contains(QLatin1String("ls_fwd_290.hex")) && reason.contains(QLatin1String("ls_fwa_240.hex")))
                << reason.toStdString();
        }
        EXPECT_FALSE(out.contains('\x1b')) << out.toStdString();
        EXPECT_TRUE(out.contains("LS\\x1B[2J42")) << out.toStdString();
        const QJsonObject before = line.value(QLatin1String("before")).toObject();
        const QJsonObject after = line.value(QLatin1String("after")).toObject();
        EXPECT_EQ(before.keys(), after.keys());
        EXPECT_EQ(before.value(QLatin1String("gui")).toString(), QStringLiteral("5.09.04 SLK"))
            << "the station's identification asked the user interface's version";
        EXPECT_TRUE(after.contains(QLatin1String("gui")));

        const QJsonValue backup = line.value(QLatin1String("backup"));
        if (c.backup == NotAsked) {
            EXPECT_TRUE(backup.isNull()) << "a refused package touches no board";
            continue;
        }
        QStringList boards;
        for (const QJsonValue &v : backup.toArray()) {
            const QJsonObject b = v.toObject();
            const QString file = b.value(QLatin1String("file")).toString();
            boards << b.value(QLatin1String("board")).toString();
            if (c.backup == Refused) {
                EXPECT_TRUE(b.value(QLatin1String("file")).isNull() && b.value(QLatin1String("sha256")).isNull());
                EXPECT_TRUE(b.value(QLatin1String("reason")).toString().contains(QLatin1String("code read protection")))
                    << b.value(QLatin1String("reason")).toString().toStdString();
                continue;
            }
            EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(backups).absoluteFilePath());
            EXPECT_EQ(b.value(QLatin1String("sha256")).toString().toLatin1(), sha256(file).toHex());
        }
        EXPECT_EQ(boards.join(QLatin1Char(' ')).toStdString(), "digital analog") << out.toStdString();
        EXPECT_EQ(QDir(backups).entryList({QStringLiteral("*.hex")}, QDir::Files).size(), c.backup == Taken ? 2 : 0);
    }
}

// Two names of one device (two links to one port) are one device: run once.
TEST_F(StationTest, ADeviceUnderTwoNamesIsRunOnce)
{
    devsim::Simulator &sim = addDevice(11);
    link(sim, 11);
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.slavePath()), home.filePath(QStringLiteral("ports/COM12"))));
    QByteArray out, err;
    EXPECT_EQ(runStation({olderPackage(), QStringLiteral("--ports"), QStringLiteral("COM11,COM12")}, &out, &err), station::SomeFailed)
        << out.toStdString() << err.toStdString();
    EXPECT_EQ(ledgerLines().size(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("COM12 is the same device as COM11")) << out.toStdString();
}

// A ledger that takes no more: the run's record is not kept, and the
// station never ends 0 then; the record goes to its output instead. A file
// size limit reached (EFBIG) is such a failed write too, not a SIGXFSZ that
// would end the station unheard.
TEST_F(StationTest, ARecordThatCannotBeWrittenEndsWithStatusFour)
{
    link(addDevice(11), 11);
    const struct {
        const char *what;
        rlim_t room; // bytes the ledger may still grow
        const char *says;
    } cases[] = {
        {"a record cut short", 10, "the disk is full"},
        {"a ledger at the file size limit", 0, "File too large"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QFile f(ledger);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"pad\":\"" + QByteArray(1 << 20, 'x') + "\"}\n");
        f.close();
        const rlim_t size = rlim_t(QFileInfo(ledger).size()) + c.room;
        QByteArray out, err;
        const int status = runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11")}, &out, &err, [size] {
            // No file of the station may grow beyond this; SIGXFSZ keeps
            // its default.
            ::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{size, size};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(status, station::RecordLost) << out.toStdString() << err.toStdString();
        EXPECT_TRUE(programmed(*sims[0]));
        EXPECT_TRUE(out.contains("cannot write the ledger")) << out.toStdString();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        EXPECT_TRUE(out.contains("the record: {")) << out.toStdString();
    }
}

// A terminal paused with Ctrl+S takes nothing: the station still reads its
// runs' progress, every upload finishes and the station ends by itself. A
// terminal that reads ends with the final table and the summary under it.
TEST_F(StationTest, APausedTerminalNeverHoldsTheUploadsUp)
{
    link(addDevice(11), 11);
    link(addDevice(12), 12);
    for (const bool paused : {true, false}) {
        SCOPED_TRACE(paused ? "paused" : "reading");
        QFile::remove(ledger);
        int master = -1, slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        t.c_iflag |= IXON;
        ASSERT_EQ(::tcsetattr(slave, TCSANOW, &t), 0);
        if (paused) {
            ASSERT_EQ(::write(master, "\x13", 1), 1); // Ctrl+S
        }
        QProcess p;
        startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11,COM12")},
                     [slave] { ::dup2(slave, STDOUT_FILENO); });
        QByteArray screen;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        const auto drain = [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(master, buf, sizeof buf)) > 0)
                screen.append(buf, n);
        };
        EXPECT_TRUE(waitFor([&] { if (!paused) drain(); return p.waitForFinished(50); }, 180000));
        EXPECT_EQ(p.exitCode(), station::AllOk) << p.readAllStandardError().toStdString();
        const QList<QJsonObject> lines = ledgerLines();
        ASSERT_EQ(lines.size(), 2) << p.readAllStandardError().toStdString();
        for (const QJsonObject &line : lines)
            EXPECT_EQ(line.value(QLatin1String("result")).toString(), QStringLiteral("ok"));
        EXPECT_TRUE(programmed(*sims[0]));
        EXPECT_TRUE(programmed(*sims[1]));
        if (!paused) {
            drain();
            // The last table drawn in place, then the summary below it.
            const QByteArray last = screen.mid(screen.lastIndexOf("PORT"));
            EXPECT_EQ(last.count("done (exit code 0)"), 2) << screen.right(800).toStdString();
            EXPECT_TRUE(last.contains("exit status 0")) << screen.right(800).toStdString();
            EXPECT_FALSE(last.contains("\x1b[J")) << "the final table was wiped";
        }
        ::close(slave);
        ::close(master);
    }
}

// The window on a display someone sees stays after the end for reading; a
// signal still ends it. It fits its screen: a long reason wraps under the
// state instead of widening the window.
TEST_F(StationTest, AFinishedWindowWithLongDeviceTextsFitsItsScreenAndEndsOnSigterm)
{
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                        QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                                        QStringLiteral("tcp")});
    if (!xvfb.waitForStarted())
        GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(waitFor([&] { xvfb.waitForReadyRead(50); return xvfb.canReadLine(); }, 20000));
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine().trimmed());
    // A serial of 300 characters that looks like markup: shown as written,
    // elided, so that the progress and the state stay on the screen.
    link(addDevice(11, {}, 0, QStringLiteral("<span style=\"font-size:40pt;color:green\">DONE OK</span>") + QString(300, QLatin1Char('S'))), 11);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORBIN_HOME"), home.path());
    env.insert(QStringLiteral("DISPLAY"), display);
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    p.setProcessEnvironment(env);
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    // A refusal: its reason is three long lines.
    p.start(QString::fromStdString(TestProgramPath("qorbin-station")),
            {olderPackage(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--window"),
             QStringLiteral("--ledger"), ledger});
    ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("exit status 1"); }, 60000)) << out.toStdString();
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display, QStringLiteral("-name"),
                                            QStringLiteral("Qorbin - USB station")});
    ASSERT_TRUE(info.waitForFinished(10000) && info.exitCode() == 0) << info.readAllStandardError().toStdString();
    const QString text = QString::fromLatin1(info.readAllStandardOutput());
    const QRegularExpressionMatch width = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(text);
    ASSERT_TRUE(width.hasMatch()) << text.toStdString();
    EXPECT_LE(width.captured(1).toInt(), 1024) << text.toStdString();
    EXPECT_EQ(p.state(), QProcess::Running) << "the window stays for reading";
    ::kill(pid_t(p.processId()), SIGTERM);
    EXPECT_TRUE(p.waitForFinished(20000)) << "the finished window ignored SIGTERM";
    EXPECT_EQ(p.exitCode(), station::SomeFailed);
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
    }
    xvfb.terminate();
    xvfb.waitForFinished(5000);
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
    EXPECT_EQ(p.exitCode(), upload::toInt(upload::ExitCode::Success)) << p.readAllStandardError().toStdString();

    QStringList events;
    QJsonObject identified, final;
    qint64 uploadBytes = 0, uploadSize = -1;
    bool uploadOnlyForward = true;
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
        // The whole upload's bytes: the same total all along, sent only going forward.
        if (kind == QLatin1String("progress") || kind == QLatin1String("item-start")) {
            const qint64 bytes = e.value(QLatin1String("upload_bytes")).toInteger();
            uploadOnlyForward = uploadOnlyForward && bytes >= uploadBytes &&
                                (uploadSize < 0 || uploadSize == e.value(QLatin1String("upload_size")).toInteger());
            uploadBytes = bytes;
            uploadSize = e.value(QLatin1String("upload_size")).toInteger();
        }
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
    EXPECT_EQ(final.value(QLatin1String("exit_code")).toInt(-1), upload::toInt(upload::ExitCode::Success));
    EXPECT_EQ(final.value(QLatin1String("after")).toObject().value(QLatin1String("serial")).toString(), QStringLiteral("LS00012346"));
    EXPECT_TRUE(all.contains("\"event\":\"progress\"")) << all.toStdString();
    EXPECT_TRUE(uploadOnlyForward) << all.toStdString();
    EXPECT_EQ(uploadSize, QFileInfo(x.fileName()).size()) << all.toStdString(); // the one file item
    EXPECT_EQ(uploadBytes, uploadSize) << all.toStdString();
    EXPECT_TRUE(final.value(QLatin1String("expected")).isNull()); // no member carries a firmware version
}

namespace {
QByteArray between(const QByteArray &text, const QByteArray &open, const QByteArray &close)
{
    const qsizetype from = text.indexOf(open);
    const qsizetype to = from < 0 ? -1 : text.indexOf(close, from + open.size());
    return to < 0 ? QByteArray() : text.mid(from + open.size(), to - from - open.size());
}

QByteArray cspHash(const QByteArray &source)
{
    return "'sha256-" + QCryptographicHash::hash(source, QCryptographicHash::Sha256).toBase64() + "'";
}
} // namespace

// The status page during a run: the table as the text view has it, names
// from the device and the package escaped, the page's own script allowed by
// its policy and nothing else; every request that would write is refused,
// and none of them, nor a client that never finishes its request, changes
// or holds up the station.
TEST_F(StationTest, TheStatusPageShowsTheRunsAndNothingItIsSentChangesTheStation)
{
    const QString hostile = QStringLiteral("<script>alert(\"x&y\")</script>");
    link(addDevice(11), 11);
    link(addDevice(12, {}, 0, hostile), 12);
    link(addDevice(13, {}, 19200), 13); // slow: still running while the page is read
    const QString pkg = home.filePath(QStringLiteral("<i>fw&'1'\"2\".zip"));
    ASSERT_TRUE(QFile::rename(package(), pkg));
    // An older record of the same device: the history has it after the new one.
    {
        QFile f(ledger);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"serial", hostile}, {"result", "failed"}, {"started", "2020-01-02T03:04:05Z"}})
                    .toJson(QJsonDocument::Compact) + '\n');
    }

    QProcess p;
    QByteArray out, err;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] { err += p.readAllStandardError(); });
    startStation(p, {pkg, QStringLiteral("--ports"), QStringLiteral("COM11,COM12,COM13"), QStringLiteral("--serve"), QStringLiteral("127.0.0.1:0")});
    static const QRegularExpression said(QStringLiteral("status page: http://127\\.0\\.0\\.1:([0-9]+)/"));
    QRegularExpressionMatch m;
    ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); m = said.match(QString::fromLocal8Bit(err)); return m.hasMatch(); }, 60000))
        << err.toStdString();
    const quint16 port = quint16(m.captured(1).toUInt());

    // A client that starts a request and never ends it.
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(stalled.waitForConnected(5000));
    stalled.write("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    ASSERT_TRUE(stalled.waitForBytesWritten(5000));

    // The table while a device is in the middle of its items, and every
    // run has told its items (on a loaded machine one run may start later).
    QJsonObject status;
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        const HttpAnswer a = http(port, "GET", "/status.json");
        status = QJsonDocument::fromJson(a.body).object();
        bool midway = false, allTold = true;
        for (const QJsonValue &d : status.value(QLatin1String("devices")).toArray()) {
            if (d[QLatin1String("port")] == QLatin1String("COM13") && d[QLatin1String("state")] == QLatin1String("running") &&
                d[QLatin1String("item")].toInt() > 0)
                midway = true;
            allTold = allTold && d[QLatin1String("items")].toInt() > 0;
        }
        return midway && allTold;
    }, 120000)) << QJsonDocument(status).toJson().toStdString() << err.toStdString();
    QStringList keys;
    for (const QJsonValue &c : status.value(QLatin1String("columns")).toArray())
        keys << c[QLatin1String("key")].toString();
    EXPECT_EQ(keys.join(QLatin1Char(' ')).toStdString(), "port model serial item percent rate state");
    const QJsonArray devices = status.value(QLatin1String("devices")).toArray();
    ASSERT_EQ(devices.size(), 3);
    QStringList serials;
    for (const QJsonValue &d : devices) {
        serials << d[QLatin1String("serial")].toString();
        EXPECT_EQ(d[QLatin1String("cells")].toArray().size(), keys.size());
        EXPECT_EQ(d[QLatin1String("items")].toInt(), 4) << QJsonDocument(d.toObject()).toJson().toStdString();
    }
    EXPECT_TRUE(serials.contains(hostile)) << serials.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(status.value(QLatin1String("package")).toString(), QFileInfo(pkg).fileName());
    EXPECT_EQ(status.value(QLatin1String("state")).toString(), QStringLiteral("running"));

    const HttpAnswer page = http(port, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.value("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.headers.value("x-content-type-options"), "nosniff");
    const QByteArray policy = page.headers.value("content-security-policy");
    EXPECT_TRUE(policy.startsWith("default-src 'none'")) << policy.toStdString();
    // The page's own script and style are the ones its policy lets run.
    EXPECT_TRUE(policy.contains("script-src " + cspHash(between(page.body, "<script>", "</script>")) + ";")) << policy.toStdString();
    EXPECT_TRUE(policy.contains("style-src " + cspHash(between(page.body, "<style>", "</style>")) + ";")) << policy.toStdString();
    EXPECT_EQ(page.body.count("<script"), 1) << page.body.toStdString();
    EXPECT_TRUE(page.body.contains("&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;")) << page.body.toStdString();
    EXPECT_TRUE(page.body.contains("&lt;i&gt;fw&amp;&#39;1&#39;&quot;2&quot;.zip")) << page.body.toStdString();
    EXPECT_FALSE(page.body.contains("<i>fw")) << page.body.toStdString();
    for (const char *head : {"<th>Port</th>", "<th>Model</th>", "<th>Serial</th>", "<th>Item</th>", "<th>State</th>", "COM13"})
        EXPECT_TRUE(page.body.contains(head)) << head;
    // The script puts names in as text.
    EXPECT_FALSE(page.body.contains("innerHTML"));
    EXPECT_FALSE(page.body.contains("outerHTML"));

    const HttpAnswer head = http(port, "HEAD", "/status.json");
    EXPECT_EQ(head.status, 200);
    EXPECT_GT(head.headers.value("content-length").toInt(), 0);
    EXPECT_TRUE(head.body.isEmpty());

    const struct {
        QByteArray method, target, body;
        int status;
    } refused[] = {
        {"POST", "/", "{\"stop\":true}", 405},
        {"PUT", "/status.json", "{\"devices\":[]}", 405},
        {"DELETE", "/history?serial=LS0001221", {}, 405},
        {"PATCH", "/status.json", "{\"state\":\"ended\"}", 405},
        {"OPTIONS", "/", {}, 405},
        {"POST", "/stop", "{}", 404},
        {"GET", "/stop", {}, 404},
        {"GET", "/../../etc/passwd", {}, 404},
        {"GET", "/status.json/", {}, 404},
        {"GET", "/history", {}, 400},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE((r.method + ' ' + r.target).toStdString());
        const HttpAnswer a = http(port, r.method, r.target, r.body);
        EXPECT_EQ(a.status, r.status) << a.body.toStdString();
        EXPECT_EQ(a.headers.value("x-content-type-options"), "nosniff");
        if (r.status == 405) {
            EXPECT_EQ(a.headers.value("allow"), "GET, HEAD");
        }
    }
    // Query parameters are only read: none stops or adds anything.
    EXPECT_EQ(http(port, "GET", "/?stop=1&ports=COM14&force=1").status, 200);
    EXPECT_EQ(http(port, "GET", "/status.json?state=ended").status, 200);

    // The history of a device that has finished: this run's record first,
    // as JSON for a program, as a page for a person.
    const QByteArray serialQuery = "?serial=" + QUrl::toPercentEncoding(hostile);
    QJsonArray history;
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        history = QJsonDocument::fromJson(http(port, "GET", "/history.json" + serialQuery).body).array();
        return history.size() >= 2;
    }, 120000)) << err.toStdString();
    ASSERT_EQ(history.size(), 2) << QJsonDocument(history).toJson().toStdString();
    EXPECT_EQ(history[0][QLatin1String("result")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(history[0][QLatin1String("port")].toString(), QStringLiteral("COM12"));
    EXPECT_EQ(history[1][QLatin1String("started")].toString(), QStringLiteral("2020-01-02T03:04:05Z"));
    EXPECT_TRUE(QJsonDocument::fromJson(http(port, "GET", "/history.json?serial=NOSUCH").body).array().isEmpty());
    const HttpAnswer asJson = http(port, "GET", "/history" + serialQuery, {}, "Host: 127.0.0.1\r\nAccept: application/json\r\n");
    EXPECT_EQ(QJsonDocument::fromJson(asJson.body).array(), history);
    const HttpAnswer historyPage = http(port, "GET", "/history" + serialQuery);
    EXPECT_EQ(historyPage.status, 200);
    EXPECT_EQ(historyPage.headers.value("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(historyPage.body.contains("2 record(s)")) << historyPage.body.toStdString();
    EXPECT_TRUE(historyPage.body.contains("&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;")) << historyPage.body.toStdString();
    EXPECT_FALSE(historyPage.body.contains("<script")) << historyPage.body.toStdString();

    // After the uploads the page keeps the final table until a signal.
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        return err.contains("the status page stays") || p.state() != QProcess::Running;
    }, 180000)) << err.toStdString();
    ASSERT_EQ(p.state(), QProcess::Running) << err.toStdString();
    const QJsonObject last = QJsonDocument::fromJson(http(port, "GET", "/status.json").body).object();
    EXPECT_EQ(last.value(QLatin1String("state")).toString(), QStringLiteral("ended"));
    EXPECT_EQ(last.value(QLatin1String("exit_status")).toInt(-1), station::AllOk);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000)) << err.toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), station::AllOk) << out.toStdString() << err.toStdString();
    for (auto &sim : sims)
        EXPECT_TRUE(programmed(*sim)) << sim->slavePath();
    const QList<QJsonObject> lines = ledgerLines();
    ASSERT_EQ(lines.size(), 4) << "the older record and one per device";
    QStringList ports;
    for (const QJsonObject &line : lines.mid(1))
        ports << line.value(QLatin1String("port")).toString();
    ports.sort();
    EXPECT_EQ(ports.join(QLatin1Char(',')).toStdString(), "COM11,COM12,COM13");
    EXPECT_EQ(settingsNow(), settings);
}

// The status page bounds what a client may send and hold: headers and a
// body beyond their bounds are refused and the connection closed, without
// taking them into memory; a name that is not the server's (a DNS
// rebinding page) is not answered; a WebSocket upgrade gets one answer;
// every answer closes its connection; connections beyond the bound are
// closed at once, and the page answers again when they have gone.
TEST_F(StationTest, TheStatusPageBoundsEveryRequestAndAnswersOnlyForItsOwnNames)
{
    // A serial with a NUL: the table and its link carry it as the ledger
    // keeps it, so that the link finds the history.
    link(addDevice(11, {}, 0, QString::fromUtf8("LS\0NUL", 6)), 11);
    QProcess p;
    QByteArray err;
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--serve"), QStringLiteral("0")});
    const quint16 port = servedPort(p, err);
    ASSERT_NE(port, 0) << err.toStdString();
    const struct {
        const char *what;
        QByteArray request;
        int status;
    } cases[] = {
        {"headers beyond the bound", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + QByteArray(40000, 'a') + "\r\n\r\n", 431},
        {"a body of 400 MiB announced", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 419430400\r\n\r\n" + QByteArray(4096, 'b'), 413},
        {"a chunked body", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
        {"another site's name", "GET /history.json?serial=LS0001221 HTTP/1.1\r\nHost: attacker.example:8080\r\n\r\n", 421},
        {"no Host", "GET /status.json HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: attacker.example\r\n\r\n", 400},
        {"a WebSocket upgrade", "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n", 200},
        {"keep-alive asked", "GET /status.json HTTP/1.1\r\nHost: localhost:1234\r\nConnection: keep-alive\r\n\r\n", 200},
        {"Connection: close", "GET /status.json HTTP/1.1\r\nHost: [::1]\r\nConnection: close\r\n\r\n", 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool closed = false;
        const HttpAnswer a = rawHttp(port, c.request, false, &closed);
        EXPECT_EQ(a.status, c.status) << a.body.toStdString();
        EXPECT_TRUE(closed) << "one answer, then the connection is closed";
    }

    // More connections than the bound, each silent: the ones beyond it are
    // closed at once.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 40; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(held.back()->waitForConnected(5000));
    }
    int closedByServer = 0;
    for (auto &s : held)
        closedByServer += s->state() == QAbstractSocket::UnconnectedState || s->waitForDisconnected(200) ? 1 : 0;
    // (A connection of the cases above may not have been counted off yet.)
    EXPECT_GE(closedByServer, 40 - 32);
    EXPECT_LT(closedByServer, 40);
    held.clear();
    EXPECT_TRUE(waitFor([&] { return http(port, "GET", "/status.json").status == 200; }, 10000));

    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        return err.contains("the status page stays") || p.state() != QProcess::Running;
    }, 180000)) << err.toStdString();
    const QJsonObject status = QJsonDocument::fromJson(http(port, "GET", "/status.json").body).object();
    const QString serial = status.value(QLatin1String("devices")).toArray().at(0)[QLatin1String("serial")].toString();
    EXPECT_EQ(serial, QStringLiteral("LS\\x00NUL"));
    EXPECT_TRUE(http(port, "GET", "/").body.contains("href=\"history?serial=LS%5Cx00NUL\"")) << "the link by the stored value";
    EXPECT_EQ(QJsonDocument::fromJson(http(port, "GET", "/history.json?serial=" + QUrl::toPercentEncoding(serial)).body).array().size(), 1);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000)) << err.toStdString();
    EXPECT_EQ(p.exitCode(), station::AllOk) << err.toStdString();
    EXPECT_TRUE(programmed(*sims[0]));
}
