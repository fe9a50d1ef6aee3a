#pragma once
// TWorkerThread: one programming run (IspMain) on a thread of its own, so
// that the window keeps working while the board is written. The flow that
// owns it polls Finished() and takes the result or the kept exception.
//
// The run shares nothing with the thread that made it except the abort
// flag (IspAbortRequest) and what it was given before Start(): its own copy
// of the arguments, the host callbacks and the expected part.
#include "isp/IspHost.h"

#include <QStringList>
#include <atomic>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace upload {

class TWorkerThread {
public:
    // Always created suspended: nothing runs before Start().
    TWorkerThread();
    // Waits for a started run to end.
    ~TWorkerThread();
    TWorkerThread(const TWorkerThread &) = delete;
    TWorkerThread &operator=(const TWorkerThread &) = delete;

    // The run's argument list (argument 0 is the one IspMain passes over);
    // copied, so the caller's texts may go. Returns the count.
    int SetArguments(const QStringList &args);
    void SetHost(const IspHost &host) { m_host = host; }
    void SetExpectedPart(int part) { m_expectedPart = part; }

    void Start();
    // Execute has returned (with a result or an exception).
    bool Finished() const { return m_finished.load(std::memory_order_acquire); }
    // IspMain's result; 0 when the run ended with an exception.
    int ReturnValue() const { return m_returnValue; }
    // The exception that ended the run, kept for the flow to raise again.
    std::exception_ptr FatalException() const { return m_fatal; }

private:
    void Execute();

    int FArgCount = 0;
    std::vector<std::string> FArgs;
    IspHost m_host;
    int m_expectedPart = 0;
    int m_returnValue = 0;
    std::exception_ptr m_fatal;
    std::atomic<bool> m_finished{false};
    std::thread m_thread;
};

} // namespace upload
