// The station's ledger in a real PostgreSQL server that the test starts
// itself: a row per device run, the spool when the server goes away during
// a run and --flush that sends it once, two stations writing at once, the
// history of a serial from the database and from the file, and a password
// that never shows.
#include "PgServer.h"
#include "StationFixture.h"
#include "station/StationStatus.h"
#include "upload/Outcome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

class PgStationTest : public StationTest {
protected:
    // One server for the whole program: starting one takes seconds.
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "station_pg_tests";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app = new QCoreApplication(argc, argv);
        server = new PgServer;
        QString error;
        if (!server->start(error))
            startError = error;
    }
    static void TearDownTestSuite()
    {
        delete server; // stops it, also after a failed test
        server = nullptr;
    }

    void SetUp() override
    {
        StationTest::SetUp();
        ASSERT_TRUE(startError.isEmpty()) << startError.toStdString();
        QString error;
        if (!server->running()) {
            ASSERT_TRUE(server->start(error)) << error.toStdString();
        }
        // A database of each test's own.
        database = QStringLiteral("line_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        ASSERT_TRUE(server->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + database, error))
            << error.toStdString();
        // The spool lies in the test's data folder, never the user's.
        extraEnv.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        extraEnv.insert(QStringLiteral("PGPASSFILE"), home.filePath(QStringLiteral("no-pgpass")));
    }

    QList<QStringList> rows(const QString &sql)
    {
        QList<QStringList> result;
        QString error;
        EXPECT_TRUE(server->exec(database, sql, error, &result)) << error.toStdString();
        return result;
    }

    // Runs the station's own ledger commands (no device) to their end.
    int ledgerCommand(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr)
    {
        return runStation(args, out, err);
    }

    QStringList spools() const
    {
        return QDir(home.filePath(QStringLiteral("data/qorbin-usb"))).entryList({QStringLiteral("spool-*.jsonl")});
    }

    // COM11, slow enough to be in the middle of its run when the server is
    // stopped.
    devsim::Simulator &slowDevice()
    {
        devsim::Simulator &sim = addDevice(11, {}, 19200);
        link(sim, 11);
        return sim;
    }
    // The database without the password in its URI: from PGPASSWORD, as
    // libpq takes it.
    QString uriWithPasswordFromEnvironment()
    {
        extraEnv.insert(QStringLiteral("PGPASSWORD"), QLatin1String(PgServer::kPassword));
        return server->uri(database, false);
    }

    // Puts lines into the spool of uri, as a station would have left them
    // there; --flush names the spool (not there while nothing waits).
    bool addToSpool(const QString &uri, const QByteArray &lines)
    {
        QByteArray out, err;
        EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), uri, QStringLiteral("--flush")}, &out, &err), station::AllOk)
            << err.toStdString();
        const QRegularExpressionMatch named =
            QRegularExpression(QStringLiteral("the spool (\\S+) to ")).match(QString::fromLocal8Bit(out));
        EXPECT_TRUE(named.hasMatch()) << out.toStdString();
        QFile spool(named.captured(1));
        EXPECT_TRUE(spool.fileName().startsWith(home.filePath(QStringLiteral("data/qorbin-usb/spool-")))) << out.toStdString();
        if (!named.hasMatch() || !QDir().mkpath(QFileInfo(spool).absolutePath()) || !spool.open(QIODevice::Append))
            return false;
        return spool.write(lines) == lines.size();
    }

    // The same for a database that cannot be reached: --history names its
    // spool then. The spool's path; empty when it could not be written.
    QString addToSpoolOf(const QString &unreachable, const QByteArray &lines)
    {
        QByteArray out, err;
        EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), unreachable, QStringLiteral("--history"), QStringLiteral("none")}, &out, &err),
                  station::Unusable);
        const QRegularExpressionMatch named =
            QRegularExpression(QStringLiteral("this PC's spool (\\S+) are shown")).match(QString::fromLocal8Bit(err));
        EXPECT_TRUE(named.hasMatch()) << err.toStdString();
        QFile spool(named.captured(1));
        if (!named.hasMatch() || !QDir().mkpath(QFileInfo(spool).absolutePath()) || !spool.open(QIODevice::Append) ||
            spool.write(lines) != lines.size())
            return {};
        return spool.fileName();
    }

    static void expectNoPassword(const QByteArray &text)
    {
        EXPECT_FALSE(text.contains(PgServer::kPassword)) << text.toStdString();
        EXPECT_FALSE(text.contains(QUrl::toPercentEncoding(QLatin1String(PgServer::kPassword)))) << text.toStdString();
    }

    static inline QCoreApplication *app = nullptr;
    static inline PgServer *server = nullptr;
    static inline QString startError;
    QString database;
};

} // namespace

