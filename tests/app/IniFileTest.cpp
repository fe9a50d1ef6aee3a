#include "FifoGuard.h"
#include "settings/IniFile.h"
#include "settings/Session.h"
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {
class IniFileTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("Qorbin_USB.ini")); }
    void write(const QString &text)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
    }
    QString read() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList sections() const
    {
        QStringList names;
        static const QRegularExpression header(QStringLiteral("^\\[(.*)\\]$"), QRegularExpression::MultilineOption);
        for (auto it = header.globalMatch(read()); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }
    QTemporaryDir dir;
};
} // namespace

TEST_F(IniFileTest, ProfileStringSemantics)
{
    // Each case: file before, one value written, expected file after, and
    // what a read of that key gives.
    const struct {
        const char *before, *section, *key, *value, *after;
    } cases[] = {
        // a key is updated in place, comments and unknown keys stay
        {"; my comment\n[PORT]\nBaudRate=9600\nOther=x\n", "PORT", "BaudRate", "57600",
         "; my comment\n[PORT]\nBaudRate=57600\nOther=x\n"},
        // names are case-insensitive; the file keeps its own spelling
        {"[port]\nbaudrate = 9600\n", "PORT", "BaudRate", "1200", "[port]\nbaudrate=1200\n"},
        // a new key goes after the last line of its section
        {"[PORT]\nA=1\n\n[DEVICE]\nB=2\n", "PORT", "C", "3", "[PORT]\nA=1\nC=3\n\n[DEVICE]\nB=2\n"},
        // a new section goes to the end
        {"[PORT]\nA=1\n", "DELAYS", "D", "8", "[PORT]\nA=1\n\n[DELAYS]\nD=8\n"},
        // CR LF files stay CR LF
        {"[PORT]\r\nA=1\r\n", "PORT", "A", "2", "[PORT]\r\nA=2\r\n"},
        // a commented-out key is no key
        {"[PORT]\n;A=1\n", "PORT", "A", "2", "[PORT]\n;A=1\nA=2\n"},
        // a last line cut after its CR ends there; the file stays LF
        {"[PORT]\nA=1\r", "PORT", "A", "2", "[PORT]\nA=2\n"},
        {"[PORT]\n; end\r\r", "PORT", "A", "2", "[PORT]\n; end\nA=2\n"},
    };
    for (const auto &c : cases) {
        write(QString::fromLatin1(c.before));
        int value = 0;
        IniFile ini(path());
        ini.BindInt(QString::fromLatin1(c.section), QString::fromLatin1(c.key), &value, QString::fromLatin1(c.value).toInt());
        ASSERT_TRUE(ini.Save()) << c.before;
        EXPECT_EQ(read(), QString::fromLatin1(c.after)) << c.before;
        EXPECT_EQ(ini.ReadDirect(QString::fromLatin1(c.section).toLower(), QString::fromLatin1(c.key).toUpper()),
                  QString::fromLatin1(c.value));
    }
}

TEST_F(IniFileTest, LoadKeepsCurrentValueForWhatCannotBeRead)
{
    write(QStringLiteral("[S]\nnum=12\nbad=abc\nempty=\nflag=0\nflag2=7\ntext= \"quoted text\" \nhex=$10\n"));
    int num = 0, bad = 0, empty = 0, missing = 0, hex = 0;
    bool flag = true, flag2 = false, flagBad = true;
    QString text, textMissing;
    IniFile ini(path());
    ini.BindInt("S", "NUM", &num, 1);
    ini.BindInt("S", "bad", &bad, 2);
    ini.BindInt("S", "empty", &empty, 3);
    ini.BindInt("S", "missing", &missing, 4);
    ini.BindInt("S", "hex", &hex, 5);
    ini.BindBool("S", "flag", &flag, true);
    ini.BindBool("S", "flag2", &flag2, false);
    ini.BindBool("S", "bad", &flagBad, true);
    ini.BindText("S", "text", &text, "x");
    ini.BindText("T", "text", &textMissing, "dflt");
    ini.Load();
    EXPECT_EQ(num, 12);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(empty, 3);
    EXPECT_EQ(missing, 4);
    EXPECT_EQ(hex, 16);
    EXPECT_FALSE(flag);
    EXPECT_TRUE(flag2);
    EXPECT_TRUE(flagBad);
    EXPECT_EQ(text, QStringLiteral("quoted text"));
    EXPECT_EQ(textMissing, QStringLiteral("dflt"));
}

