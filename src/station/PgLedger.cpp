#include "station/PgLedger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace {
QString spoolFor(const PgUri &uri, const QString &uriError)
{
    // One spool per database (the URI without its password), so that two
    // lines' records never mix; beside the default file ledger.
    const QString key = uriError.isEmpty() ? uri.display() : QStringLiteral("unusable");
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QFileInfo(Ledger::defaultPath()).absolutePath() + QStringLiteral("/spool-") + QString::fromLatin1(hash) +
           QStringLiteral(".jsonl");
}

PgUri parsed(const QString &text, QString &error)
{
    PgUri uri;
    PgLedger::ParseUri(text, uri, error);
    return uri;
}

const char kCreateSchema[] = "CREATE TABLE IF NOT EXISTS qorbin_schema (version integer NOT NULL)";
const char kCreateUploads[] =
    "CREATE TABLE IF NOT EXISTS qorbin_uploads ("
    " id uuid PRIMARY KEY,"
    " station text NOT NULL,"
    " port text,"
    " device text,"
    " model text,"
    " serial text,"
    " result text NOT NULL,"
    " exit_code integer,"
    " started timestamptz,"
    " seconds double precision,"
    " package text,"
    " sha256 text,"
    " reason text,"
    " record jsonb NOT NULL,"
    " stored timestamptz NOT NULL DEFAULT now())";
const char kCreateSerialIndex[] = "CREATE INDEX IF NOT EXISTS qorbin_uploads_serial ON qorbin_uploads (serial, started)";
const char kInsert[] =
    "INSERT INTO qorbin_uploads (id, station, port, device, model, serial, result, exit_code, started, seconds,"
    " package, sha256, reason, record)"
    " VALUES ($1::uuid, $2, $3, $4, $5, $6, $7, $8::integer, NULLIF($9, '')::timestamptz, $10::double precision, $11,"
    " $12, $13, $14::jsonb)"
    " ON CONFLICT (id) DO NOTHING";
QString systemError(int e = errno) { return QString::fromLocal8Bit(std::strerror(e)); }

// Kinds of a server's refusal that lie in the record itself (a text the
// database cannot hold, a value out of range, a missing field): another
// record may well be taken. Anything else says nothing about the record.
bool refusesTheRecord(const QByteArray &sqlstate)
{
    return sqlstate.startsWith("22") || sqlstate.startsWith("23") || sqlstate.startsWith("54");
}
} // namespace

// One connection to the server. Every wait (connecting, sending, the
// answer) is bounded here with poll(): a server stopped, or one that
// accepts and never answers, ends the wait with an error and the
// connection is dropped.
class PgConnection {
public:
    struct Result {
        bool ok = false;
        bool refused = false;       // the server answered with an error for this statement
        QByteArray sqlstate;
        QString error;
        QList<QList<QByteArray>> rows; // NULL is a null QByteArray
        int affected = 0;
    };

    ~PgConnection() { close(); }
    bool isOpen() const { return m_conn && PQstatus(m_conn) == CONNECTION_OK; }
    void close()
    {
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
    }

