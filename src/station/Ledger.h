#pragma once
// The record of every device run: one JSON object per line, appended whole
// with a single write() under an exclusive lock and flushed to the disk, so
// that two stations sharing one ledger never interleave a line.
#include <QJsonObject>
#include <QString>
#include <QStringList>

class Ledger {
public:
    // ledger.jsonl in the user's data folder (~/.local/share/qorbin-usb).
    static QString defaultPath();

    // keepOff: files the ledger must never be (the package, the settings
    // file), also when the ledger's path is a link to one of them.
    // what: the file's name in messages ("ledger", "spool").
    explicit Ledger(const QString &path, const QStringList &keepOff = {}, const QString &what = QStringLiteral("ledger"))
        : m_path(path), m_keepOff(keepOff), m_what(what)
    {
    }
    // Creates the folder and the file when missing; refuses anything but a
    // regular file of its own (a FIFO, a device, a folder, a file it must
    // keep off), without blocking; false with the reason.
    bool check(QString &error) const;
    bool append(const QJsonObject &record, QString &error) const;
    const QString &path() const { return m_path; }

private:
    int open(QString &error) const;

    QString m_path;
    QStringList m_keepOff;
    QString m_what;
};
