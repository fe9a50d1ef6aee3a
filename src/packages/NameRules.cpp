#include "packages/NameRules.h"

#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        const QChar c = path.at(i);
        if (c == u'/' || c == u'\\' || c == u':')
            return path.mid(i + 1);
    }
    return path;
}

QString FileExtension(const QString &path)
{
    const QString name = FileNamePart(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

bool IsWholeFileName(const QString &path)
{
    const QString name = AsciiLower(FileNamePart(path));
    return name.startsWith(QLatin1String("ls_fwz")) || name.startsWith(QLatin1String("ls_gui"))
        || name.startsWith(QLatin1String("vorsil_gui")) || name.startsWith(QLatin1String("fsu_gui"));
}

QString ModelName(int model)
{
    static const char *const names[kModelCount] = {"Field Service Unit", "Lab Standard 2x30",
                                                    "Lab Standard 2x20", "Gauge Standard 2x20",
                                                    "Vorsil 5280"};
    return model >= 0 && model < kModelCount ? QString::fromLatin1(names[model]) : QString();
}

QString FileDialogFilter(int modelNumber)
{
    switch (modelNumber) {
    case 1:
        return QStringLiteral("FSU Firmwares (fsu_fw*.zip;fsu*.hex)|fsu_fw*.zip;fsu*.hex|Zip Files (*.zip)|*.zip|Hex File (fsu*.hex)|fsu*.hex|All Files (*.*)|*.*");
    case 2:
        return QStringLiteral("LS Firmwares (ls2x3*.zip;ls*.hex)|ls2x3*.zip;ls*.hex|Zip Files (*.zip)|*.zip|Hex File (ls*.hex)|ls*.hex|All Files (*.*)|*.*");
    case 3:
        return QStringLiteral("LS Firmwares (ls_*.zip;ls*.hex)|ls_*.zip;ls*.hex|Zip Files (*.zip)|*.zip|Hex File (ls*.hex)|ls*.hex|All Files (*.*)|*.*");
    case 4:
        return QStringLiteral("GS2x20 Firmwares (gs2x20_fw*.zip;gs*.hex)|gs2x20_fw*.zip;gs*.hex|Zip Files (*.zip)|*.zip|Hex File (gs*.hex)|gs*.hex|All Files (*.*)|*.*");
    case 5:
        return QStringLiteral("VORSIL Firmwares (vorsil_fw*.zip;vo*.hex)|vorsil_fw*.zip;vo*.hex|Zip Files (*.zip)|*.zip|Hex File (vo*.hex)|vo*.hex|All Files (*.*)|*.*");
    default:
        return {};
    }
}

bool IsFileForSelectedModel(const QString &t, const QString &d)
{
    if (t.size() <= 5)
        return false;
    const QString e = AsciiLower(FileExtension(t));
    const QString name = AsciiLower(FileNamePart(t));
    QString p;
    if (e == QLatin1String(".zip")) {
        p = name.left(5);
        if (p != QLatin1String("ls2x3") && p != QLatin1String("ls_fw") && p != QLatin1String("gs2x2")
            && p != QLatin1String("vorsi") && p != QLatin1String("fsu_f"))
            return false;
    } else if (e == QLatin1String(".hex")) {
        p = name.left(2);
        if (p != QLatin1String("ls") && p != QLatin1String("gs") && p != QLatin1String("vo")
            && p != QLatin1String("fs"))
            return false;
    } else {
        return false;
    }
    // Lab Standard lines come first: "ls2x3" packages are the 2x30's, "ls_fw"
    // packages the 2x20's (the dialog offers them so), and "ls" images may
    // be for either Lab Standard model.
    if (p == QLatin1String("ls2x3") && d != ModelName(1))
        return false;
    if (p == QLatin1String("ls_fw") && d != ModelName(2))
        return false;
    if (p == QLatin1String("ls") && d != ModelName(1) && d != ModelName(2))
        return false;
    if ((p == QLatin1String("gs") || p == QLatin1String("gs2x2")) && d != ModelName(3))
        return false;
    if ((p == QLatin1String("vo") || p == QLatin1String("vorsi")) && d != ModelName(4))
        return false;
    if ((p == QLatin1String("fs") || p == QLatin1String("fsu_f")) && d != ModelName(0))
        return false;
    return true;
}

QString PortFolderName(const QString &portBoxText)
{
    if (portBoxText.startsWith(QLatin1String("COM"))) {
        bool ok = false;
        const int n = portBoxText.mid(3).toInt(&ok);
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
    if (!info.exists() && !info.isSymLink()) {
        QDir().mkdir(path);
        info.refresh();
    }
    if (info.isSymLink())
        throw WorkFolderError(QStringLiteral("%1 is a symbolic link").arg(path).toStdString());
    if (!info.exists())
        throw WorkFolderError(QStringLiteral("%1 cannot be created").arg(path).toStdString());
    if (!info.isDir())
        throw WorkFolderError(QStringLiteral("%1 is not a folder").arg(path).toStdString());
}

} // namespace

QString BuildWorkFolder(const QString &portBoxText, const QString &lastPart)
{
    const QString root = platform::programFolder() + QStringLiteral("/Tech_tmp");
    RealFolder(root);
    const QString portFolder = root + u'/' + PortFolderName(portBoxText);
    RealFolder(portFolder);
    return portFolder + u'/' + lastPart;
}

void EmptyWorkFolder(const QString &folder)
{
    RealFolder(folder);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // removeRecursively removes links inside without following them.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

bool CopyReplacing(const QString &source, const QString &destination)
{
    if (QFileInfo(destination).isSymLink() || QFileInfo::exists(destination))
        QFile::remove(destination);
    return QFile::copy(source, destination);
}

bool SamePathIgnoringCase(const QString &a, const QString &b)
{
    return QString::compare(a, b, Qt::CaseInsensitive) == 0;
}

} // namespace packages
