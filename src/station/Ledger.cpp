#include "station/Ledger.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString systemError(int error = errno) { return QString::fromLocal8Bit(std::strerror(error)); }

// What a path that is no regular file is, in words; empty for a regular file.
QString noFile(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a pipe, not a file");
    return QStringLiteral("it is not a regular file");
}
} // namespace

QString Ledger::defaultPath()
{
    return platform::xdgFolder(platform::XdgFolder::Data) + QStringLiteral("/qorbin-usb/ledger.jsonl");
}

int Ledger::open(QString &error) const
{
    const auto refuse = [&](const QString &why) {
        error = QStringLiteral("the %1 %2 cannot be used: %3").arg(m_what, m_path, why);
        return -1;
    };
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Non-blocking, so that a FIFO without a reader is refused at once
    // instead of holding the station; read too, to see how the file ends.
    const QByteArray name = QFile::encodeName(m_path);
    int flags = O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.constData(), flags, 0644);
    if (fd < 0 && errno == EACCES) // may be written, not read: append blind
        fd = ::open(name.constData(), (flags & ~O_RDWR) | O_WRONLY, 0644);
    if (fd < 0) {
        const int e = errno;
        struct stat st {};
        const QString what = ::stat(name.constData(), &st) == 0 ? noFile(st.st_mode) : QString();
        return refuse(what.isEmpty() ? systemError(e) : what);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = errno;
        const QString what = noFile(st.st_mode);
        ::close(fd);
        return refuse(st.st_mode != 0 && !what.isEmpty() ? what : systemError(e));
    }
    // The same file by device and inode: a link or a second name of the
    // package or the settings file is refused too.
    for (const QString &other : m_keepOff) {
        struct stat o {};
        if (!other.isEmpty() && ::stat(QFile::encodeName(other).constData(), &o) == 0 && o.st_dev == st.st_dev &&
            o.st_ino == st.st_ino) {
            ::close(fd);
            return refuse(QStringLiteral("it is %1, which the station only reads").arg(other));
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool Ledger::check(QString &error) const
{
    const int fd = open(error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool Ledger::append(const QJsonObject &record, QString &error) const
{
    QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd = open(error);
    if (fd < 0)
        return false;
    bool ok = false;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Where this line begins: a line cut short (a full disk) is taken back,
    // so that the next record does not continue a broken one.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    // A half line found at the end (another writer's, cut by a crash): the
    // record starts on a line of its own.
    char last = '\n';
    if (start > 0 && ::pread(fd, &last, 1, start - 1) == 1 && last != '\n')
        line.prepend('\n');
    ssize_t n;
    do
        n = ::write(fd, line.constData(), size_t(line.size()));
    while (n < 0 && errno == EINTR);
    if (n == line.size() && ::fdatasync(fd) == 0) {
        ok = true;
    } else {
        error = QStringLiteral("cannot write the %1 %2: %3")
                    .arg(m_what, m_path, n >= 0 && n < line.size() ? QStringLiteral("the disk is full") : systemError());
        if (n > 0 && start >= 0 && ::ftruncate(fd, start) != 0)
            error += QStringLiteral("; its last line is incomplete");
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}
