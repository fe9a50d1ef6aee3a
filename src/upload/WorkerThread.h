#pragma once
// TWorkerThread: one programming run (IspRun) on a thread of its own, so
// that the window keeps working while a board is written. The run talks to
// the GUI thread by signals only, which reach receivers there through their
// event queue in the order they were sent: progress while it writes, then
// finished(result) once. A flow waits for finished on an event loop.
//
// The run shares nothing with the thread that made it except the abort flag
// and what it was given before Start(): its options and host callbacks.
#include "isp/IspProgrammer.h"

#include <QMetaType>
#include <QObject>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

namespace upload {

// The programmer a worker runs: IspRun, or a stand-in of a test.
using IspRunFunction = std::function<IspResult(const IspOptions &, const IspHost &, std::atomic<int> &)>;

class TWorkerThread : public QObject {
    Q_OBJECT
public:
    // host: the callbacks the run calls on the worker thread (report, trace,
    // wrong device); progress and finished are replaced by the signals.
    TWorkerThread(const IspOptions &options, const IspHost &host, std::atomic<int> &abortRequest,
                  IspRunFunction run = IspRun, QObject *parent = nullptr);
    // Waits for a started run to end.
    ~TWorkerThread() override;
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;

    void Start();
    // The run has ended; its result is then result().
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    const IspResult &result() const { return m_result; }
    // Waits up to ms for the thread to end; true when it has.
    bool wait(int ms);

signals:
    // The item's percent (0..100), from the worker thread.
    void progress(float percent);
    // The run began writing the k-th of the n flash sectors the image
    // covers, in the order written (sector 0, with the vectors, goes last).
    void sector(int k, int n);
    // Once, after the last progress, from the worker thread.
    void finished(const IspResult &result);

private:
    void Execute();

    IspOptions m_options;
    IspHost m_host;
    std::atomic<int> &m_abort;
    IspRunFunction m_run;
    IspResult m_result;
    std::atomic<bool> m_finished{false};
    std::unique_ptr<QThread> m_thread;
    int m_sector = 0; // the last k told
};

} // namespace upload

Q_DECLARE_METATYPE(IspResult)
