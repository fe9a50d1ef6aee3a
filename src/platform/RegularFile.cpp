/*
 * Judges files on POSIX by what the system reports about them, not by how the path is spelled.
 * openRegularFile opens first and then asks fstat about that very descriptor, so the file it
 * checks is the file it hands over. whatIsNoFile and sameFile only call stat, which follows links
 * and opens nothing.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool openRegularFile(QFile &file, const QString &path, QString *why)
{
    auto fail = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // the type is then checked on what was really opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the reason is saved first.
        const int error = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(S_ISDIR(st.st_mode) ? QStringLiteral("a folder, not a file")
                                        : QStringLiteral("not a regular file"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Non-blocking mode was wanted only for the open; it is cleared and the other flags are kept.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // With AutoCloseHandle the descriptor belongs to file once this succeeds; until then each
    // failure path here has to close it.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file.errorString());
    }
    return true;
}

QString whatIsNoFile(const QString &path)
{
    struct stat st {};
    // A link is judged by its target, so one whose target is missing ends in ENOENT.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT)
            return QStringLiteral("%1 does not exist").arg(path);
        if (error == EACCES)
            return QStringLiteral("%1 cannot be reached: a folder on its way may not be searched (%2)")
                .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        if (error == ENOTDIR)
            return QStringLiteral("%1 cannot be reached: a part of its path is a file, not a folder").arg(path);
        return QStringLiteral("%1 cannot be reached (%2)").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    }
    if (S_ISREG(st.st_mode))
        return {};
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("%1 is a folder, not a file").arg(path);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("%1 is a device, not a file").arg(path);
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("%1 is a pipe, not a file").arg(path);
    return QStringLiteral("%1 is not a regular file").arg(path);
}

bool sameFile(const QString &a, const QString &b)
{
    struct stat sa {}, sb {};
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    // Inode numbers repeat across file systems, so the device must match too: inode 12 on two
    // disks is two files.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace platform
