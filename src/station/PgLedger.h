#pragma once
// The ledger in a PostgreSQL database that the stations of a line share:
// one row of qorbin_uploads per device run, its fields as columns and the
// whole record as jsonb. A record the database cannot take (not reachable,
// refused) waits in a local spool, a JSON-lines file written as the file
// ledger writes, one per database, sent first at the next start or by
// --flush. Each record carries a unique id, so a record sent twice is
// stored once. Every wait on the server is bounded.
#include "station/Ledger.h"
#include "station/LedgerBackend.h"

#include <QElapsedTimer>
#include <QString>

class QSqlError;

struct PgUri {
    QString user, password, host, database;
    int port = -1;   // -1: libpq's default
    QString sslmode; // the one connection parameter taken from the query
    // The URI as messages show it: never the password.
    QString display() const;
};

class PgLedger : public LedgerBackend {
public:
    // postgresql://[user[:password]@]host[:port]/database[?sslmode=...]
    static bool ParseUri(const QString &uri, PgUri &out, QString &error);

    explicit PgLedger(const QString &uri);
    ~PgLedger() override;

    QString name() const override { return m_uri.display(); }
    bool check(QStringList &notes, QString &error) override;
    Stored append(const QJsonObject &record, QString &note) override;
    bool history(const QString &serial, QJsonArray &records, QString &error) override;

    // Sends the spool: sent counts the records the database did not have
    // yet; left, those still in the spool afterwards. False (with the
    // reason) when the database or the spool could not be used.
    bool flush(int &sent, int &left, QString &error);
    QString spoolPath() const { return m_spool.path(); }

    // Bounds of every wait on the server.
    static constexpr int kConnectTimeoutS = 5;
    static constexpr int kStatementTimeoutMs = 10000;
    // After a failed connection, records go straight to the spool this long.
    static constexpr int kRetryAfterMs = 30000;
    static constexpr int kSchemaVersion = 1;

private:
    bool connect(QString &error);
    bool ensureSchema(QString &error);
    bool insert(const QJsonObject &record, bool &added, QString &error);
    void disconnect();
    QString scrub(QString text) const; // the password never leaves in a message
    QString sqlError(const QSqlError &e) const;

    QString m_uriError;   // a URI that cannot be used (made before m_uri, which fills it)
    PgUri m_uri;
    QString m_connection; // Qt's name of this ledger's connection
    bool m_open = false;
    QString m_lastError;
    QElapsedTimer m_sinceFailure;
    bool m_spooled = false; // a record went to the spool in this session
    Ledger m_spool;
};
