#include "station/PgLedger.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

std::atomic<int> g_connections{0};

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
    " VALUES (CAST(? AS uuid), ?, ?, ?, ?, ?, ?, ?, CAST(NULLIF(?, '') AS timestamptz), ?, ?, ?, ?, CAST(? AS jsonb))"
    " ON CONFLICT (id) DO NOTHING";
} // namespace

QString PgUri::display() const
{
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + database);
    if (!sslmode.isEmpty())
        url.setQuery(QStringLiteral("sslmode=") + sslmode);
    return url.toString();
}

bool PgLedger::ParseUri(const QString &text, PgUri &out, QString &error)
{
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
    : m_uri(parsed(uri, m_uriError)), m_connection(QStringLiteral("qorbin-ledger-%1").arg(g_connections++)),
      m_spool(spoolFor(m_uri, m_uriError))
{
}

PgLedger::~PgLedger() { disconnect(); }

QString PgLedger::scrub(QString text) const
{
    if (!m_uri.password.isEmpty())
        text.replace(m_uri.password, QStringLiteral("***"));
    return text.simplified();
}

QString PgLedger::sqlError(const QSqlError &e) const
{
    QString text = e.databaseText().trimmed();
    const QString driver = e.driverText().trimmed();
    if (text.isEmpty())
        text = driver;
    return scrub(text.isEmpty() ? QStringLiteral("no answer") : text);
}

void PgLedger::disconnect()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_open = false;
}

bool PgLedger::connect(QString &error)
{
    if (!m_uriError.isEmpty()) {
        error = m_uriError;
        return false;
    }
    if (m_open)
        return true;
    if (m_sinceFailure.isValid() && m_sinceFailure.elapsed() < kRetryAfterMs) {
        error = m_lastError;
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        error = QStringLiteral("Qt's PostgreSQL driver (QPSQL, package libqt6sql6-psql) is not installed");
        return false;
    }
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        db.setHostName(m_uri.host);
        db.setDatabaseName(m_uri.database);
        db.setUserName(m_uri.user);
        // Empty: libpq takes PGPASSWORD or ~/.pgpass itself.
        db.setPassword(m_uri.password);
        db.setPort(m_uri.port);
        // A dead server or network never holds the station: the connection,
        // every statement and a peer that went silent are bounded. The
        // server's notices (a table another station made first) stay off
        // the station's output.
        QString options = QStringLiteral("connect_timeout=%1;application_name=qorbin-station;keepalives_idle=5;"
                                         "keepalives_interval=2;keepalives_count=3;tcp_user_timeout=%2;"
                                         "options='-c statement_timeout=%3 -c client_min_messages=warning'")
                              .arg(kConnectTimeoutS)
                              .arg(kStatementTimeoutMs)
                              .arg(kStatementTimeoutMs);
        if (!m_uri.sslmode.isEmpty())
            options += QStringLiteral(";sslmode=") + m_uri.sslmode;
        db.setConnectOptions(options);
        if (!db.open())
            error = QStringLiteral("cannot connect to %1: %2").arg(name(), sqlError(db.lastError()));
        else
            ok = true;
    }
    if (ok) {
        m_open = true;
        if (!ensureSchema(error)) {
            disconnect();
            ok = false;
        }
    } else {
        QSqlDatabase::removeDatabase(m_connection);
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
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    // Read first: a station's user may have no right to create tables
    // once the administrator has made them.
    if (q.exec(QStringLiteral("SELECT max(version) FROM qorbin_schema")) && q.next() && !q.value(0).isNull()) {
        const int version = q.value(0).toInt();
        if (version > kSchemaVersion) {
            error = QStringLiteral("the ledger %1 has the table layout %2, newer than this station's %3: update the station")
                        .arg(name())
                        .arg(version)
                        .arg(kSchemaVersion);
            return false;
        }
        return true;
    }
    // Two stations starting on an empty database: one creates, the other
    // waits for it (the lock ends with the transaction).
    const auto fail = [&](const QSqlQuery &failed) {
        error = QStringLiteral("cannot create the table qorbin_uploads in %1: %2").arg(name(), sqlError(failed.lastError()));
        db.rollback();
        return false;
    };
    if (!db.transaction()) {
        error = QStringLiteral("cannot begin a transaction in %1: %2").arg(name(), sqlError(db.lastError()));
        return false;
    }
    for (const char *statement : {"SELECT pg_advisory_xact_lock(7150213)", kCreateSchema, kCreateUploads, kCreateSerialIndex})
        if (!q.exec(QString::fromLatin1(statement)))
            return fail(q);
    q.prepare(QStringLiteral("INSERT INTO qorbin_schema (version) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM qorbin_schema)"));
    q.addBindValue(kSchemaVersion);
    if (!q.exec())
        return fail(q);
    if (!db.commit()) {
        error = QStringLiteral("cannot create the table qorbin_uploads in %1: %2").arg(name(), sqlError(db.lastError()));
        return false;
    }
    return true;
}