TEST_F(PgStationTest, ThreeDevicesWriteARowEachWithTheRecordsFields)
{
    for (int com : {11, 12, 13})
        link(addDevice(com), com);
    const QString pkg = package();
    QByteArray out, err;
    EXPECT_EQ(runStation({pkg, QStringLiteral("--ports"), QStringLiteral("COM11,COM12,COM13"), QStringLiteral("--json"),
                          QStringLiteral("--ledger"), server->uri(database)},
                         &out, &err),
              station::AllOk)
        << err.toStdString();
    expectNoPassword(out + err);
    const QJsonObject summary = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(summary.value(QLatin1String("ledger")).toString(), server->uri(database, false));
    EXPECT_EQ(summary.value(QLatin1String("spooled")).toInt(-1), 0);

    const QList<QStringList> stored =
        rows(QStringLiteral("SELECT serial, port, station, model, result, exit_code, sha256, package, id::text, "
                            "record->>'serial', started = (record->>'started')::timestamptz FROM qorbin_uploads ORDER BY serial"));
    ASSERT_EQ(stored.size(), 3) << err.toStdString();
    const QString sha = QString::fromLatin1(sha256(pkg).toHex());
    for (int i = 0; i < 3; ++i) {
        const QStringList &r = stored[i];
        const int com = 11 + i;
        SCOPED_TRACE(com);
        EXPECT_EQ(r[0], QStringLiteral("LS000%1").arg(com * 111));
        EXPECT_EQ(r[1], QStringLiteral("COM%1").arg(com));
        EXPECT_EQ(r[2], QSysInfo::machineHostName());
        EXPECT_EQ(r[3], QStringLiteral("Lab Standard 2x20"));
        EXPECT_EQ(r[4], QStringLiteral("ok"));
        EXPECT_EQ(r[5], QString::number(upload::toInt(upload::ExitCode::Success)));
        EXPECT_EQ(r[6], sha);
        EXPECT_EQ(r[7], pkg);
        EXPECT_EQ(r[9], r[0]) << "the whole record is kept beside the columns";
        EXPECT_EQ(r[10], QStringLiteral("true"));
        for (const QJsonValue &d : summary.value(QLatin1String("devices")).toArray())
            if (d.toObject().value(QLatin1String("serial")).toString() == r[0]) {
                EXPECT_EQ(d.toObject().value(QLatin1String("id")).toString(), r[8]);
                EXPECT_EQ(d.toObject().value(QLatin1String("recorded")).toString(), QStringLiteral("ledger"));
            }
    }
    EXPECT_EQ(rows(QStringLiteral("SELECT version FROM qorbin_schema")), (QList<QStringList>{{QStringLiteral("1")}}));
    for (auto &sim : sims)
        EXPECT_TRUE(programmed(*sim));
}