    bool open(const PgUri &uri, QString &error)
    {
        close();
        const QByteArray port = uri.port > 0 ? QByteArray::number(uri.port) : QByteArray();
        const QList<QPair<const char *, QByteArray>> given{
            {"host", uri.host.toUtf8()},
            {"port", port},
            {"dbname", uri.database.toUtf8()},
            {"user", uri.user.toUtf8()},
            // Empty: libpq takes PGPASSWORD or ~/.pgpass itself.
            {"password", uri.password.toUtf8()},
            {"sslmode", uri.sslmode.toUtf8()},
            {"application_name", "qorbin-station"},
            {"connect_timeout", QByteArray::number(PgLedger::kConnectTimeoutS)},
            {"keepalives_idle", "5"},
            {"keepalives_interval", "2"},
            {"keepalives_count", "3"},
            {"tcp_user_timeout", QByteArray::number(PgLedger::kStatementTimeoutMs)},
            // The server's notices (a table another station made first)
            // stay off the station's output.
            {"options", "-c statement_timeout=" + QByteArray::number(PgLedger::kStatementTimeoutMs) +
                            " -c client_min_messages=warning"},
        };
        std::vector<const char *> keys, values;
        for (const auto &[key, value] : given)
            if (!value.isEmpty()) {
                keys.push_back(key);
                values.push_back(value.constData());
            }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
        if (!m_conn || PQstatus(m_conn) == CONNECTION_BAD) {
            error = lastError();
            close();
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        const int boundMs = PgLedger::kConnectTimeoutS * 1000;
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED) {
                error = lastError();
                close();
                return false;
            }
            if (!wait(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, clock, boundMs)) {
                error = QStringLiteral("no answer within %1 s").arg(PgLedger::kConnectTimeoutS);
                close();
                return false;
            }
            state = PQconnectPoll(m_conn);
        }
        PQsetnonblocking(m_conn, 1);
        return true;
    }

    // One statement with its values as parameters (never in its text).
    // A null QByteArray is SQL's NULL.
    Result exec(const char *sql, const QList<QByteArray> &params = {})
    {
        Result r;
        if (!isOpen()) {
            r.error = QStringLiteral("not connected");
            return r;
        }
        std::vector<const char *> values;
        for (const QByteArray &p : params)
            values.push_back(p.isNull() ? nullptr : p.constData());
        QElapsedTimer clock;
        clock.start();
        const int boundMs = PgLedger::kStatementTimeoutMs;
        const auto lost = [&](const QString &why) {
            r.error = why;
            close();
            return r;
        };
        if (!PQsendQueryParams(m_conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
            return lost(lastError());
        for (;;) { // sent whole, also into a full socket
            const int f = PQflush(m_conn);
            if (f < 0)
                return lost(lastError());
            if (f == 0)
                break;
            if (!wait(POLLOUT | POLLIN, clock, boundMs))
                return lost(noAnswer());
            if (!PQconsumeInput(m_conn))
                return lost(lastError());
        }
        PGresult *last = nullptr;
        for (;;) {
            while (PQisBusy(m_conn)) {
                if (!wait(POLLIN, clock, boundMs)) {
                    PQclear(last);
                    return lost(noAnswer());
                }
                if (!PQconsumeInput(m_conn)) {
                    PQclear(last);
                    return lost(lastError());
                }
            }
            PGresult *res = PQgetResult(m_conn);
            if (!res)
                break;
            // The first error stands; otherwise the last result.
            if (last && PQresultStatus(last) != PGRES_COMMAND_OK && PQresultStatus(last) != PGRES_TUPLES_OK) {
                PQclear(res);
                continue;
            }
            PQclear(last);
            last = res;
        }
        if (!last)
            return lost(lastError());
        const ExecStatusType status = PQresultStatus(last);
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            r.ok = true;
            r.affected = QByteArray(PQcmdTuples(last)).toInt();
            for (int row = 0; row < PQntuples(last); ++row) {
                QList<QByteArray> fields;
                for (int col = 0; col < PQnfields(last); ++col)
                    fields << (PQgetisnull(last, row, col) ? QByteArray() : QByteArray(PQgetvalue(last, row, col)));
                r.rows << fields;
            }
        } else {
            r.sqlstate = PQresultErrorField(last, PG_DIAG_SQLSTATE);
            r.error = QString::fromUtf8(PQresultErrorField(last, PG_DIAG_MESSAGE_PRIMARY));
            if (r.error.isEmpty())
                r.error = QString::fromUtf8(PQresultErrorMessage(last)).trimmed();
            // An answer from a server that still talks: a refusal, not a
            // lost connection.
            r.refused = isOpen() && !r.sqlstate.startsWith("08") && !r.sqlstate.startsWith("57");
            if (!isOpen())
                close();
        }
        PQclear(last);
        return r;
    }

private:
    QString noAnswer() const
    {
        return QStringLiteral("no answer within %1 s: the connection is dropped").arg(PgLedger::kStatementTimeoutMs / 1000);
    }
    QString lastError() const
    {
        const QString text = m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QString();
        return text.isEmpty() ? QStringLiteral("no connection could be made") : text;
    }
    // Until the socket is ready for events or the bound has passed.
    bool wait(short events, const QElapsedTimer &clock, int boundMs) const
    {
        for (;;) {
            const qint64 left = boundMs - clock.elapsed();
            if (left <= 0)
                return false;
            pollfd p{PQsocket(m_conn), events, 0};
            if (p.fd < 0)
                return true; // libpq says what is wrong next
            const int n = ::poll(&p, 1, int(left));
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return true;
        }
    }

    PGconn *m_conn = nullptr;
};

