/*
 * Checks whether a descriptor can take output and then writes to it without blocking. Each write
 * makes one attempt and reports progress, a full channel or a lost reader. Nothing is buffered
 * here: the caller keeps the unwritten rest and, when the channel is full, either waits briefly or
 * asks the event loop to call back.
 */
#include "platform/OutputChannel.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString outputChannelRefusal(int fd, bool json)
{
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return QStringLiteral("%1 is no open file descriptor").arg(fd);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return QStringLiteral("file descriptor %1 is open for reading only").arg(fd);
    if (json) {
        struct stat a {}, b {};
        // Comparing device and inode also finds a duplicate of standard output under another
        // number, such as 3 after "3>&1".
        if (fd == STDOUT_FILENO ||
            (::fstat(fd, &a) == 0 && ::fstat(STDOUT_FILENO, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino))
            return QStringLiteral("file descriptor %1 is standard output, which --json keeps for its one JSON "
                                  "document")
                .arg(fd);
    }
    return {};
}

namespace {
// A descriptor of our own for the same pipe or terminal, so that not
// blocking does not change the descriptor others share (a shell's terminal).
int nonBlockingDescriptor(int fd, bool *own)
{
    // Opening through /proc makes a new open file description. O_NONBLOCK belongs to the
    // description, so setting it on a mere dup() would reach every sharer.
    const QByteArray path = "/proc/self/fd/" + QByteArray::number(fd);
    const int mine = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat a {}, b {};
    // Accepts the new descriptor only if it is the same object and no regular file.
    if (mine >= 0 && ::fstat(mine, &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
        !S_ISREG(a.st_mode)) {
        *own = true;
        return mine;
    }
    if (mine >= 0)
        ::close(mine);
    // A socket (no reopening) or a regular file (its own offset must stay).
    const int flags = ::fcntl(fd, F_GETFL);
    // A terminal that could not be reopened is left blocking, since the flag would also change it
    // for the shell.
    if (flags >= 0 && !(flags & O_NONBLOCK) && !::isatty(fd))
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    *own = false;
    return fd;
}
} // namespace

OutputChannel::OutputChannel(int fd)
{
    // A reader that went away must not end the process with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    m_fd = nonBlockingDescriptor(fd, &m_own);
}

OutputChannel::~OutputChannel()
{
    // The notifier goes first, so that it never watches a closed descriptor. The caller's own
    // descriptor is left open.
    delete m_watcher;
    if (m_own)
        ::close(m_fd);
}

OutputChannel::Wrote OutputChannel::write(const QByteArray &bytes, qint64 *written)
{
    *written = 0;
    for (;;) {
        const ssize_t n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Wrote::Full;
        // A result of 0 counts as gone too, so bytes must not be empty.
        if (n <= 0)
            return Wrote::Gone;
        *written = n;
        return Wrote::Some;
    }
}

void OutputChannel::waitWritable(int ms)
{
    pollfd p{m_fd, POLLOUT, 0};
    ::poll(&p, 1, ms);
}

void OutputChannel::watch(std::function<void()> onWritable, bool enabled)
{
    // Created on the first enabling call. Later calls only switch it, and the first callback stays
    // in use.
    if (!m_watcher) {
        if (!enabled)
            return;
        // It keeps firing while there is room, so the caller has to disable it once nothing is
        // left to write.
        auto *notifier = new QSocketNotifier(m_fd, QSocketNotifier::Write);
        QObject::connect(notifier, &QSocketNotifier::activated, [onWritable] { onWritable(); });
        m_watcher = notifier;
    }
    static_cast<QSocketNotifier *>(m_watcher)->setEnabled(enabled);
}

} // namespace platform