// The server goes away in the middle of a run: the device is programmed
// all the same, the station ends 0 and says where the record waits; once
// the server is back, --flush sends it, and a second --flush adds nothing.
// The password comes from PGPASSWORD here, as libpq takes it.
TEST_F(PgStationTest, AServerStoppedDuringARunSpoolsTheRecordAndFlushSendsItOnce)
{
    devsim::Simulator &sim = slowDevice();
    const QString ledgerUri = uriWithPasswordFromEnvironment();
    QProcess p;
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), ledgerUri,
                     QStringLiteral("--json")});
    QString ignored;
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        return p.state() != QProcess::Running || server->exec(database, QStringLiteral("SELECT 1 FROM qorbin_schema"), ignored);
    }, 60000));
    ASSERT_EQ(p.state(), QProcess::Running) << out.toStdString();
    // The station has made its table: now the server goes.
    ASSERT_TRUE(server->stop());
    ASSERT_TRUE(p.waitForFinished(180000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), station::AllOk) << err.toStdString();
    EXPECT_TRUE(programmed(sim));
    EXPECT_TRUE(err.contains("waits in the spool")) << err.toStdString();
    EXPECT_TRUE(err.contains(ledgerUri.toUtf8())) << "the message names the server: " << err.toStdString();
    const QJsonObject summary = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(summary.value(QLatin1String("spooled")).toInt(), 1) << out.toStdString();
    EXPECT_EQ(summary.value(QLatin1String("devices")).toArray().at(0).toObject().value(QLatin1String("recorded")).toString(),
              QStringLiteral("spool"));
    ASSERT_EQ(spools().size(), 1);

    // Still down: --flush says why and keeps the record.
    QByteArray fout, ferr;
    EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), ledgerUri, QStringLiteral("--flush")}, &fout, &ferr), station::Unusable);
    EXPECT_TRUE(ferr.contains("cannot connect to " + ledgerUri.toUtf8())) << ferr.toStdString();
    EXPECT_TRUE(ferr.contains("1 record(s) still wait")) << ferr.toStdString();

    QString error;
    ASSERT_TRUE(server->start(error)) << error.toStdString();
    const struct {
        const char *says;
    } flushes[] = {{"sent 1 record(s)"}, {"sent 0 record(s)"}};
    for (const auto &f : flushes) {
        SCOPED_TRACE(f.says);
        EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), ledgerUri, QStringLiteral("--flush")}, &fout, &ferr), station::AllOk)
            << ferr.toStdString();
        EXPECT_TRUE(fout.contains(f.says)) << fout.toStdString();
        expectNoPassword(fout + ferr);
        const QList<QStringList> stored = rows(QStringLiteral("SELECT serial, result, id::text FROM qorbin_uploads"));
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0][0], QStringLiteral("LS0001221"));
        EXPECT_EQ(stored[0][1], QStringLiteral("ok"));
        EXPECT_EQ(stored[0][2], summary.value(QLatin1String("devices")).toArray().at(0).toObject().value(QLatin1String("id")).toString());
    }
    QFile spool(home.filePath(QStringLiteral("data/qorbin-usb/")) + spools().value(0));
    EXPECT_EQ(QFileInfo(spool).size(), 0);
}

// Two stations of a line start at once on an empty database: both make or
// find the table, every device run is one row.
TEST_F(PgStationTest, TwoStationsWriteAtOnce)
{
    for (int com : {11, 12, 13, 14})
        link(addDevice(com), com);
    const QString pkg = package();
    QProcess a, b;
    startStation(a, {pkg, QStringLiteral("--ports"), QStringLiteral("COM11,COM12"), QStringLiteral("--ledger"), server->uri(database)});
    startStation(b, {pkg, QStringLiteral("--ports"), QStringLiteral("COM13,COM14"), QStringLiteral("--ledger"), server->uri(database)});
    for (QProcess *p : {&a, &b}) {
        ASSERT_TRUE(p->waitForFinished(180000));
        EXPECT_EQ(p->exitCode(), station::AllOk) << p->readAllStandardError().toStdString();
    }
    const QList<QStringList> stored = rows(QStringLiteral("SELECT serial, result FROM qorbin_uploads ORDER BY serial"));
    ASSERT_EQ(stored.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(stored[i][0], QStringLiteral("LS000%1").arg((11 + i) * 111));
        EXPECT_EQ(stored[i][1], QStringLiteral("ok"));
    }
    EXPECT_TRUE(spools().isEmpty() || QFileInfo(home.filePath(QStringLiteral("data/qorbin-usb/")) + spools()[0]).size() == 0);
}