QString PgUri::display() const
{
    // Written out, not through QUrl, which drops the "//" of a URI without a
    // host (postgresql:///line, the local socket).
    const auto enc = [](const QString &t, const char *keep = "") {
        return QString::fromLatin1(QUrl::toPercentEncoding(t, keep));
    };
    QString text = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        text += enc(user) + QLatin1Char('@');
    text += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : enc(host, "-._~");
    if (port >= 0)
        text += QLatin1Char(':') + QString::number(port);
    text += QLatin1Char('/') + enc(database);
    if (!sslmode.isEmpty())
        text += QStringLiteral("?sslmode=") + sslmode;
    return text;
}

bool PgLedger::ParseUri(const QString &text, PgUri &out, QString &error)
{
    if (text.contains(QLatin1Char('#'))) {
        // A '#' (in a password, say) would cut the URI short: said, not dropped.
        error = QStringLiteral("the ledger's URI holds a '#', which would start a #fragment: write it %23");
        return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("postgresql") && url.scheme() != QLatin1String("postgres"))) {
        error = QStringLiteral("the ledger's URI is not postgresql://[user[:password]@]host[:port]/database");
        return false;
    }
    out.user = url.userName(QUrl::FullyDecoded);
    out.password = url.password(QUrl::FullyDecoded);
    out.host = url.host(QUrl::FullyDecoded);
    out.port = url.port(-1);
    out.database = url.path(QUrl::FullyDecoded).mid(1);
    if (out.database.isEmpty() || out.database.contains(QLatin1Char('/'))) {
        error = QStringLiteral("the ledger %1 names no database: postgresql://[user[:password]@]host[:port]/database")
                    .arg(out.display());
        return false;
    }
    const QUrlQuery query(url);
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
        static const QStringList modes{"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
        if (key == QLatin1String("sslmode") && modes.contains(value)) {
            out.sslmode = value;
        } else {
            error = QStringLiteral("the ledger %1: only sslmode=%2 may follow the database, not '%3'")
                        .arg(out.display(), modes.join(QLatin1Char('|')), key);
            return false;
        }
    }
    return true;
}


PgLedger::PgLedger(const QString &uri)
    : m_uri(parsed(uri, m_uriError)), m_db(std::make_unique<PgConnection>()),
      m_spool(spoolFor(m_uri, m_uriError), {}, QStringLiteral("spool"))
{
}

PgLedger::~PgLedger() = default;

QString PgLedger::scrub(QString text) const
{
    if (!m_uri.password.isEmpty()) {
        text.replace(m_uri.password, QStringLiteral("***"));
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(m_uri.password)), QStringLiteral("***"));
    }
    return text.simplified();
}

void PgLedger::disconnect() { m_db->close(); }

bool PgLedger::connect(QString &error)
{
    if (!m_uriError.isEmpty()) {
        error = m_uriError;
        return false;
    }
    if (m_db->isOpen())
        return true;
    if (m_sinceFailure.isValid() && m_sinceFailure.elapsed() < kRetryAfterMs) {
        error = m_lastError;
        return false;
    }
    QString why;
    bool ok = m_db->open(m_uri, why);
    if (!ok)
        error = QStringLiteral("cannot connect to %1: %2").arg(name(), scrub(why));
    else if (!ensureSchema(error)) {
        disconnect();
        ok = false;
    }
    if (ok) {
        m_sinceFailure.invalidate();
    } else {
        m_lastError = error;
        m_sinceFailure.start();
    }
    return ok;
}

