// libFuzzer target: any bytes as the settings file, loaded with the
// program's own bindings, saved and loaded again. The save keeps every line
// the program does not own, in order; the numbers read back as they were
// saved; a second save changes nothing; nothing is written outside the
// temporary folder.
// (A text value reads back without its blanks and outer quotes, as the
// profile-string functions read it, so only the numbers are compared.)
#include "FuzzCheck.h"
#include "FuzzTemp.h"
#include "WriteGuard.h"

#include "settings/IniFile.h"
#include "settings/Session.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QString *settingsPath = nullptr;
std::string *rootFolder = nullptr;

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lines a save never touches: section headers, comments, blank lines and
// lines without "=" (the parser's own reading of "a line that is no key").
bool ownedByNobody(const QString &line)
{
    const QString t = line.trimmed();
    return t.isEmpty() || t.startsWith(u'[') || t.startsWith(u';') || !line.contains(u'=');
}

// The values saved and read back: every number and flag.
QList<int> numbers(const Session &s)
{
    QList<int> v = {s.SERIAL.FDefaultBaudRate, s.SERIAL.FDefaultDataBits, s.SERIAL.FDefaultParity,
                    s.SERIAL.FDefaultStopBits, s.SERIAL.FComPort, s.SERIAL.FLastUsedPort,
                    s.SERIAL.FMaxPortNumber, s.SERIAL.FAutoDetect, s.FDelayAfterDigital,
                    s.FDelayAfterAnalog, s.FDelayAfterXML, s.FPrimaryFwAsFirst};
    for (int n = 0; n <= kMaxPortIndex; ++n)
        v << s.FPortDevice[n] << s.FPortBaudRate[n] << s.FPortDataBits[n] << s.FPortParity[n]
          << s.FPortStopBits[n];
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static QTemporaryDir temp(fuzz::TempFolderTemplate(QStringLiteral("settings-fuzz")));
    static QString path = QFileInfo(temp.path()).canonicalFilePath() + QStringLiteral("/Qorbin_USB.ini");
    static std::string root = QFileInfo(temp.path()).canonicalFilePath().toStdString();
    settingsPath = &path;
    rootFolder = &root;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString &path = *settingsPath;
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    const IniFile::Text before = IniFile::readText(path);

    fuzz::WriteGuardScope guard(*rootFolder);
    Session first;
    BindAndLoadSettings(first, path);
    FUZZ_CHECK(SaveSettings(first), "the first save failed");
    const QByteArray saved = readAll(path);
    const IniFile::Text after = IniFile::readText(path);

    FUZZ_CHECK(SaveSettings(first), "the second save failed");
    FUZZ_CHECK(readAll(path) == saved, "a second save of the same values changed the file");

    // Every line nobody owns is still there, in its order. A line's end may
    // be CR LF or LF: a last line that ended in a lone CR gets its LF.
    auto same = [](QString a, QString b) {
        if (a.endsWith(u'\r'))
            a.chop(1);
        if (b.endsWith(u'\r'))
            b.chop(1);
        return a == b;
    };
    qsizetype at = 0;
    for (const QString &line : before.lines) {
        if (!ownedByNobody(line))
            continue;
        while (at < after.lines.size() && !same(after.lines[at], line))
            ++at;
        FUZZ_CHECK(at < after.lines.size(), "the line \"%s\" was lost", line.toLocal8Bit().constData());
        ++at;
    }

    Session second;
    BindAndLoadSettings(second, path);
    FUZZ_CHECK(numbers(second) == numbers(first), "the numbers saved do not read back");
    ReleaseSettings(first);
    ReleaseSettings(second);
    return 0;
}