// The same records in a file ledger and, through the spool and --flush, in
// the database: --history answers the same from both, newest first, only
// that serial's, with text that cannot reach the database as SQL.
TEST_F(PgStationTest, HistoryIsTheSameFromTheFileAndTheDatabase)
{
    const QString serial = QStringLiteral("LS'7); DROP TABLE qorbin_uploads; --");
    const auto record = [&](const QString &serialNumber, const char *started, const char *result) {
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"station", "line-pc-1"},
                           {"port", "COM3"},
                           {"model", "Lab Standard 2x20"},
                           {"serial", serialNumber},
                           {"result", result},
                           {"exit_code", QString::fromLatin1(result) == QLatin1String("ok") ? 0 : -2},
                           {"started", started},
                           {"seconds", 12.5},
                           {"package", "/srv/fw/ls_fw_510.zip"},
                           {"sha256", QString(64, QLatin1Char('a'))}};
    };
    const QList<QJsonObject> written = {record(serial, "2026-03-01T10:00:00+01:00", "failed"),
                                        record(QStringLiteral("LS0000001"), "2026-03-01T11:00:00+01:00", "ok"),
                                        record(serial, "2026-03-02T09:30:00Z", "ok"),
                                        record(serial, "2026-03-01T12:00:00+01:00", "cancelled")};
    QByteArray lines;
    for (const QJsonObject &r : written)
        lines += QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
    QFile file(ledger);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines + "{\"serial\":\"LS'7); DR"); // a half line a crash left
    file.close();

    // The spool of this database: where a station would have left them.
    QByteArray out, err;
    ASSERT_TRUE(addToSpool(server->uri(database), lines));
    ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), server->uri(database), QStringLiteral("--flush")}, &out, &err), station::AllOk)
        << err.toStdString();
    EXPECT_TRUE(out.contains("sent 4 record(s)")) << out.toStdString();

    const QStringList expectedOrder{QStringLiteral("2026-03-02T09:30:00Z"), QStringLiteral("2026-03-01T12:00:00+01:00"),
                                    QStringLiteral("2026-03-01T10:00:00+01:00")};
    QByteArray texts[2];
    const QString ledgers[] = {ledger, server->uri(database)};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(ledgers[i].toStdString());
        ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), ledgers[i], QStringLiteral("--history"), serial, QStringLiteral("--json")}, &out, &err),
                  station::AllOk)
            << err.toStdString();
        const QJsonArray history = QJsonDocument::fromJson(out).array();
        QStringList order;
        for (const QJsonValue &v : history) {
            order << v.toObject().value(QLatin1String("started")).toString();
            EXPECT_EQ(v.toObject().value(QLatin1String("serial")).toString(), serial);
        }
        EXPECT_EQ(order, expectedOrder) << out.toStdString();
        ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), ledgers[i], QStringLiteral("--history"), serial}, &texts[i], &err),
                  station::AllOk);
        EXPECT_EQ(texts[i].count('\n'), 3) << texts[i].toStdString();
    }
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM qorbin_uploads")), (QList<QStringList>{{QStringLiteral("4")}}));
}

