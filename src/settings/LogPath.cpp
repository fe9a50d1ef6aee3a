#include "settings/LogPath.h"

#include "settings/Settings.h"
#include "platform/DiagnosticLog.h"

#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

namespace {

using platform::sameFile;

// The files the arguments name as input.
QStringList namedInputs(const QStringList &args)
{
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a.startsWith(QLatin1String("-fw"), Qt::CaseInsensitive))
            files << a.mid(3);
        else if (!a.startsWith(u'-'))
            files << a; // a file to open, a --list-package path, a positional value
    }
    return files;
}

bool startsWithLogHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = platform::DiagnosticLog::kHeader;
    return file.read(header.size()) == header;
}

} // namespace

QString LogPathRefusal(const QString &path, const QStringList &args)
{
    if (path.isEmpty())
        return QStringLiteral("--log wants a file name");
    // "--log -com160" lost the option it took: say so rather than write "-com160".
    if (path.startsWith(u'-'))
        return QStringLiteral("--log wants a file name, not the option %1 (write ./%1 for a file so named)")
            .arg(path);
    if (sameFile(path, SettingsFilePath()))
        return QStringLiteral("%1 is the settings file; the log goes to a file of its own").arg(path);
    for (const QString &input : namedInputs(args))
        if (!input.isEmpty() && sameFile(path, input))
            return QStringLiteral("%1 is the file to upload; the log goes to a file of its own").arg(path);
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1 is a folder").arg(path);
    // Only an empty file or an earlier log of ours is replaced.
    if (info.isFile() && info.size() > 0 && !startsWithLogHeader(path))
        return QStringLiteral("%1 is a file that is no log of this program; it is left as it is").arg(path);
    return {};
}
