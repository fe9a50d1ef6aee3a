#include "station/Ledger.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

int openLedger(const QString &path, QString &error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        error = QStringLiteral("cannot write the ledger %1: %2").arg(path, systemError());
    return fd;
}
} // namespace

QString Ledger::defaultPath()
{
    return platform::xdgFolder(platform::XdgFolder::Data) + QStringLiteral("/qorbin-usb/ledger.jsonl");
}

bool Ledger::check(QString &error) const
{
    const int fd = openLedger(m_path, error);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

bool Ledger::append(const QJsonObject &record, QString &error) const
{
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    const int fd = openLedger(m_path, error);
    if (fd < 0)
        return false;
    bool ok = false;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Where this line begins: a line cut short (a full disk) is taken back,
    // so that the next record does not continue a broken one.
    const off_t start = ::lseek(fd, 0, SEEK_END);
    ssize_t n;
    do
        n = ::write(fd, line.constData(), size_t(line.size()));
    while (n < 0 && errno == EINTR);
    if (n == line.size() && ::fdatasync(fd) == 0) {
        ok = true;
    } else {
        error = QStringLiteral("cannot write the ledger %1: %2")
                    .arg(m_path, n >= 0 && n < line.size() ? QStringLiteral("the disk is full") : systemError());
        if (n > 0 && start >= 0 && ::ftruncate(fd, start) != 0)
            error += QStringLiteral("; its last line is incomplete");
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}
