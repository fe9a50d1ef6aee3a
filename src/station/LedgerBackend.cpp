/*
 * Chooses the store for records from the form of the ledger text and holds the record helpers
 * around it. A file ledger appends through Ledger and answers a history in two steps: ReadSerial
 * collects matching lines, oldest first, and NewestFirst orders them and drops repeats. The
 * database ledger uses the same two helpers for its spool, and passes records through StoredRecord
 * before binding them.
 */
#include "station/LedgerBackend.h"

#include "station/Ledger.h"
#include "station/PgLedger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <algorithm>

namespace {
// The JSON-lines file of today's stations.
class FileLedger : public LedgerBackend {
public:
    FileLedger(const QString &path, const QStringList &keepOff) : m_ledger(path, keepOff) {}
    QString name() const override { return m_ledger.path(); }
    bool check(QStringList &, QString &error) override { return m_ledger.check(error); }
    Stored append(const QJsonObject &record, QString &note) override
    {
        // A file has no spool behind it, so a failed append is Lost at once; note then carries the
        // reason from Ledger::append.
        return m_ledger.append(record, note) ? Stored::Ledger : Stored::Lost;
    }
    bool history(const QString &serial, QJsonArray &records, QString &error, QString * = nullptr) override
    {
        QList<QJsonObject> found;
        if (!ledger::ReadSerial(m_ledger.path(), serial, found, error))
            return false;
        records = ledger::NewestFirst(found);
        return true;
    }

private:
    Ledger m_ledger;
};
} // namespace

bool LedgerBackend::isDatabaseUri(const QString &ledger)
{
    // Only the prefix decides, in either case of letters. A malformed rest still yields a
    // PgLedger, whose check() reports it.
    return ledger.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) ||
           ledger.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive);
}

std::unique_ptr<LedgerBackend> LedgerBackend::make(const QString &ledger, const QStringList &keepOff)
{
    if (isDatabaseUri(ledger))
        return std::make_unique<PgLedger>(ledger);
    // Made absolute now, so that a later change of the working directory cannot move the ledger.
    return std::make_unique<FileLedger>(ledger.isEmpty() ? Ledger::defaultPath() : QFileInfo(ledger).absoluteFilePath(),
                                        keepOff);
}

namespace ledger {

QString StoredText(const QString &text)
{
    QString out = text;
    // Each NUL becomes four visible characters: A, NUL, B (3 characters) is kept as A\x00B (6).
    return out.replace(QChar(0), QLatin1String("\\x00"));
}

namespace {
QJsonValue storedValue(const QJsonValue &v)
{
    if (v.isString())
        return StoredText(v.toString());
    if (v.isObject())
        return StoredRecord(v.toObject());
    if (v.isArray()) {
        QJsonArray out;
        for (const QJsonValue &e : v.toArray())
            out.append(storedValue(e));
        return out;
    }
    return v;
}
} // namespace

QJsonObject StoredRecord(const QJsonObject &record)
{
    QJsonObject out;
    for (auto it = record.begin(); it != record.end(); ++it)
        out.insert(StoredText(it.key()), storedValue(it.value()));
    return out;
}

bool ReadSerial(const QString &path, const QString &serial, QList<QJsonObject> &records, QString &error)
{
    QFile f(path);
    // A ledger not yet written is an empty history, not an error.
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        // A line that does not parse gives an empty object, which the next test skips.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.isEmpty() && o.value(QLatin1String("serial")).toString() == serial)
            records << o;
    }
    return true;
}

QJsonArray NewestFirst(QList<QJsonObject> records)
{
    // Reversing first lets the stable sort keep later lines ahead among equal starts: A 10:00, B
    // 10:00, C 09:00 becomes C, B, A and then B, A, C.
    std::reverse(records.begin(), records.end());
    const auto start = [](const QJsonObject &o) {
        return QDateTime::fromString(o.value(QLatin1String("started")).toString(), Qt::ISODate).toMSecsSinceEpoch();
    };
    std::stable_sort(records.begin(), records.end(),
                     [&](const QJsonObject &a, const QJsonObject &b) { return start(a) > start(b); });
    QJsonArray out;
    QSet<QString> ids;
    for (const QJsonObject &o : records) {
        const QString id = o.value(QLatin1String("id")).toString();
        // The first of an id wins, so its newest copy stays; records without an id are all kept.
        if (!id.isEmpty() && ids.contains(id))
            continue;
        ids.insert(id);
        out.append(o);
    }
    return out;
}

} // namespace ledger
