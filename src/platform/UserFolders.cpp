/*
 * Resolves per-user folders from the environment at each call and keeps nothing between calls; the
 * XDG lookup falls back on the home lookup.
 */
#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace platform {

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home);
#ifdef Q_OS_UNIX
    // The entry is null for a user id without a record. It lies in static storage that a later
    // lookup may overwrite, so the path is copied out at once.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
        return QDir::cleanPath(QFile::decodeName(entry->pw_dir));
#endif
    return QDir::homePath();
}

QString xdgFolder(XdgFolder kind)
{
    struct Rule {
        const char *variable;
        const char *underHome;
    };
    // Indexed by the value of XdgFolder, so the rows must keep the enum's order: Cache is 1 and
    // picks XDG_CACHE_HOME.
    static constexpr Rule rules[] = {
        {"XDG_CONFIG_HOME", "/.config"},
        {"XDG_CACHE_HOME", "/.cache"},
        {"XDG_DATA_HOME", "/.local/share"},
    };
    const Rule &rule = rules[int(kind)];
    const QString set = qEnvironmentVariable(rule.variable);
    if (QDir::isAbsolutePath(set))
        return QDir::cleanPath(set);
    return homeFolder() + QLatin1String(rule.underHome);
}

} // namespace platform
