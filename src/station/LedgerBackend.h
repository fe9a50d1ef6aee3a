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
    // Where a record went: the ledger, the local spool (sent later), set
    // aside because the database refused it (kept with the reason), or
    // nowhere (it was shown on the output instead).
    enum class Stored { Ledger, Spool, SetAside, Lost };

    virtual ~LedgerBackend() = default;
    // The ledger as messages show it: a path, or the URI without its password.
    virtual QString name() const = 0;
    // Before any device is touched: false with the reason when records
    // could not be kept at all; notes says what the station should know
    // (a database that cannot be reached, a spool sent).
    virtual bool check(QStringList &notes, QString &error) = 0;
    // note: what to say when the record did not reach the ledger itself.
    virtual Stored append(const QJsonObject &record, QString &note) = 0;
    // Every record of serial, newest first. False with the reason when
    // the ledger cannot be read; records may then still hold what could
    // be read (a database's spool), and note says what is missing.
    virtual bool history(const QString &serial, QJsonArray &records, QString &error, QString *note = nullptr) = 0;

    // A postgresql:// URI or a file path (empty: the default file). keepOff:
    // files a file ledger must never be.
    static std::unique_ptr<LedgerBackend> make(const QString &ledger, const QStringList &keepOff);
    static bool isDatabaseUri(const QString &ledger);
};

namespace ledger {
// A device's text as records keep it: a NUL, which no database text holds,
// written as the station shows it (\x00); everything else as it came.
QString StoredText(const QString &text);
// The same for every text of a record, nested ones too.
QJsonObject StoredRecord(const QJsonObject &record);
// The records of serial in a JSON-lines file, oldest line first; a missing
// file has none. Lines that are no whole record (a half line a crash left)
// are skipped.
bool ReadSerial(const QString &path, const QString &serial, QList<QJsonObject> &records, QString &error);
// Newest first by the run's start (ISO 8601 with offset), later lines first
// among equal starts; one record per id.
QJsonArray NewestFirst(QList<QJsonObject> records);
} // namespace ledger