// What the station cannot use is refused before any device is touched; a
// database that does not let the station in is no reason to leave a device
// unprogrammed: its record waits in the spool, and the next start that gets
// in sends it first. No message shows the password.
TEST_F(PgStationTest, ARefusedOrUnreachableDatabaseNeverShowsThePassword)
{
    devsim::Simulator &sim = addDevice(11);
    link(sim, 11);
    const QString pkg = package();
    QString wrong = server->uri(database);
    wrong.replace(QUrl::toPercentEncoding(QLatin1String(PgServer::kPassword)), QStringLiteral("not-") + QUrl::toPercentEncoding(QLatin1String(PgServer::kPassword)));
    QFile notAFolder(home.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    const struct {
        const char *what;
        QString uri;
        QString dataHome;
        int status;
        const char *says;
    } cases[] = {
        {"no database named", QStringLiteral("postgresql://u:%1@127.0.0.1:%2/").arg(QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(PgServer::kPassword)))).arg(server->port()), {},
         station::Unusable, "names no database"},
        {"a spool that cannot be written", server->uri(database), notAFolder.fileName() + QStringLiteral("/data"),
         station::Unusable, "the spool of the ledger"},
        {"a wrong password", wrong, {}, station::AllOk, "waits in the spool"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.dataHome.isEmpty())
            extraEnv.insert(QStringLiteral("XDG_DATA_HOME"), c.dataHome);
        else
            extraEnv.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        QByteArray out, err;
        EXPECT_EQ(runStation({pkg, QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), c.uri}, &out, &err), c.status)
            << out.toStdString() << err.toStdString();
        EXPECT_TRUE((out + err).contains(c.says)) << out.toStdString() << err.toStdString();
        expectNoPassword(out + err);
        if (c.status == station::Unusable) {
            EXPECT_TRUE(sim.commandLog().empty()) << "nothing was sent to the device";
        }
    }
    EXPECT_TRUE(programmed(sim));
    QFile spool(home.filePath(QStringLiteral("data/qorbin-usb/")) + spools().value(0));
    ASSERT_TRUE(spool.open(QIODevice::ReadOnly));
    const QByteArray kept = spool.readAll();
    spool.close();
    EXPECT_EQ(kept.count('\n'), 1);
    expectNoPassword(kept);

    // The right password (one database, one spool): the next start sends
    // what waited before it touches a device.
    QByteArray out, err;
    EXPECT_EQ(runStation({pkg, QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), server->uri(database)}, &out, &err),
              station::AllOk)
        << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains("sent 1 record(s) from the spool")) << err.toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM qorbin_uploads")), (QList<QStringList>{{QStringLiteral("2")}}));
    EXPECT_EQ(QFileInfo(spool).size(), 0);
}

// The administrator's setup: the tables made once by the database's owner,
// the stations' user with INSERT and SELECT rights only. Such a station
// sends, resends (stored once) and reads.
TEST_F(PgStationTest, AStationUserThatMayOnlyAddAndReadRowsIsEnough)
{
    QByteArray out, err;
    ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), server->uri(database), QStringLiteral("--history"), QStringLiteral("none")}, &out, &err),
              station::AllOk)
        << err.toStdString();
    QString error;
    ASSERT_TRUE(server->exec(database,
                             QStringLiteral("CREATE ROLE qorbin_station LOGIN PASSWORD 'station-pw';"
                                            "GRANT CONNECT ON DATABASE %1 TO qorbin_station;"
                                            "GRANT USAGE ON SCHEMA public TO qorbin_station;"
                                            "GRANT SELECT ON qorbin_schema TO qorbin_station;"
                                            "GRANT SELECT, INSERT ON qorbin_uploads TO qorbin_station;")
                                 .arg(database),
                             error))
        << error.toStdString();
    const QString uri = QStringLiteral("postgresql://qorbin_station:station-pw@127.0.0.1:%1/%2").arg(server->port()).arg(database);
    const QJsonObject record{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {"station", "line-pc-2"},
                             {"serial", "LS0004242"},
                             {"result", "ok"},
                             {"exit_code", 0},
                             {"started", "2026-03-05T08:00:00Z"}};
    for (int copy = 0; copy < 2; ++copy) {
        SCOPED_TRACE(copy);
        ASSERT_TRUE(addToSpool(uri, QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n'));
        ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), uri, QStringLiteral("--flush")}, &out, &err), station::AllOk)
            << err.toStdString();
        EXPECT_TRUE(out.contains(copy == 0 ? "sent 1 record(s)" : "sent 0 record(s)")) << out.toStdString();
    }
    ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), uri, QStringLiteral("--history"), QStringLiteral("LS0004242"), QStringLiteral("--json")}, &out, &err),
              station::AllOk)
        << err.toStdString();
    const QJsonArray history = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(history.size(), 1) << out.toStdString();
    EXPECT_EQ(history[0].toObject().value(QLatin1String("id")), record.value(QLatin1String("id")));
}

