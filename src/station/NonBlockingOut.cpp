/*
 * Queues lines and tables and writes them only as fast as the output takes them. line() and
 * frame() add entries; pump() renders one at a time into m_current and writeSome() passes its
 * bytes on. When the output is full, a socket notifier calls pump() again once there is room.
 * finish() does the same waiting itself, with a bound, without needing the event loop.
 */
#include "station/NonBlockingOut.h"

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

NonBlockingOut::NonBlockingOut(FILE *stream, std::function<QByteArray(const Entry &)> render, QObject *parent)
    : QObject(parent), m_render(std::move(render))
{
    // Later writes bypass stdio, so text still in its buffer would otherwise come out after them.
    std::fflush(stream);
    const int fd = fileno(stream);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m_fd = fd; // a file takes what comes
        return;
    }
    // A descriptor of its own (a new open of the same terminal or pipe), so
    // that non-blocking writes leave the shell's descriptor as it was.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    m_fd = ::open(self.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd >= 0) {
        m_ownFd = true;
    } else {
        // Without a new open the shared descriptor may block, so writeSome() polls it before each
        // write.
        m_fd = fd;
        m_checkFirst = true;
    }
    m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // On only while something waits; otherwise an idle, writable output would wake the event loop
    // without end.
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &NonBlockingOut::pump);
}

NonBlockingOut::~NonBlockingOut()
{
    // The notifier goes first, so that it never watches a closed descriptor.
    delete m_writable;
    if (m_ownFd)
        ::close(m_fd);
}

void NonBlockingOut::line(const QByteArray &text, bool below)
{
    // Only text still in the queue counts, not m_current: with 262100 bytes waiting, a line of 44
    // fits the bound of 262144 and one of 50 is dropped.
    if (m_queuedBytes + text.size() > kMaxQueuedBytes) {
        ++m_dropped;
        return;
    }
    m_queue.append(Entry{false, text, below});
    m_queuedBytes += text.size();
    pump();
}

void NonBlockingOut::frame()
{
    // One table waiting is enough: the newest is drawn when there is room.
    for (const Entry &e : std::as_const(m_queue))
        if (e.frame) {
            pump();
            return;
        }
    // The entry holds no picture: render draws it when its turn comes.
    m_queue.append(Entry{true, {}});
    pump();
}

bool NonBlockingOut::writeSome()
{
    if (m_checkFirst) {
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT))
            return false;
    }
    // Without a descriptor of its own, no more than a pipe takes at once
    // when it says it has room.
    const size_t n = m_checkFirst ? qMin<size_t>(size_t(m_current.size()), PIPE_BUF) : size_t(m_current.size());
    const ssize_t done = ::write(m_fd, m_current.constData(), n);
    if (done > 0) {
        // A short write leaves the unsent rest at the front for the next call.
        m_current.remove(0, done);
        return true;
    }
    // Interrupted before writing anything: true makes pump() try again at once.
    if (done < 0 && errno == EINTR)
        return true;
    if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
        m_broken = true; // nobody reads any more
    return false;
}

void NonBlockingOut::pump()
{
    for (;;) {
        if (m_broken) {
            m_queue.clear();
            m_current.clear();
            m_queuedBytes = 0;
            break;
        }
        if (m_current.isEmpty()) {
            // The notice waits until the queue is empty, so it follows the lines that were
            // accepted.
            if (m_queue.isEmpty() && m_dropped > 0) {
                m_current = "qorbin-station: " + QByteArray::number(m_dropped) +
                            " line(s) of output dropped: the output took nothing for a while\n";
                m_dropped = 0;
            } else if (m_queue.isEmpty()) {
                break;
            } else {
                const Entry e = m_queue.takeFirst();
                // Subtracts the entry's own text, as line() added it, not the rendered size.
                m_queuedBytes -= e.text.size();
                m_current = m_render(e);
                continue;
            }
        }
        if (!writeSome())
            break;
    }
    if (m_writable)
        m_writable->setEnabled(!m_broken && (!m_current.isEmpty() || !m_queue.isEmpty()));
}

void NonBlockingOut::finish(int boundMs)
{
    QElapsedTimer clock;
    clock.start();
    pump();
    while (!m_broken && (!m_current.isEmpty() || !m_queue.isEmpty() || m_dropped > 0)) {
        const qint64 left = boundMs - clock.elapsed();
        if (left <= 0)
            break;
        pollfd p{m_fd, POLLOUT, 0};
        // Waits in slices: a bound of 250 ms on a stuck output gives polls of about 100, 100 and
        // 50 ms.
        if (::poll(&p, 1, int(qMin<qint64>(left, 100))) < 0 && errno != EINTR)
            break;
        pump();
    }
}
