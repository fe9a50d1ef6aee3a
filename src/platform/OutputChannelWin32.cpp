/*
 * Writes to the Windows handle behind a C runtime descriptor, with pipes set not to wait. There is
 * no signal for new room, so both waiting and watching come down to trying again after a short
 * interval.
 */
#include "platform/OutputChannel.h"

#include <QTimer>
#include <io.h>
#include <windows.h>

namespace platform {

namespace {
HANDLE handleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }
// How often a full pipe is tried again (Windows has no notifier for it).
constexpr int kRetryMs = 20;
} // namespace

QString outputChannelRefusal(int fd, bool json)
{
    const HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE)
        return QStringLiteral("%1 is no open file descriptor").arg(fd);
    // Comparing handles also catches another descriptor number that leads to the same standard
    // output handle.
    if (json && (fd == 1 || h == GetStdHandle(STD_OUTPUT_HANDLE)))
        return QStringLiteral("file descriptor %1 is standard output, which --json keeps for its one JSON document")
            .arg(fd);
    return {};
}

OutputChannel::OutputChannel(int fd) : m_fd(fd)
{
    // An anonymous pipe in no-wait mode takes what fits and returns at once.
    const HANDLE h = handleOf(fd);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    // Files and consoles keep their mode.
    if (GetFileType(h) == FILE_TYPE_PIPE)
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
}

OutputChannel::~OutputChannel() { delete m_watcher; }

OutputChannel::Wrote OutputChannel::write(const QByteArray &bytes, qint64 *written)
{
    *written = 0;
    DWORD n = 0;
    if (!WriteFile(handleOf(m_fd), bytes.constData(), DWORD(bytes.size()), &n, nullptr))
        return Wrote::Gone; // the reader closed its end
    // A full no-wait pipe reports success with nothing written.
    if (n == 0)
        return Wrote::Full;
    *written = n;
    return Wrote::Some;
}

// A wait of 1000 ms sleeps for only 20, so the caller must try again and keep track of its own
// deadline.
void OutputChannel::waitWritable(int ms) { Sleep(DWORD(qMin(ms, kRetryMs))); }

void OutputChannel::watch(std::function<void()> onWritable, bool enabled)
{
    if (!m_watcher) {
        if (!enabled)
            return;
        auto *timer = new QTimer;
        timer->setInterval(kRetryMs);
        QObject::connect(timer, &QTimer::timeout, [onWritable] { onWritable(); });
        m_watcher = timer;
    }
    auto *timer = static_cast<QTimer *>(m_watcher);
    // Starting a running timer would restart its interval, and frequent calls could put off the
    // tick again and again.
    if (enabled && !timer->isActive())
        timer->start();
    else if (!enabled)
        timer->stop();
}

} // namespace platform