// Neither the database nor the spool takes the record at the end: the
// device's upload stands, the record is printed, and the station ends 4.
TEST_F(PgStationTest, ARecordThatNeitherTheDatabaseNorTheSpoolTakesEndsWithStatusFour)
{
    devsim::Simulator &sim = addDevice(11, {}, 19200);
    link(sim, 11);
    // Nobody listens on port 1: the connection is refused at once.
    const QString uri = QStringLiteral("postgresql://%1:%2@127.0.0.1:1/%3")
                            .arg(QLatin1String(PgServer::kUser),
                                 QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(PgServer::kPassword))), database);
    QProcess p;
    QByteArray out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput, [&] { out += p.readAllStandardOutput(); });
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), uri});
    ASSERT_TRUE(waitFor([&] { p.waitForReadyRead(50); return out.contains("ls_gui_50904slk.zip ("); }, 120000)) << out.toStdString();
    // The spool was there at the start; now its place is taken.
    ASSERT_EQ(spools().size(), 1);
    const QString spool = home.filePath(QStringLiteral("data/qorbin-usb/")) + spools()[0];
    ASSERT_TRUE(QFile::remove(spool));
    ASSERT_TRUE(QDir().mkpath(spool));
    ASSERT_TRUE(p.waitForFinished(180000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), station::RecordLost) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(programmed(sim));
    EXPECT_TRUE(out.contains("it is a folder, not a file; the record: {")) << out.toStdString();
    EXPECT_TRUE(err.contains("cannot connect to postgresql://qorbin_admin@127.0.0.1:1/")) << "said at the start: " << err.toStdString();
    expectNoPassword(out + err);
}

// The server stops answering (SIGSTOP) after the station has connected:
// the kernel still takes the bytes, so neither keepalives nor the server's
// own statement_timeout end the wait. The station keeps its status page
// live meanwhile, ends its work by itself with the device's result, and
// the record waits in the spool until --flush sends it.
TEST_F(PgStationTest, AServerThatStopsAnsweringHoldsNothingUpAndTheRecordWaitsInTheSpool)
{
    devsim::Simulator &sim = slowDevice();
    const QString ledgerUri = uriWithPasswordFromEnvironment();
    QProcess p;
    QByteArray err;
    startStation(p, {package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), ledgerUri,
                     QStringLiteral("--serve"), QStringLiteral("0")});
    const quint16 port = servedPort(p, err);
    ASSERT_NE(port, 0) << err.toStdString();
    ASSERT_TRUE(server->pause(true));
    struct Resume {
        PgServer *s;
        ~Resume() { s->pause(false); }
    } resume{server};
    // The run ends; the record then waits on the silent server, and the
    // page answers all the same.
    QJsonObject status;
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        const HttpAnswer a = http(port, "GET", "/status.json");
        status = QJsonDocument::fromJson(a.body).object();
        const QJsonArray devices = status.value(QLatin1String("devices")).toArray();
        return p.state() != QProcess::Running ||
               (!devices.isEmpty() && devices[0][QLatin1String("state")].toString() == QLatin1String("done"));
    }, 120000)) << err.toStdString();
    ASSERT_EQ(p.state(), QProcess::Running) << "the station waits for the record's answer: " << err.toStdString();
    const HttpAnswer during = http(port, "GET", "/status.json");
    EXPECT_EQ(during.status, 200) << "the status page answers while the server is silent";
    ASSERT_TRUE(waitFor([&] {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        return err.contains("the uploads have ended") || p.state() != QProcess::Running;
    }, 60000)) << "the station ends its work by itself: " << err.toStdString();
    // The page stays with the final table until a signal.
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000)) << err.toStdString();
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), station::AllOk) << err.toStdString();
    EXPECT_TRUE(programmed(sim));
    EXPECT_TRUE(err.contains("no answer within")) << err.toStdString();
    EXPECT_TRUE(err.contains("waits in the spool")) << err.toStdString();

    // Awake again, the server may still take the statement it was sent:
    // the record is stored once all the same.
    ASSERT_TRUE(server->pause(false));
    QByteArray out;
    EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), ledgerUri, QStringLiteral("--flush")}, &out, &err), station::AllOk)
        << err.toStdString();
    EXPECT_TRUE(out.contains("the spool is empty")) << out.toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT serial, result FROM qorbin_uploads")),
              (QList<QStringList>{{QStringLiteral("LS0001221"), QStringLiteral("ok")}}));
}