TEST_F(IniFileTest, DefaultsWithoutAFileAndTheNewFile)
{
    Session s;
    BindAndLoadSettings(s, path());
    EXPECT_EQ(s.SERIAL.FComPort, 0);
    EXPECT_EQ(s.SERIAL.FDeviceType, QStringLiteral("Field Service Unit"));
    EXPECT_EQ(s.SERIAL.FDefaultBaudRate, 57600);
    EXPECT_EQ(s.SERIAL.FMaxPortNumber, 32);
    EXPECT_TRUE(s.SERIAL.FLastUsedPort);
    EXPECT_EQ(s.FPortBaudRate[7], 57600);
    EXPECT_EQ(s.FPortDataBits[7], 4);
    EXPECT_EQ(s.SettingsFile->count(), 15);
    EXPECT_FALSE(s.FIspPipeline);
    ASSERT_TRUE(SaveSettings(s));
    EXPECT_EQ(sections(), (QStringList{"PORT", "DEVICE", "DELAYS", "UPLOAD", "ISP"}));
    EXPECT_TRUE(read().contains(QStringLiteral("[ISP]\nPipeline=0\n")));
    EXPECT_TRUE(read().contains(QStringLiteral("LastUsedPort=1\n")));
    EXPECT_TRUE(read().contains(QStringLiteral("PrimaryFwAsFirst=0\nBackupBeforeFlash=0\n")));
    EXPECT_TRUE(read().contains(QStringLiteral("DeviceType=Field Service Unit\n")));
}

TEST_F(IniFileTest, PortEntriesLoadOrder)
{
    write(QStringLiteral("[PORT]\nBaudRate=9600\nDatabits=2\nParity=1\nStopBit=2\nMaxPortNumb=999\n"
                         "[COMNEW]\nDevice7=3\nBaudRate7=19200\nParity7=2\nStopBit7=1\n"
                         "Device8=4\nBaudRate8=\nDatabits8=1\n"));
    Session s;
    BindAndLoadSettings(s, path());
    EXPECT_EQ(s.SERIAL.FMaxPortNumber, 999); // the start-up limits it to 255
    // Port 7: its own entries; the missing Databits key gives the binding's 4.
    EXPECT_EQ(s.FPortDevice[7], 3);
    EXPECT_EQ(s.FPortBaudRate[7], 19200);
    EXPECT_EQ(s.FPortDataBits[7], 4);
    EXPECT_EQ(s.FPortParity[7], 2);
    EXPECT_EQ(s.FPortStopBits[7], 1);
    // Port 8: an empty BaudRate means no entries: the PORT values.
    EXPECT_EQ(s.FPortDevice[8], 0);
    EXPECT_EQ(s.FPortBaudRate[8], 9600);
    EXPECT_EQ(s.FPortDataBits[8], 2);
    EXPECT_EQ(s.FPortParity[8], 1);
    EXPECT_EQ(s.FPortStopBits[8], 2);
    EXPECT_FALSE(PortHasEntries(*s.SettingsFile, 8));
    EXPECT_TRUE(PortHasEntries(*s.SettingsFile, 7));
}

TEST_F(IniFileTest, EveryPortWithEntriesIsLoadedAndSaved)
{
    // Twenty ports with entries: all of them load and save (no binding is
    // ever dropped), and a port bound during the run is saved too.
    QString text = QStringLiteral("[PORT]\nPort=3\n[COMNEW]\n");
    for (int n = 1; n <= 20; ++n)
        text += QStringLiteral("Device%1=%2\nBaudRate%1=%3\nDatabits%1=3\nParity%1=1\nStopBit%1=2\n")
                    .arg(n).arg(n % 5).arg(n == 20 ? 115200 : 9600);
    write(text);
    {
        Session s;
        BindAndLoadSettings(s, path());
        for (int n = 1; n <= 20; ++n) {
            EXPECT_EQ(s.FPortDevice[n], n % 5) << n;
            EXPECT_EQ(s.FPortDataBits[n], 3) << n;
            EXPECT_EQ(s.FPortStopBits[n], 2) << n;
        }
        EXPECT_EQ(s.FPortBaudRate[20], 115200);
        s.FPortBaudRate[19] = 38400;
        s.FPortParity[20] = 4;
        BindPortEntries(s, 30, 2, 1200, 4, 0, 1);
        EXPECT_EQ(s.FPortBaudRate[30], 1200);
        ASSERT_TRUE(SaveSettings(s));
    }
    Session s;
    BindAndLoadSettings(s, path());
    EXPECT_EQ(s.FPortBaudRate[19], 38400);
    EXPECT_EQ(s.FPortParity[20], 4);
    EXPECT_EQ(s.FPortDevice[30], 2);
    EXPECT_EQ(s.FPortBaudRate[30], 1200);
    EXPECT_EQ(s.FPortStopBits[30], 1);
    EXPECT_EQ(s.SERIAL.FComPort, 3);
    EXPECT_EQ(sections(), (QStringList{"PORT", "COMNEW", "DEVICE", "DELAYS", "UPLOAD", "ISP"}));
}

