/*
 * Runs a ledger backend on one thread of its own by posting lambdas to a plain QObject that lives
 * there. Each request makes two queued hops: to the worker, where the backend is called, and back
 * to this object, where the answer is handed over.
 */
#include "station/LedgerThread.h"

#include <QMetaObject>
#include <QPointer>

LedgerThread::LedgerThread(std::unique_ptr<LedgerBackend> backend, QObject *parent)
    : QObject(parent), m_worker(new QObject), m_backend(std::move(backend)), m_name(m_backend->name())
{
    m_thread.setObjectName(QStringLiteral("ledger"));
    // The worker has no parent because Qt moves no object that has one.
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

LedgerThread::~LedgerThread()
{
    m_thread.quit();
    // Waited for before the members go: a request still running posts its answer to this object.
    m_thread.wait();
}

// The answers go through this object, which outlives the thread's work; the
// asking object is looked at on its own thread only.
void LedgerThread::append(const QJsonObject &record, QObject *context, AppendDone done)
{
    QPointer<QObject> back(context);
    QMetaObject::invokeMethod(m_worker, [this, backend = m_backend, record, back, done = std::move(done)] {
        QString note;
        const LedgerBackend::Stored stored = backend->append(record, note);
        QMetaObject::invokeMethod(this, [back, done, stored, note] {
            if (back)
                done(stored, note);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

bool LedgerThread::history(const QString &serial, QObject *context, HistoryDone done)
{
    // Counts reads accepted but not yet answered: with four outstanding a fifth is refused, while
    // appends have no such limit.
    if (m_histories >= kMaxHistoriesWaiting)
        return false;
    ++m_histories;
    QPointer<QObject> back(context);
    QMetaObject::invokeMethod(m_worker, [this, backend = m_backend, serial, back, done = std::move(done)] {
        QJsonArray records;
        QString error, note;
        const bool ok = backend->history(serial, records, error, &note);
        QMetaObject::invokeMethod(this, [this, back, done, ok, records, error, note] {
            // Given back before the asker is looked at, so a vanished asker frees its place too,
            // and done may ask again at once.
            --m_histories;
            if (back)
                done(ok, records, error, note);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    return true;
}