bool PgLedger::ensureSchema(QString &error)
{
    // Read first: a station's user may have no right to create tables
    // once the administrator has made them.
    // A newer layout than this station's: nothing may be written.
    const auto fits = [&](int version) {
        if (version <= kSchemaVersion)
            return true;
        m_incompatible = true;
        error = QStringLiteral("the ledger %1 has the table layout %2, newer than this station's %3: update the station")
                    .arg(name())
                    .arg(version)
                    .arg(kSchemaVersion);
        return false;
    };
    PgConnection::Result read = m_db->exec("SELECT max(version) FROM qorbin_schema");
    if (read.ok && !read.rows.isEmpty() && !read.rows[0].value(0).isNull())
        return fits(read.rows[0][0].toInt());
    if (!read.ok && read.sqlstate == "42501") { // insufficient_privilege
        error = QStringLiteral("the ledger %1 does not let %2 read the table qorbin_schema: the database's owner grants "
                               "SELECT on qorbin_schema and SELECT, INSERT on qorbin_uploads to the stations' user")
                    .arg(name(), m_uri.user.isEmpty() ? QStringLiteral("this user") : m_uri.user);
        return false;
    }
    if (!read.ok && !read.refused) {
        error = QStringLiteral("cannot read the table qorbin_schema in %1: %2").arg(name(), scrub(read.error));
        return false;
    }
    // Two stations starting on an empty database: one creates, the other
    // waits for it (the lock ends with the transaction).
    const char *statements[] = {"BEGIN", "SELECT pg_advisory_xact_lock(7150213)", kCreateSchema, kCreateUploads,
                                kCreateSerialIndex};
    for (const char *statement : statements) {
        const PgConnection::Result r = m_db->exec(statement);
        if (!r.ok) {
            error = QStringLiteral("cannot create the table qorbin_uploads in %1: %2").arg(name(), scrub(r.error));
            m_db->exec("ROLLBACK");
            return false;
        }
    }
    PgConnection::Result r = m_db->exec(
        "INSERT INTO qorbin_schema (version) SELECT $1::integer WHERE NOT EXISTS (SELECT 1 FROM qorbin_schema)",
        {QByteArray::number(kSchemaVersion)});
    if (r.ok)
        r = m_db->exec("SELECT max(version) FROM qorbin_schema");
    if (!r.ok) {
        error = QStringLiteral("cannot create the table qorbin_uploads in %1: %2").arg(name(), scrub(r.error));
        m_db->exec("ROLLBACK");
        return false;
    }
    // Another station may have made a newer layout while this one waited.
    const int version = r.rows.value(0).value(0).toInt();
    r = m_db->exec("COMMIT");
    if (!r.ok) {
        error = QStringLiteral("cannot create the table qorbin_uploads in %1: %2").arg(name(), scrub(r.error));
        return false;
    }
    return fits(version);
}

bool PgLedger::insert(const QJsonObject &stored, bool &added, bool &refused, QString &error)
{
    refused = false;
    // A NUL cannot be a database's text: kept as it is shown.
    const QJsonObject r = ledger::StoredRecord(stored);
    const auto text = [&](const char *key) {
        const QJsonValue v = r.value(QLatin1String(key));
        return v.isString() ? v.toString().toUtf8() : QByteArray();
    };
    const QJsonValue code = r.value(QLatin1String("exit_code"));
    const QJsonValue seconds = r.value(QLatin1String("seconds"));
    QByteArray result = r.value(QLatin1String("result")).toString().toUtf8();
    if (result.isNull())
        result = ""; // NOT NULL: an empty result is refused by its own check, not taken as NULL
    QByteArray started = r.value(QLatin1String("started")).toString().toUtf8();
    if (started.isNull())
        started = "";
    // Every value bound: nothing from a device or a package becomes SQL.
    const PgConnection::Result res = m_db->exec(
        kInsert, {r.value(QLatin1String("id")).toString().toUtf8(), text("station"), text("port"), text("device"),
                  text("model"), text("serial"), result, code.isDouble() ? QByteArray::number(code.toInt()) : QByteArray(),
                  started, seconds.isDouble() ? QByteArray::number(seconds.toDouble(), 'g', 17) : QByteArray(),
                  text("package"), text("sha256"), text("reason"), QJsonDocument(r).toJson(QJsonDocument::Compact)});
    if (!res.ok) {
        refused = res.refused && refusesTheRecord(res.sqlstate);
        error = QStringLiteral("%1 did not take the record: %2").arg(name(), scrub(res.error));
        return false;
    }
    added = res.affected > 0;
    return true;
}

bool PgLedger::setAside(const QJsonObject &record, const QString &reason, QString &error)
{
    QFile aside(refusedPath());
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("refused"), reason}, {QStringLiteral("record"), record}}).toJson(QJsonDocument::Compact) +
        '\n';
    if (!aside.open(QIODevice::Append) || aside.write(line) != line.size() || !aside.flush()) {
        error = QStringLiteral("cannot set aside a record the database refused in %1: %2").arg(refusedPath(), aside.errorString());
        return false;
    }
    return true;
}