// Records the database refuses for what they hold are set aside with the
// server's reason; the others go on, and the spool empties. A NUL in a
// device's text is stored as it is shown, and its history is found by that.
TEST_F(PgStationTest, ARefusedRecordIsSetAsideAndTheRestGoOn)
{
    const auto record = [](const QString &serial, const QString &started) {
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"station", "line-pc-1"},
                           {"serial", serial},
                           {"result", "ok"},
                           {"exit_code", 0},
                           {"started", started}};
    };
    // The second one's start is no time: the server refuses it.
    const struct {
        QJsonObject record;
    } lines[] = {
        {record(QStringLiteral("LS0000001"), QStringLiteral("2026-03-01T10:00:00Z"))},
        {record(QStringLiteral("LS0000002"), QStringLiteral("the day before yesterday"))},
        {record(QString::fromUtf8("LS\0NUL", 6), QStringLiteral("2026-03-01T11:00:00Z"))},
        {record(QStringLiteral("LS0000004"), QStringLiteral("2026-03-01T12:00:00Z"))},
    };
    QByteArray spooled;
    for (const auto &l : lines)
        spooled += QJsonDocument(l.record).toJson(QJsonDocument::Compact) + '\n';
    ASSERT_TRUE(addToSpool(server->uri(database), spooled));
    QByteArray out, err;
    EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), server->uri(database), QStringLiteral("--flush")}, &out, &err), station::AllOk)
        << err.toStdString();
    EXPECT_TRUE(out.contains("sent 3 record(s)")) << out.toStdString();
    EXPECT_TRUE(out.contains("1 record(s) the database refused are set aside")) << out.toStdString();
    EXPECT_TRUE(out.contains("the spool is empty")) << out.toStdString();
    EXPECT_EQ(rows(QStringLiteral("SELECT serial FROM qorbin_uploads ORDER BY serial")),
              (QList<QStringList>{{QStringLiteral("LS0000001")}, {QStringLiteral("LS0000004")}, {QStringLiteral("LS\\x00NUL")}}));
    QFile aside(home.filePath(QStringLiteral("data/qorbin-usb/")) + spools().value(0) + QStringLiteral(".refused"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << aside.fileName().toStdString();
    const QList<QByteArray> kept = aside.readAll().trimmed().split('\n');
    ASSERT_EQ(kept.size(), 1);
    const QJsonObject refused = QJsonDocument::fromJson(kept[0]).object();
    EXPECT_EQ(refused.value(QLatin1String("record")).toObject(), lines[1].record);
    EXPECT_TRUE(refused.value(QLatin1String("refused")).toString().contains(QLatin1String("the day before yesterday")))
        << kept[0].toStdString();
    // The history of the serial as it is shown.
    ASSERT_EQ(ledgerCommand({QStringLiteral("--ledger"), server->uri(database), QStringLiteral("--history"), QStringLiteral("LS\\x00NUL"),
                             QStringLiteral("--json")}, &out, &err), station::AllOk)
        << err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(out).array().size(), 1) << out.toStdString();
}