TEST_F(IniFileTest, SaveFailsWithoutChangingAnUnwritableFile)
{
    // A folder that is no folder can never be written, also not by root.
    QFile blocker(dir.filePath(QStringLiteral("notafolder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    int v = 0;
    IniFile bad(dir.filePath(QStringLiteral("notafolder/Qorbin_USB.ini")));
    bad.BindInt("PORT", "Port", &v, 5);
    EXPECT_FALSE(bad.Save());

    write(QStringLiteral("[PORT]\nPort=1\n"));
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    IniFile ro(path());
    ro.BindInt("PORT", "Port", &v, 5);
    EXPECT_FALSE(ro.Save()); // also when running as root
    QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_EQ(read(), QStringLiteral("[PORT]\nPort=1\n"));
}

TEST_F(IniFileTest, AFolderThatTakesNoNewFileLeavesAWritableFileAsItWas)
{
    // The file could be written in place, but a save in place can be cut
    // mid-line (full disk): the save must replace it whole or not at all.
    const QString folder = dir.filePath(QStringLiteral("prog"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/Qorbin_USB.ini");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[PORT]\nPort=1\n[UPLOAD]\nKeep=1\n");
    }
    // Root may write any folder, but not an immutable one.
    const bool root = geteuid() == 0;
    if (root) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
            GTEST_SKIP() << "no way to make a folder unwritable for root here";
    } else {
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    int v = 0;
    IniFile ini(file);
    ini.BindInt("PORT", "Port", &v, 5);
    ini.Load();
    v = 7;
    const bool saved = ini.Save();
    if (root)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
    else
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_FALSE(saved);
    EXPECT_FALSE(ini.SaveProblem().isEmpty());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("[PORT]\nPort=1\n[UPLOAD]\nKeep=1\n"));
}

TEST_F(IniFileTest, SavingKeepsEveryByteItDoesNotOwn)
{
    // An 8-bit file from Windows: "Gerät" in Latin-1 in a comment, a foreign
    // key, a foreign value and an owned text value.
    const QByteArray before = "; Ger\xe4t comment\r\n[PORT]\r\nPort=1\r\nGer\xe4t=Wert \xe4\xf6\xfc\xdf\r\n"
                              "[DEVICE]\r\nDeviceType=Ger\xe4t 2\r\n";
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    int port = 0;
    QString device;
    IniFile ini(path());
    ini.BindInt("PORT", "Port", &port, 0);
    ini.BindText("DEVICE", "DeviceType", &device, "x");
    ini.Load();
    EXPECT_EQ(device, QString::fromUtf8("Ger\xc3\xa4t 2"));
    port = 5;
    ASSERT_TRUE(ini.Save());
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray expected = before;
    expected.replace("Port=1", "Port=5");
    EXPECT_EQ(f.readAll(), expected);
}

// Files that are no settings file: nothing blocks, nothing fills memory, and
// the file is never written.
TEST_F(IniFileTest, OnlyARegularFileOfAtMostOneMiBIsUsed)
{
    struct Case {
        const char *what;
        std::function<bool(const QString &)> make;
        const char *problem;
    };
    const Case cases[] = {
        {"fifo", [](const QString &p) { return MakeFifo(p); }, "not a regular file"},
        {"/dev/zero", [](const QString &p) { return QFile::link("/dev/zero", p); }, "not a regular file"},
        {"folder", [](const QString &p) { return QDir().mkdir(p); }, "a folder, not a file"},
        {"over 1 MiB",
         [](const QString &p) {
             QFile f(p);
             return f.open(QIODevice::WriteOnly) && f.write("[PORT]\nPort=7\n;" + QByteArray(1 << 20, 'x') + "\n") > 0;
         },
         "larger than 1 MiB"},
    };
    for (const Case &c : cases) {
        QFile::remove(path());
        QDir().rmdir(path());
        ASSERT_TRUE(c.make(path())) << c.what;
        const QFileInfo before(path());
        Session s;
        bool saved = true;
        EXPECT_TRUE(ReturnsWithoutBlockingOn(path(), [&] {
            BindAndLoadSettings(s, path());
            saved = SaveSettings(s);
        })) << c.what;
        EXPECT_EQ(s.SERIAL.FComPort, 0) << c.what;
        EXPECT_FALSE(saved) << c.what;
        EXPECT_EQ(s.SettingsFile->Problem(), c.problem) << c.what;
        EXPECT_TRUE(SettingsProblemText(*s.SettingsFile).contains(path())) << c.what;
        const QFileInfo after(path());
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.what;
        EXPECT_EQ(after.size(), before.size()) << c.what;
        EXPECT_EQ(after.lastModified(), before.lastModified()) << c.what;
    }
}