bool PgLedger::check(QStringList &notes, QString &error)
{
    if (!m_uriError.isEmpty()) {
        error = m_uriError;
        return false;
    }
    // Where records wait when the database cannot take them: without it a
    // record could be lost, so the station does not start.
    QString spoolError;
    if (!m_spool.check(spoolError)) {
        error = QStringLiteral("the spool of the ledger %1 cannot be written: %2").arg(name(), spoolError);
        return false;
    }
    Flushed f;
    QString why;
    const bool flushed = flush(f, why);
    if (m_incompatible) {
        error = why;
        return false;
    }
    if (f.sent > 0)
        notes << QStringLiteral("sent %1 record(s) from the spool %2 to the ledger %3").arg(f.sent).arg(m_spool.path(), name());
    if (f.setAside > 0)
        notes << QStringLiteral("the ledger %1 refused %2 record(s) of the spool: set aside in %3 with its reasons")
                     .arg(name())
                     .arg(f.setAside)
                     .arg(refusedPath());
    if (!flushed) {
        notes << QStringLiteral("%1; records wait in the spool %2 until it can take them").arg(why, m_spool.path());
        return true;
    }
    return true;
}

LedgerBackend::Stored PgLedger::append(const QJsonObject &record, QString &note)
{
    if (m_incompatible) {
        note = m_lastError;
        return Stored::Lost;
    }
    QString error;
    bool added = false, refused = false;
    const bool wasOpen = m_db->isOpen();
    bool ok = connect(error) && insert(record, added, refused, error);
    if (!ok && !refused && wasOpen && !m_db->isOpen() && !error.contains(QLatin1String("no answer within"))) {
        // The connection may have died with a server that has come back
        // since; a server that went silent is not asked twice.
        m_sinceFailure.invalidate();
        ok = connect(error) && insert(record, added, refused, error);
    }
    if (ok) {
        if (m_spooled) {
            // The database is back: what waited goes now.
            Flushed f;
            QString why;
            if (flush(f, why) && f.left == 0)
                m_spooled = false;
        }
        return Stored::Ledger;
    }
    if (refused) {
        // The record's own fault: kept aside with the reason; the
        // connection stays and the next record goes as usual.
        QString asideError;
        if (setAside(record, error, asideError)) {
            note = QStringLiteral("%1; the record is set aside in %2").arg(error, refusedPath());
            return Stored::SetAside;
        }
        error += QStringLiteral(", and ") + asideError;
    }
    disconnect();
    if (!m_sinceFailure.isValid() && !refused) {
        m_lastError = error;
        m_sinceFailure.start();
    }
    QString spoolError;
    if (m_spool.append(record, spoolError)) {
        m_spooled = true;
        note = QStringLiteral("%1; the record waits in the spool %2 (qorbin-station --ledger %3 --flush sends it)")
                   .arg(error, m_spool.path(), name());
        return Stored::Spool;
    }
    note = QStringLiteral("%1, and %2").arg(error, spoolError);
    return Stored::Lost;
}

