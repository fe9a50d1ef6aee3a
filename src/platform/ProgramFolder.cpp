#include "platform/ProgramFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace platform {
namespace {
QString &overrideFolder()
{
    static QString folder;
    return folder;
}

bool canWriteIn(const QString &folder)
{
    // Writable permission bits are not enough (read-only mounts, ACLs): try it.
    QTemporaryFile probe(folder + QStringLiteral("/.qorbin-write-probe-XXXXXX"));
    return probe.open();
}
} // namespace

void setProgramFolderOverride(const QString &folder) { overrideFolder() = folder; }

QString programFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    const QString fromEnv = qEnvironmentVariable("QORBIN_HOME");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir(fromEnv).absolutePath());

    static const QString resolved = [] {
        QString exeDir = QCoreApplication::instance()
                             ? QCoreApplication::applicationDirPath()
                             : QDir::currentPath();
        if (canWriteIn(exeDir))
            return exeDir;
        QString user = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (user.isEmpty())
            user = QDir::homePath() + QStringLiteral("/.local/share/qorbin-usb");
        QDir().mkpath(user);
        return user;
    }();
    return resolved;
}

} // namespace platform
