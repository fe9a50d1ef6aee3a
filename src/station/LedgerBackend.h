#pragma once
// Where the station keeps its records: a JSON-lines file (Ledger) or a
// PostgreSQL database shared by the stations of a line (PgLedger), chosen by
// --ledger. Both answer the history of a serial number.
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

class LedgerBackend {
public:
    // Where a record went: the ledger, the local spool (sent later), or
    // nowhere (it was shown on the output instead).
    enum class Stored { Ledger, Spool, Lost };

    virtual ~LedgerBackend() = default;
    // The ledger as messages show it: a path, or the URI without its password.
    virtual QString name() const = 0;
    // Before any device is touched: false with the reason when records
    // could not be kept at all; notes says what the station should know
    // (a database that cannot be reached, a spool sent).
    virtual bool check(QStringList &notes, QString &error) = 0;
    // note: what to say when the record did not reach the ledger itself.
    virtual Stored append(const QJsonObject &record, QString &note) = 0;
    // Every record of serial, newest first.
    virtual bool history(const QString &serial, QJsonArray &records, QString &error) = 0;

    // A postgresql:// URI or a file path (empty: the default file). keepOff:
    // files a file ledger must never be.
    static std::unique_ptr<LedgerBackend> make(const QString &ledger, const QStringList &keepOff);
    static bool isDatabaseUri(const QString &ledger);
};

namespace ledger {
// The records of serial in a JSON-lines file, oldest line first; a missing
// file has none. Lines that are no whole record (a half line a crash left)
// are skipped.
bool ReadSerial(const QString &path, const QString &serial, QList<QJsonObject> &records, QString &error);
// Newest first by the run's start (ISO 8601 with offset), later lines first
// among equal starts; one record per id.
QJsonArray NewestFirst(QList<QJsonObject> records);
} // namespace ledger
