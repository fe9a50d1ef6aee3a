/*
 * Turns the version values built into the program into the texts for its splash screen, About box
 * and status panel. The string getters of the class all go through value(), which gives text only
 * when the object stands for the running program; Major, Minor and Release then cut up what
 * FileVersion returns. VersionText starts from the separate numeric version instead, and the other
 * functions format what the caller passes or return fixed texts. Nothing here keeps state beyond
 * the file name.
 */
#include "settings/ExeVersion.h"
#include "settings/VersionInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

namespace {
bool isOwnProgram(const QString &fileName)
{
    // An empty name is settled first, so it works even before the application object exists.
    if (fileName.isEmpty())
        return true;
    // applicationFilePath() needs the application object; without one a named file counts as
    // foreign.
    if (!QCoreApplication::instance())
        return false;
    // Canonical paths resolve links and relative spellings. A file that does not exist yields an
    // empty path and so does not match.
    return QFileInfo(fileName).canonicalFilePath() == QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// Trims blanks and control characters from both ends.
QString trimmed(const QString &s)
{
    qsizetype b = 0, e = s.size();
    // The b < e test stops at the end of a text made only of blanks, which comes out empty.
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}
} // namespace

CExeVersion::CExeVersion(const QString &fileName) : m_fileName(fileName) {}

QString CExeVersion::value(const char *buildValue) const
{
    return isOwnProgram(m_fileName) ? trimmed(QString::fromUtf8(buildValue)) : QString();
}

QString CExeVersion::ProductName() const { return value(app::version::kProductName); }
QString CExeVersion::FileVersion() const { return value(app::version::kFileVersion); }
QString CExeVersion::LegalCopyright() const { return value(app::version::kLegalCopyright); }

QString CExeVersion::Major() const
{
    const QString v = FileVersion();
    const qsizetype dot = v.indexOf(u'.');
    // A version without a dot is returned whole.
    return dot < 0 ? v : v.left(dot);
}

QString CExeVersion::part(int index) const
{
    // Empty fields are dropped before counting, so "5..10" has "10" as part 1.
    const QStringList parts = FileVersion().split(u'.', Qt::SkipEmptyParts);
    return index < parts.size() ? parts[index] : QString();
}

QString CExeVersion::Minor() const { return part(1); }
QString CExeVersion::Release() const { return part(2); }

QString WebAddress() { return QString::fromUtf8(app::version::kWebAddress); }

QString FormatVersionText(quint32 ms, quint32 ls, bool debugFlag)
{
    // Each 32-bit half packs two 16-bit numbers: ms 0x0005000A with ls 0x00030000 gives "Ver.
    // 5.10.03" with the flag and "Ver. 5.10" without. The low half of ls is not shown.
    if (debugFlag && (ls >> 16) != 0)
        return QString::asprintf("Ver. %d.%.2d.%.2d", int(ms >> 16), int(ms & 0xFFFF), int(ls >> 16));
    return QString::asprintf("Ver. %d.%.2d", int(ms >> 16), int(ms & 0xFFFF));
}

QString VersionText()
{
    const auto &n = app::version::kFileVersionNumbers;
    // The masks keep the second and fourth number from spilling into the upper half of their word.
    return FormatVersionText((n[0] << 16) | (n[1] & 0xFFFF), (n[2] << 16) | (n[3] & 0xFFFF),
                             app::version::kDebugFlag);
}

QString SplashVersionItem(const QString &major, const QString &minor, const QString &release)
{
    // A one-digit minor is padded and an empty one becomes "0": parts 5, 1 and 3 give "v.
    // 5.01.03".
    QString t = QStringLiteral("<FONT size=\"18\" face=\"Arial\"><P align=\"center\"><B>v. ") + major
                + QLatin1Char('.') + (minor.size() < 2 ? QStringLiteral("0") : QString()) + minor;
    // A missing third number is shown like "0": nothing.
    if (release != QLatin1String("0") && !release.isEmpty())
        t += QLatin1Char('.') + (release.size() == 1 ? QStringLiteral("0") : QString()) + release;
    return t + QStringLiteral("</FONT></P></B>");
}

QString AboutVersionText(const QString &major, const QString &minor, const QString &release)
{
    QString t = QStringLiteral("v. ") + major + (minor.size() < 2 ? QStringLiteral(".0") : QStringLiteral("."))
                + minor;
    if (!release.isEmpty() && release != QLatin1String("0"))
        t += (release.size() < 2 ? QStringLiteral(".0") : QStringLiteral(".")) + release;
    return t;
}

QString ProductNameFirstLine(const QString &productName)
{
    const qsizetype slash = productName.indexOf(u'/');
    // Also drops the character before the slash, taken to be a blank: "A / B" has its slash at 2,
    // so left(1) gives "A". A slash at 0 gives an empty line.
    return slash < 0 ? productName : productName.left(slash > 0 ? slash - 1 : 0);
}

QString ProductNameSecondLine(const QString &productName)
{
    const qsizetype slash = productName.indexOf(u'/');
    // Skips the slash and the one character after it: "A / B" gives mid(4), "B".
    return slash < 0 ? QString() : productName.mid(slash + 2);
}

QString SplashProductItem()
{
    return QStringLiteral("<FONT size=\"18\" face=\"Arial\"><P align=\"center\"><B>KX TECHKIT</FONT></P></B>");
}

QString SplashProgramItem()
{
    return QStringLiteral("<FONT size=\"14\" face=\"Arial\"><P align=\"center\"><B>Qorbin - USB</FONT></P></B>");
}

QString SplashLoadingItem() { return QStringLiteral("Loading program ..."); }

QString SplashScanningItem(int comPort)
{
    return QStringLiteral("<P align=\"center\"><FONT face=\"Arial\" size=\"10\">Scanning COM") + QString::number(comPort)
           + QStringLiteral(" port</FONT></P>");
}
