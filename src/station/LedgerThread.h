#pragma once
// The ledger's work off the station's event loop: the backend (a file or a
// database connection of its own) lives on a thread of its own, so that a
// slow disk or a server that stops answering never stops the signals, the
// table, the window or the status page. Requests are done one after the
// other, in order; each answer comes back on the asking object's thread.
// Every wait in the backend is bounded, so every request gets its answer.
#include "station/LedgerBackend.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>

class LedgerThread : public QObject {
    Q_OBJECT
public:
    using AppendDone = std::function<void(LedgerBackend::Stored stored, const QString &note)>;
    using HistoryDone = std::function<void(bool ok, const QJsonArray &records, const QString &error, const QString &note)>;

    explicit LedgerThread(std::unique_ptr<LedgerBackend> backend, QObject *parent = nullptr);
    // Waits for the requests under way (each bounded) and ends the thread.
    ~LedgerThread() override;

    QString name() const { return m_name; }
    // done runs on context's thread, unless context is gone by then.
    void append(const QJsonObject &record, QObject *context, AppendDone done);
    // False when too many readers wait already (the caller says "busy");
    // a history read of a large file or a slow server holds no one else up.
    bool history(const QString &serial, QObject *context, HistoryDone done);
    int historiesWaiting() const { return m_histories; }

    static constexpr int kMaxHistoriesWaiting = 4;

private:
    QThread m_thread;
    QObject *m_worker; // lives on m_thread; the backend is touched there only
    std::shared_ptr<LedgerBackend> m_backend;
    QString m_name;
    int m_histories = 0; // touched on the owner's thread only
};