bool PgLedger::flush(Flushed &result, QString &error)
{
    result = {};
    const QByteArray path = QFile::encodeName(m_spool.path());
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return connect(error); // nothing waits
    if (fd < 0) {
        error = QStringLiteral("cannot open the spool %1: %2").arg(m_spool.path(), systemError());
        return false;
    }
    // One flush at a time: a second one is told so at once instead of
    // waiting behind the first one's network waits.
    const QByteArray flushLockPath = path + ".flush";
    const int flushLock = ::open(flushLockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (flushLock < 0 || ::flock(flushLock, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        error = flushLock >= 0 && e == EWOULDBLOCK
                    ? QStringLiteral("another station is sending the spool %1 now").arg(m_spool.path())
                    : QStringLiteral("cannot lock the spool %1: %2").arg(m_spool.path(), systemError(e));
        if (flushLock >= 0)
            ::close(flushLock);
        ::close(fd);
        return false;
    }
    const auto readAll = [fd](QByteArray &all) {
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !file.seek(0))
            return false;
        all = file.readAll();
        return true;
    };
    // The spool's own lock only while it is read: stations of this PC append
    // to it meanwhile, and only at its end.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    QByteArray all;
    const bool read = readAll(all);
    ::flock(fd, LOCK_UN);
    if (!read) {
        error = QStringLiteral("cannot read the spool %1").arg(m_spool.path());
        ::close(flushLock);
        ::close(fd);
        return false;
    }
    QList<QJsonObject> records;
    QList<QByteArray> unreadable;
    for (const QByteArray &line : all.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QLatin1String("id")).toString().isEmpty())
            unreadable << line;
        else
            records << o;
    }
    QList<QJsonObject> kept; // not yet in the database: they stay in the spool
    bool ok = connect(error);
    if (!ok) {
        kept = records;
    } else {
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (!ok) {
                kept << records[i];
                continue;
            }
            bool added = false, refused = false;
            QString why;
            if (insert(records[i], added, refused, why)) {
                result.sent += added ? 1 : 0;
            } else if (refused && setAside(records[i], why, error)) {
                ++result.setAside; // no reason to hold back the rest
            } else {
                // A connection that broke is made anew next time.
                if (!refused)
                    error = why;
                disconnect();
                ok = false;
                kept << records[i];
            }
        }
    }
    if (!unreadable.isEmpty()) {
        // A line cut by a crash can never be sent: kept aside, not lost,
        // so that the spool can empty.
        QFile aside(m_spool.path() + QStringLiteral(".unreadable"));
        if (aside.open(QIODevice::Append)) {
            for (const QByteArray &line : unreadable)
                aside.write(line + '\n');
            aside.close();
        } else {
            error = QStringLiteral("cannot set aside %1 unreadable line(s) of the spool: %2")
                        .arg(QString::number(unreadable.size()), aside.errorString());
            ok = false;
            kept.clear();
            unreadable.clear();
            result.left = -1; // the spool stays as it was
        }
    }
    // What was read is taken out; what was not sent stays, and what other
    // stations added meanwhile follows it.
    if (result.left == 0 && !all.isEmpty()) {
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        QByteArray now;
        if (!readAll(now) || !now.startsWith(all)) {
            error = QStringLiteral("the spool %1 changed while it was sent: nothing is taken out of it").arg(m_spool.path());
            ok = false;
        } else {
            QByteArray rest;
            for (const QJsonObject &r : std::as_const(kept))
                rest += QJsonDocument(r).toJson(QJsonDocument::Compact) + '\n';
            rest += now.mid(all.size());
            if (::ftruncate(fd, 0) != 0 || (!rest.isEmpty() && ::pwrite(fd, rest.constData(), size_t(rest.size()), 0) != rest.size()) ||
                ::fdatasync(fd) != 0) {
                error = QStringLiteral("cannot take the sent records out of the spool %1: %2").arg(m_spool.path(), systemError());
                ok = false;
            }
            result.left = int(kept.size() + now.mid(all.size()).count('\n'));
        }
        ::flock(fd, LOCK_UN);
    }
    if (result.left < 0)
        result.left = int(records.size() + unreadable.size());
    ::close(flushLock);
    ::close(fd);
    return ok;
}

bool PgLedger::history(const QString &serial, QJsonArray &records, QString &error, QString *note)
{
    QList<QJsonObject> found;
    // Records of this PC still waiting in the spool belong to the history too.
    QString spoolError;
    ledger::ReadSerial(m_spool.path(), serial, found, spoolError);
    const auto fail = [&](const QString &why) {
        error = why;
        records = ledger::NewestFirst(found);
        if (note)
            *note = QStringLiteral("%1: only the %2 record(s) waiting in this PC's spool %3 are shown")
                        .arg(why)
                        .arg(records.size())
                        .arg(m_spool.path());
        return false;
    };
    if (!connect(error))
        return fail(error);
    const PgConnection::Result q = m_db->exec(
        "SELECT record::text FROM qorbin_uploads WHERE serial = $1 ORDER BY started DESC, stored DESC", {serial.toUtf8()});
    if (!q.ok) {
        const QString why = QStringLiteral("cannot read the history from %1: %2").arg(name(), scrub(q.error));
        disconnect();
        return fail(why);
    }
    QList<QJsonObject> stored;
    for (const QList<QByteArray> &row : q.rows)
        stored.prepend(QJsonDocument::fromJson(row.value(0)).object());
    records = ledger::NewestFirst(stored + found);
    return true;
}