// What the station refuses before any device is touched, and what --history
// and --flush say when they cannot do all of their work: a newer table
// layout (status 2), a database that cannot be reached (the spool's records
// shown with a note), another --flush at work (said at once).
TEST_F(PgStationTest, ANewerLayoutOrAnUnreachableDatabaseIsSaidBeforeAnythingIsDone)
{
    devsim::Simulator &sim = addDevice(11);
    link(sim, 11);
    QString error;
    const QString newer = QStringLiteral("line_newer_%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(8));
    ASSERT_TRUE(server->exec(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + newer, error)) << error.toStdString();
    ASSERT_TRUE(server->exec(newer, QStringLiteral("CREATE TABLE qorbin_schema (version integer NOT NULL); INSERT INTO qorbin_schema VALUES (2)"), error))
        << error.toStdString();
    QByteArray out, err;
    EXPECT_EQ(runStation({package(), QStringLiteral("--ports"), QStringLiteral("COM11"), QStringLiteral("--ledger"), server->uri(newer)}, &out, &err),
              station::Unusable)
        << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains("newer than this station's")) << err.toStdString();
    EXPECT_TRUE(sim.commandLog().empty()) << "nothing was sent to the device";

    // A record in the spool of a database nobody answers for.
    const QString down = QStringLiteral("postgresql://%1@127.0.0.1:1/%2").arg(QLatin1String(PgServer::kUser), database);
    const QJsonObject waiting{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"serial", "LS0007777"},
                              {"result", "ok"}, {"started", "2026-03-09T08:00:00Z"}};
    const QString spool = addToSpoolOf(down, QJsonDocument(waiting).toJson(QJsonDocument::Compact) + '\n');
    ASSERT_FALSE(spool.isEmpty());
    EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), down, QStringLiteral("--history"), QStringLiteral("LS0007777"), QStringLiteral("--json")},
                            &out, &err),
              station::Unusable);
    const QJsonArray shown = QJsonDocument::fromJson(out).array();
    ASSERT_EQ(shown.size(), 1) << out.toStdString() << err.toStdString();
    EXPECT_EQ(shown[0].toObject().value(QLatin1String("id")), waiting.value(QLatin1String("id")));
    EXPECT_TRUE(err.contains("cannot connect to " + down.toUtf8())) << err.toStdString();
    EXPECT_TRUE(err.contains("only the 1 record(s) waiting in this PC's spool")) << err.toStdString();

    // Another --flush at work holds the spool: this one says so at once.
    const int busy = ::open(QFile::encodeName(spool + QStringLiteral(".flush")).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(busy, 0);
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);
    EXPECT_EQ(ledgerCommand({QStringLiteral("--ledger"), down, QStringLiteral("--flush")}, &out, &err), station::Unusable);
    EXPECT_TRUE(err.contains("another station is sending the spool")) << err.toStdString();
    ::close(busy);
}

// The database named outside the command line (QORBIN_LEDGER), or on it
// with a password: then a warning, and the password is not in the process
// list while the station runs. A URI given as a package never shows it.
TEST_F(PgStationTest, APasswordStaysOutOfTheProcessListAndTheMessages)
{
    link(addDevice(11), 11);
    const QString pkg = package();
    for (const bool fromEnvironment : {false, true}) {
        SCOPED_TRACE(fromEnvironment);
        if (fromEnvironment)
            extraEnv.insert(QStringLiteral("QORBIN_LEDGER"), server->uri(database));
        QProcess p;
        QByteArray err;
        startStation(p, fromEnvironment ? QStringList{pkg, QStringLiteral("--ports"), QStringLiteral("COM11")}
                                        : QStringList{pkg, QStringLiteral("--ports"), QStringLiteral("COM11"),
                                                      QStringLiteral("--ledger"), server->uri(database)});
        // Read once the station has said it took the password out.
        QByteArray cmdline;
        ASSERT_TRUE(waitFor([&] {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
            QFile f(QStringLiteral("/proc/%1/cmdline").arg(p.processId()));
            cmdline = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return p.state() != QProcess::Running || fromEnvironment || err.contains("warning: a password");
        }, 30000));
        EXPECT_TRUE(cmdline.contains("COM11")) << cmdline.toStdString();
        expectNoPassword(cmdline);
        ASSERT_TRUE(p.waitForFinished(180000));
        err += p.readAllStandardError();
        EXPECT_EQ(p.exitCode(), station::AllOk) << err.toStdString();
        EXPECT_EQ(err.count("warning: a password on the command line"), fromEnvironment ? 0 : 1) << err.toStdString();
        expectNoPassword(err);
    }
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM qorbin_uploads")), (QList<QStringList>{{QStringLiteral("2")}}));
    extraEnv.remove(QStringLiteral("QORBIN_LEDGER"));
    QByteArray out, err;
    EXPECT_EQ(ledgerCommand({QStringLiteral("--flush"), server->uri(database)}, &out, &err), station::Unusable);
    EXPECT_TRUE(err.contains("a database goes after --ledger")) << err.toStdString();
    expectNoPassword(out + err);
}
