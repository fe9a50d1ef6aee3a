/*
 * Turns one programming run's callbacks into signals. The constructor replaces the host's progress
 * and finished callbacks with emitting lambdas, Start() launches the thread, and Execute() runs
 * the programmer there, keeps its result and announces it.
 */
#include "upload/WorkerThread.h"

#include "isp/IspContext.h"
#include "isp/NxpDownload.h"

namespace upload {

TWorkerThread::TWorkerThread(const IspOptions &options, const IspHost &host, std::atomic<int> &abortRequest,
                             IspRunFunction run, QObject *parent)
    : QObject(parent), m_options(options), m_host(host), m_abort(abortRequest), m_run(std::move(run))
{
    // A queued connection can carry IspResult to another thread only once the type is registered.
    qRegisterMetaType<IspResult>();
    m_host.progress = [this](uint32_t position, const IspContext &context) {
        emit progress(IspProgressPercent(position, context.imageLength));
        // Which of the image's flash sectors this is, by the chip's table.
        if (context.detectedChip <= 0 || context.detectedChip >= LpcChipCount || context.baseAddress >= NxpRamStart)
            return;
        const LpcChipInfo &chip = LpcChipTable[context.detectedChip];
        if (!chip.sectorSizes)
            return;
        int count = 0, at = -1;
        uint32_t start = 0;
        // No break on a match, because count must cover the whole image: with 4096-byte sectors,
        // 10000 bytes give 3.
        for (uint32_t s = 0; s < chip.sectorCount && start < context.imageLength; ++s) {
            if (position >= start && position - start < chip.sectorSizes[s])
                at = int(s);
            start += chip.sectorSizes[s];
            ++count;
        }
        // Sector 0 is reported as the last: with count 3, at 0 gives k = 3, while 1 and 2 stay.
        const int k = at == 0 ? count : at;
        if (at >= 0 && k != m_sector) {
            m_sector = k;
            emit sector(k, count);
        }
    };
    m_host.finished = [this](const IspContext &) { emit progress(100.0f); };
}

TWorkerThread::~TWorkerThread()
{
    // The thread uses this object's members, so they must outlive it.
    if (m_thread)
        m_thread->wait();
}

void TWorkerThread::Start()
{
    if (m_thread)
        return; // one run per object
    m_thread.reset(QThread::create([this] { Execute(); }));
    m_thread->setObjectName(QStringLiteral("Worker thread"));
    m_thread->start();
}

bool TWorkerThread::wait(int ms) { return !m_thread || m_thread->wait(QDeadlineTimer(ms)); }

void TWorkerThread::Execute()
{
    try {
        m_result = m_run(m_options, m_host, m_abort);
    } catch (const std::exception &e) {
        // IspRun throws nothing; a stand-in may.
        m_result = {IspCode::Exception, toInt(IspCode::Exception), e.what()};
    }
    // Stored after m_result, so whoever sees Finished() true also sees the complete result.
    m_finished.store(true, std::memory_order_release);
    emit finished(m_result);
}

} // namespace upload