bool PgLedger::insert(const QJsonObject &r, bool &added, QString &error)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    const auto text = [&](const char *key) {
        const QJsonValue v = r.value(QLatin1String(key));
        return v.isString() ? QVariant(v.toString()) : QVariant(QMetaType(QMetaType::QString));
    };
    if (!q.prepare(QString::fromLatin1(kInsert))) {
        error = QStringLiteral("%1 refused the record: %2").arg(name(), sqlError(q.lastError()));
        return false;
    }
    // Every value bound: nothing from a device or a package becomes SQL.
    q.addBindValue(r.value(QLatin1String("id")).toString());
    q.addBindValue(text("station"));
    q.addBindValue(text("port"));
    q.addBindValue(text("device"));
    q.addBindValue(text("model"));
    q.addBindValue(text("serial"));
    q.addBindValue(r.value(QLatin1String("result")).toString());
    const QJsonValue code = r.value(QLatin1String("exit_code"));
    q.addBindValue(code.isDouble() ? QVariant(code.toInt()) : QVariant(QMetaType(QMetaType::Int)));
    q.addBindValue(r.value(QLatin1String("started")).toString());
    const QJsonValue seconds = r.value(QLatin1String("seconds"));
    q.addBindValue(seconds.isDouble() ? QVariant(seconds.toDouble()) : QVariant(QMetaType(QMetaType::Double)));
    q.addBindValue(text("package"));
    q.addBindValue(text("sha256"));
    q.addBindValue(text("reason"));
    q.addBindValue(QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact)));
    if (!q.exec()) {
        error = QStringLiteral("%1 did not take the record: %2").arg(name(), sqlError(q.lastError()));
        return false;
    }
    added = q.numRowsAffected() > 0;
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
    int sent = 0, left = 0;
    QString why;
    if (!flush(sent, left, why)) {
        notes << QStringLiteral("%1; records wait in the spool %2 until it can take them").arg(why, m_spool.path());
        return true;
    }
    if (sent > 0)
        notes << QStringLiteral("sent %1 record(s) from the spool %2 to the ledger %3").arg(sent).arg(m_spool.path(), name());
    if (left > 0)
        notes << QStringLiteral("%1 record(s) still wait in the spool %2: %3").arg(left).arg(m_spool.path(), why);
    return true;
}

LedgerBackend::Stored PgLedger::append(const QJsonObject &record, QString &note)
{
    QString error;
    bool added = false;
    const bool wasOpen = m_open;
    bool ok = connect(error) && insert(record, added, error);
    if (!ok && wasOpen) {
        // The connection may have died with a server that has come back since.
        disconnect();
        m_sinceFailure.invalidate();
        ok = connect(error) && insert(record, added, error);
    }
    if (ok) {
        if (m_spooled) {
            // The database is back: what waited goes now.
            int sent = 0, left = 0;
            QString why;
            if (flush(sent, left, why) && left == 0)
                m_spooled = false;
        }
        return Stored::Ledger;
    }
    disconnect();
    if (!m_sinceFailure.isValid()) {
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

bool PgLedger::flush(int &sent, int &left, QString &error)
{
    sent = left = 0;
    const QByteArray path = QFile::encodeName(m_spool.path());
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT)
        return connect(error); // nothing waits
    if (fd < 0) {
        error = QStringLiteral("cannot open the spool %1: %2").arg(m_spool.path(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // Other stations of this PC append to the spool meanwhile: they wait
    // for the lock, so no record comes in between the read and the emptying.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    QFile file;
    QByteArray all;
    if (file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        all = file.readAll();
    file.close();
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
    bool ok = connect(error);
    if (ok) {
        for (const QJsonObject &r : records) {
            bool added = false;
            if (!insert(r, added, error)) {
                // A connection that broke is made anew next time.
                disconnect();
                ok = false;
                break;
            }
            sent += added ? 1 : 0;
        }
    }
    if (ok && !unreadable.isEmpty()) {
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
        }
    }
    // Emptied only when every record is in the database; until then each
    // stays (sent again later, stored once).
    if (ok && !all.isEmpty() && (::ftruncate(fd, 0) != 0 || ::fdatasync(fd) != 0)) {
        error = QStringLiteral("cannot empty the spool %1: %2").arg(m_spool.path(), QString::fromLocal8Bit(std::strerror(errno)));
        ok = false;
    }
    if (!ok)
        left = int(records.size() + unreadable.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

bool PgLedger::history(const QString &serial, QJsonArray &records, QString &error)
{
    if (!connect(error))
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT record::text FROM qorbin_uploads WHERE serial = ? ORDER BY started DESC, stored DESC"))) {
        error = QStringLiteral("%1: %2").arg(name(), sqlError(q.lastError()));
        disconnect();
        return false;
    }
    q.addBindValue(serial);
    if (!q.exec()) {
        error = QStringLiteral("cannot read the history from %1: %2").arg(name(), sqlError(q.lastError()));
        disconnect();
        return false;
    }
    QList<QJsonObject> found;
    while (q.next())
        found.prepend(QJsonDocument::fromJson(q.value(0).toString().toUtf8()).object());
    // Records of this PC still waiting in the spool belong to the history too.
    QString spoolError;
    ledger::ReadSerial(m_spool.path(), serial, found, spoolError);
    records = ledger::NewestFirst(found);
    return true;
}
