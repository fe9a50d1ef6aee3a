#pragma once
// The ledger in a PostgreSQL database that the stations of a line share:
// one row of qorbin_uploads per device run, its fields as columns and the
// whole record as jsonb. A record the database cannot take (not reachable,
// refused) waits in a local spool, a JSON-lines file written as the file
// ledger writes, one per database, sent first at the next start or by
// --flush. Each record carries a unique id, so a record sent twice is
// stored once. A record the server refuses (not a lost connection) is set
// aside with the server's reason, so that it never holds back the others.
// Every wait on the server is bounded here, on the client's side: a server
// that stops answering is dropped and the record spooled. Spoken through
// libpq, every value a bound parameter.
#include "station/Ledger.h"
#include "station/LedgerBackend.h"

#include <QElapsedTimer>
#include <QString>
#include <memory>

class PgConnection;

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
    bool history(const QString &serial, QJsonArray &records, QString &error, QString *note = nullptr) override;

    // What --flush did: sent counts the records the database did not have
    // yet; setAside, those it refused (kept in refusedPath() with its
    // reason); left, those still in the spool afterwards.
    struct Flushed {
        int sent = 0, setAside = 0, left = 0;
    };
    // Sends the spool. The spool's lock is held only to read it and to
    // take out what was sent, never across a wait on the server; a second
    // flush at the same time is told so at once. False (with the reason)
    // when the database or the spool could not be used; left may be more
    // than 0 after a true: records other stations added meanwhile.
    bool flush(Flushed &result, QString &error);
    QString spoolPath() const { return m_spool.path(); }
    // Where records the database refused are kept, each with the reason.
    QString refusedPath() const { return m_spool.path() + QStringLiteral(".refused"); }
    // The database's table layout is newer than this station's: nothing
    // may be written (also not into the spool, to be sent later).
    bool incompatible() const { return m_incompatible; }

    // Bounds of every wait on the server, kept by the client: the server's
    // own statement_timeout cannot end a wait on a server that has stopped.
    static constexpr int kConnectTimeoutS = 5;
    static constexpr int kStatementTimeoutMs = 10000;
    // After a failed connection, records go straight to the spool this long.
    static constexpr int kRetryAfterMs = 30000;
    static constexpr int kSchemaVersion = 1;

private:
    bool connect(QString &error);
    bool ensureSchema(QString &error);
    // refused: the server answered and would not take this record (its
    // data), as against a connection that failed.
    bool insert(const QJsonObject &record, bool &added, bool &refused, QString &error);
    bool setAside(const QJsonObject &record, const QString &reason, QString &error);
    void disconnect();
    QString scrub(QString text) const; // the password never leaves in a message

    QString m_uriError;   // a URI that cannot be used (made before m_uri, which fills it)
    PgUri m_uri;
    std::unique_ptr<PgConnection> m_db;
    QString m_lastError;
    QElapsedTimer m_sinceFailure;
    bool m_spooled = false; // a record went to the spool in this session
    bool m_incompatible = false;
    Ledger m_spool;
};
