#include "upload/WorkerThread.h"

#include "isp/IspProgrammer.h"

#include <pthread.h>

namespace upload {

TWorkerThread::TWorkerThread() = default;

TWorkerThread::~TWorkerThread()
{
    if (m_thread.joinable())
        m_thread.join();
}

int TWorkerThread::SetArguments(const QStringList &args)
{
    FArgs.clear();
    for (const QString &a : args)
        FArgs.push_back(a.toLocal8Bit().toStdString());
    FArgCount = int(FArgs.size());
    return FArgCount;
}

void TWorkerThread::Start()
{
    if (m_thread.joinable())
        return; // one run per thread object
    m_thread = std::thread([this] { Execute(); });
}

void TWorkerThread::Execute()
{
    pthread_setname_np(pthread_self(), "Worker thread");
    std::vector<const char *> argv;
    for (const std::string &a : FArgs)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    try {
        m_returnValue = IspMain(FArgCount, argv.data(), m_host, m_expectedPart, IspAbortRequest);
    } catch (...) {
        m_returnValue = 0;
        m_fatal = std::current_exception();
    }
    m_finished.store(true, std::memory_order_release);
}

} // namespace upload
