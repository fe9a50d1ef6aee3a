#pragma once
// The record of every device run: one JSON object per line, appended whole
// with a single write() under an exclusive lock and flushed to the disk, so
// that two stations sharing one ledger never interleave a line.
#include <QJsonObject>
#include <QString>

class Ledger {
public:
    // ledger.jsonl in the user's data folder (~/.local/share/qorbin-usb).
    static QString defaultPath();

    explicit Ledger(const QString &path) : m_path(path) {}
    // Creates the folder and the file when missing; false with the reason.
    bool check(QString &error) const;
    bool append(const QJsonObject &record, QString &error) const;
    const QString &path() const { return m_path; }

private:
    QString m_path;
};
