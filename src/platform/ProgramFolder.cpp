#include "platform/ProgramFolder.h"

#include "platform/UserFolders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString executableFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

// Every program of ours (qorbin-usb, qorbin-devsim, ...) shares one folder, so
// that the simulator's ports/ links are the ones the tool reads.
QString userFolder(XdgFolder kind) { return xdgFolder(kind) + QStringLiteral("/qorbin-usb"); }

// Settings kept where an earlier version put them (the executable's folder
// when root ran it, or the per-user data folder) are taken over once, so that
// a user's ports, rates and delays survive the move.
void takeOverSettings(const QString &exeDir, const QString &configDir)
{
    const QStringList candidates{
        exeDir,
        xdgFolder(XdgFolder::Data) + u'/' + QCoreApplication::applicationName(),
    };
    for (const QString &old : candidates) {
        const QStringList inis = QDir(old).entryList({QStringLiteral("*.ini")}, QDir::Files);
        for (const QString &name : inis) {
            const QString target = configDir + u'/' + name;
            if (!QFileInfo::exists(target))
                QFile::copy(old + u'/' + name, target);
        }
    }
}

struct Folders {
    QString settings;
    QString work;
};

const Folders &installedFolders()
{
    static const Folders folders = [] {
        const QString exeDir = executableFolder();
        if (!isSystemFolder(exeDir))
            return Folders{exeDir, exeDir};
        Folders f{userFolder(XdgFolder::Config), userFolder(XdgFolder::Cache)};
        const bool fresh = !QFileInfo::exists(f.settings);
        QDir().mkpath(f.settings);
        QDir().mkpath(f.work);
        if (fresh && QCoreApplication::instance())
            takeOverSettings(exeDir, f.settings);
        return f;
    }();
    return folders;
}

QString overridden()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    const QString fromEnv = qEnvironmentVariable("QORBIN_HOME");
    if (!fromEnv.isEmpty())
        return QDir::cleanPath(QDir(fromEnv).absolutePath());
    return {};
}
} // namespace

bool isSystemFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (const char *system : {"/usr", "/opt", "/bin", "/sbin", "/lib", "/snap"}) {
        const QString s = QLatin1String(system);
        if (path == s || path.startsWith(s + u'/'))
            return true;
    }
    // The bin folder of an installation prefix (cmake --install --prefix
    // ~/apps): the desktop entry lies beside it. Root could write there too.
    if (QFileInfo(path).fileName() == QLatin1String("bin") &&
        QFileInfo::exists(path + QStringLiteral("/../share/applications/qorbin-usb.desktop")))
        return true;
    return !canWriteIn(path);
}

void setProgramFolderOverride(const QString &folder) { overrideFolder() = folder; }

QString programFolder()
{
    const QString o = overridden();
    return o.isEmpty() ? installedFolders().settings : o;
}

QString workFolderRoot()
{
    const QString o = overridden();
    return o.isEmpty() ? installedFolders().work : o;
}

} // namespace platform
