/*
 * Sorts file names into routes by their beginnings, matches them to device models and prepares the
 * work folder kept for one port. The name checks hold no state: they cut a path down to its last
 * part where needed and compare it with fixed prefixes or the model table. The folder functions
 * build on each other: BuildWorkFolder checks and claims the port folder, EmptyWorkFolder then
 * creates or clears the last part, and CopyReplacing can fill it. Claims live in one process-wide
 * set under a mutex.
 */
#include "packages/NameRules.h"

#include "platform/DeviceModel.h"
#include "platform/ProcessLock.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <initializer_list>
#include <QSet>

namespace packages {

QString AsciiLower(const QString &text)
{
    QString out = text;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return out;
}

bool IsAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

QString FileNamePart(const QString &path)
{
    // Searching from the end finds the last separator of either kind: "C:\a/b.hex" gives "b.hex",
    // and a path ending in a separator gives an empty name.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == u'/' || c == u'\\' || c == u':')
            return path.mid(i + 1);
    }
    return path;
}

QString FileExtension(const QString &path)
{
    // The folder is cut off first, so a dot in a folder name is no extension: "v1.2/readme" gives
    // an empty text.
    const QString name = FileNamePart(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

bool IsWholeFileName(const QString &path)
{
    // Lower-cased here, unlike the member name checks below: "LS_GUI_1.zip" counts as a whole
    // file, yet IsUnzipMemberName does not match it.
    const QString name = AsciiLower(FileNamePart(path));
    return name.startsWith(QLatin1String("ls_fwz")) || name.startsWith(QLatin1String("ls_gui"))
        || name.startsWith(QLatin1String("vorsil_gui")) || name.startsWith(QLatin1String("fsu_gui"));
}

QString ModelName(int model) { return platform::deviceModelName(model); }

namespace {
bool startsWithAny(const QString &name, std::initializer_list<const char *> prefixes)
{
    for (const char *p : prefixes)
        if (name.startsWith(QLatin1String(p), Qt::CaseSensitive))
            return true;
    return false;
}
} // namespace

bool IsArchiveMemberName(const QString &name) { return startsWithAny(name, {"ls_fwx", "gs_fwx"}); }

bool IsUnzipMemberName(const QString &name)
{
    return startsWithAny(name, {"ls_fwz", "ls_gui", "vorsil_gui", "fsu_fwz", "fsu_gui", "gs_fwz", "gs_gui"});
}

bool IsChainUnpackedName(const QString &name)
{
    return startsWithAny(name, {"ls_fwz", "ls_gui", "vorsil_gui", "fsu_fwz", "fsu_gui"});
}

QString FileDialogFilter(int modelNumber)
{
    // Number 0 becomes index -1 and fails the range check, so the table is not read outside its
    // rows.
    const int model = modelNumber - 1;
    return model >= 0 && model < platform::kDeviceModelCount
        ? QString::fromLatin1(platform::kDeviceModels[model].dialogFilter)
        : QString();
}

bool IsFileForSelectedModel(const QString &t, const QString &d)
{
    if (t.size() <= 5)
        return false;
    const QString e = AsciiLower(FileExtension(t));
    const QString name = AsciiLower(FileNamePart(t));
    const bool package = e == QLatin1String(".zip");
    if (!package && e != QLatin1String(".hex"))
        return false;
    // A package names one model; an image prefix may fit more than one
    // ("ls" images fit either Lab Standard).
    const QString p = name.left(package ? 5 : 2);
    // The search goes on after a prefix match with another model's name, because a later row may
    // share the prefix.
    for (const platform::DeviceModel &m : platform::kDeviceModels)
        if (p == QLatin1String(package ? m.packagePrefix : m.imagePrefix) && d == QLatin1String(m.name))
            return true;
    return false;
}

QString PortFolderName(const QString &portBoxText)
{
    if (portBoxText.startsWith(QLatin1String("COM"))) {
        bool ok = false;
        const int n = portBoxText.mid(3).toInt(&ok);
        // "COM3" and "COM03" both give "COM03"; "COM12" is outside 1 to 9 and stays as it is.
        if (ok && n >= 1 && n <= 9)
            return QStringLiteral("COM0%1").arg(n);
    }
    return portBoxText;
}

namespace {

// Makes sure path is a real folder, creating it when nothing is there.
void RealFolder(const QString &path)
{
    QFileInfo info(path);
    // exists() follows links, so a link to a missing target looks absent; the second test keeps
    // mkdir away from it.
    if (!info.exists() && !info.isSymLink()) {
        QDir().mkdir(path);
        // QFileInfo caches what it read; without the refresh the new folder would still count as
        // missing.
        info.refresh();
    }
    // Must come before isDir(), which follows links and would accept a link to a folder.
    if (info.isSymLink())
        throw WorkFolderError(QStringLiteral("%1 is a symbolic link").arg(path).toStdString());
    if (!info.exists())
        throw WorkFolderError(QStringLiteral("%1 cannot be created").arg(path).toStdString());
    if (!info.isDir())
        throw WorkFolderError(QStringLiteral("%1 is not a folder").arg(path).toStdString());
}

// A port folder is claimed by the first process that fills it and stays
// with that process until it ends: another run (a listing, a second upload
// on the same port) emptying it would swap the files a running upload sends.
void ClaimPortFolder(const QString &portFolder)
{
    static QMutex mutex;
    static QSet<QString> held;
    QMutexLocker locker(&mutex);
    // The process already holds this lock, so a further load on the same port goes straight on.
    if (held.contains(portFolder))
        return;
    qint64 holder = 0;
    QString why;
    if (!platform::lockForProcess(portFolder + QStringLiteral(".lock"), &holder, &why)) {
        const QString text =
            why.isEmpty() ? QStringLiteral("%1 is in use by another run of the program (process %2); "
                                           "wait until it has ended or use another port")
                                .arg(portFolder)
                                .arg(holder)
                          : QStringLiteral("%1 cannot be locked (%1.lock: %2)").arg(portFolder, why);
        throw WorkFolderError(text.toStdString());
    }
    // Recorded only after the lock succeeded, so a refused claim can be tried again.
    held.insert(portFolder);
}

} // namespace

QString BuildWorkFolder(const QString &portBoxText, const QString &lastPart)
{
    const QString root = platform::workFolderRoot() + QStringLiteral("/Tech_tmp");
    // mkdir makes one level, so the root has to exist before the port folder.
    RealFolder(root);
    const QString portFolder = root + u'/' + PortFolderName(portBoxText);
    RealFolder(portFolder);
    ClaimPortFolder(portFolder);
    return portFolder + u'/' + lastPart;
}

void EmptyWorkFolder(const QString &folder)
{
    RealFolder(folder);
    // System is needed to list links whose target is missing.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // A sub-folder is the user's to keep; a link goes, never followed.
        if (!entry.isDir() || entry.isSymLink())
            QFile::remove(entry.filePath());
    }
}

bool CopyReplacing(const QString &source, const QString &destination)
{
    // QFile::copy does not overwrite, so the destination goes first. Source and destination must
    // therefore be different files, which callers check beforehand.
    if (QFileInfo(destination).isSymLink() || QFileInfo::exists(destination))
        QFile::remove(destination);
    return QFile::copy(source, destination);
}

bool SamePathIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

} // namespace packages
