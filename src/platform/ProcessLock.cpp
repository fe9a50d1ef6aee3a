#include "platform/ProcessLock.h"

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

bool lockForProcess(const QString &path, qint64 *holder, QString *why)
{
    *holder = 0;
    why->clear();
    // Never through a link: the lock file is ours, beside our folders.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            char text[32] = {};
            const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
            *holder = n > 0 ? QByteArray(text, int(n)).trimmed().toLongLong() : 0;
        } else {
            *why = QString::fromLocal8Bit(std::strerror(error));
        }
        ::close(fd);
        return false;
    }
    // Who holds it, for the message another run shows.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0)
        (void)!::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    return true; // fd stays open: the lock lasts as long as the process
}

} // namespace platform
