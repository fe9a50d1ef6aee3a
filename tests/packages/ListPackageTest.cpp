/*
 * Runs the package listing as a command would, with arguments in and two text streams and an exit
 * status out. Each test builds a small archive in a temporary program folder, calls RunListPackage
 * through the fixture's Run and compares the printed table or JSON. The tests also hold the
 * listing to leaving a port's work folder untouched and to keeping one row per member whatever the
 * member's name contains. Two small text helpers are checked on their own at the end.
 */
#include "FifoGuard.h"
#include "ZipMaker.h"

#include "packages/ListPackage.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace packages;

namespace {

class ListPackageTest : public testing::Test {
protected:
    // The override is process-wide state, so it is set before each test and cleared in TearDown
    // while the temporary folder still exists.
    void SetUp() override { platform::setProgramFolderOverride(home.path()); }
    void TearDown() override { platform::setProgramFolderOverride(QString()); }
    int Run(const QStringList &args, bool primaryFirst = false, bool json = false)
    {
        // Emptied on each call, because several tests call Run more than once and compare the
        // whole text.
        outText.clear();
        errText.clear();
        QTextStream out(&outText), err(&errText);
        return RunListPackage(args, primaryFirst, out, err, json);
    }
    QTemporaryDir home;
    QString outText, errText;
};

TEST_F(ListPackageTest, PrintsItemRowsAndTheClockRow)
{
    const QString zip = home.path() + "/ls_fw_509.zip";
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", QByteArray(1536, 'f')}, {"ls_fwd_290.hex", HexImage(2048)},
                              {"R&D notes.txt", "x"}}));
    EXPECT_EQ(Run({zip, "-com3"}), 0) << errText.toStdString();
    // Sizes are rounded to whole kB: 1536 bytes are 1.5 kB and print as 2, and a single byte
    // prints as 0. The unrecognised text file is neither ticked nor enabled, and the clock row
    // follows the members.
    EXPECT_EQ(outText.toStdString(),
              "tick\tenabled\titem\tfile\tsize\n"
              "1\t1\tFormat device storage\tls_fmt.zip\t2 kB\n"
              "1\t1\tPrimary device firmware (v. 2.90)\tls_fwd_290.hex\t2 kB\n"
              "0\t0\t\tRD notes.txt\t0 kB\n"
              "1\t1\tDate & time sync. from PC\t-\t-\n");
    EXPECT_TRUE(errText.isEmpty());

    EXPECT_EQ(Run({zip}, true), 0);
    // With primaryFirst set, the firmware row moves ahead of the format row that precedes it in
    // the archive.
    EXPECT_TRUE(outText.contains("\n1\t1\tPrimary device firmware (v. 2.90)\tls_fwd_290.hex\t2 kB\n1\t1\tFormat"));
}

TEST_F(ListPackageTest, LeavesThePortsWorkFolderAlone)
{
    // An upload on COM3 may be sending from its work folder right now.
    const QString work = home.path() + "/Tech_tmp/COM03/LSUpload";
    ASSERT_TRUE(QDir().mkpath(work));
    {
        // The inner block ends the file's life, so its contents are on disk before the listing
        // starts.
        QFile f(work + "/ls_gui_1.zip");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("theirs");
    }
    const QString zip = home.path() + "/other.zip";
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", QByteArray(1536, 'f')}}));
    EXPECT_EQ(Run({zip, "-com3"}), 0) << errText.toStdString();
    EXPECT_TRUE(outText.contains("\tls_fmt.zip\t2 kB\n")) << outText.toStdString();
    // The planted file has a name the package lacks, so both clearing this folder and unpacking
    // into it would change the list.
    EXPECT_EQ(QDir(work).entryList(QDir::Files), QStringList{"ls_gui_1.zip"});
    // A lock file would show that the listing had claimed the port.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Tech_tmp/COM03.lock"));
}

TEST_F(ListPackageTest, JsonHasTheSameFieldsAndTheWeightInBytes)
{
    const QString zip = home.path() + "/ls_fw_509.zip";
    ASSERT_TRUE(MakeZip(zip, {{"ls_fmt.zip", QByteArray(1536, 'f')}, {"R&D \"notes\".txt", "x"}}));
    EXPECT_EQ(Run({zip, "-com3"}, false, true), 0) << errText.toStdString();
    ASSERT_TRUE(outText.endsWith(u'\n'));
    EXPECT_EQ(outText.count(u'\n'), 1); // one object on one line
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(outText.toUtf8(), &error).object();
    // Checked before any field is read, since text that fails to parse yields an empty object and
    // misleading failures below.
    ASSERT_EQ(error.error, QJsonParseError::NoError) << outText.toStdString();
    EXPECT_EQ(o.value("port").toString(), QStringLiteral("COM3"));
    EXPECT_TRUE(o.value("loaded").toBool());
    const QJsonArray rows = o.value("rows").toArray();
    // Two members and the clock row; the assertion also guards the indexing that follows.
    ASSERT_EQ(rows.size(), 3);
    const QJsonObject fmt = rows[0].toObject();
    EXPECT_EQ(fmt.value("item").toString(), QStringLiteral("Format device storage"));
    EXPECT_EQ(fmt.value("file").toString(), QStringLiteral("ls_fmt.zip"));
    EXPECT_EQ(fmt.value("size").toString(), QStringLiteral("2 kB"));
    // The text size is rounded, but this field keeps the exact count.
    EXPECT_EQ(fmt.value("bytes").toInt(), 1536);
    EXPECT_TRUE(fmt.value("tick").toBool());
    // The quotes survive the JSON round trip, and the single ampersand is dropped just as in the
    // plain table.
    EXPECT_EQ(rows[1].toObject().value("file").toString(), QStringLiteral("RD \"notes\".txt"));
    EXPECT_FALSE(rows[1].toObject().value("enabled").toBool());
    EXPECT_EQ(rows[2].toObject().value("item").toString(), QStringLiteral("Date & time sync. from PC"));
}

TEST_F(ListPackageTest, ErrorBoxGoesToStandardErrorWithStatusOne)
{
    const QString zip = home.path() + "/p.zip";
    ASSERT_TRUE(MakeZip(zip, {{"run.exe", "MZ"}}));
    EXPECT_EQ(Run({zip, "-com12"}), 1);
    EXPECT_EQ(errText, "Incompatible Firmware, please choose correct Firmware\n");
    // The header is already out when the package is refused, but no row follows it.
    EXPECT_EQ(outText, "tick\tenabled\titem\tfile\tsize\n");

    ASSERT_TRUE(MakeZip(zip, {{"a.bin", "1"}, {"../b.bin", "2"}}));
    EXPECT_EQ(Run({zip}), 1);
    // The box's text, then why.
    EXPECT_EQ(errText, "Unable to Extract archive\nmember \"../b.bin\" would be written outside the work folder\n");
    // The member ahead of the refused one keeps its row, and the clock row is still printed.
    // Status 1 is what marks the listing as incomplete.
    EXPECT_EQ(outText.toStdString(), "tick\tenabled\titem\tfile\tsize\n0\t1\t\ta.bin\t0 kB\n1\t1\tDate & time sync. from PC\t-\t-\n");
}

// Misused arguments give 2 and a file that cannot be listed gives 1, so a caller can tell them
// apart. Port numbers start at 1.
TEST_F(ListPackageTest, BadArguments)
{
    EXPECT_EQ(Run({}), 2);
    EXPECT_EQ(Run({"-com0", "x.zip"}), 2);
    EXPECT_EQ(Run({"-comx", "x.zip"}), 2);
    EXPECT_EQ(Run({"a.zip", "b.zip"}), 2);
    EXPECT_EQ(Run({home.path() + "/missing.zip"}), 1);
    EXPECT_TRUE(errText.contains("missing.zip"));
}

TEST_F(ListPackageTest, ControlCharactersInNamesAreEscaped)
{
    const QString zip = home.path() + "/p.zip";
    // (The archive reader shows other control bytes as the old DOS glyphs.)
    ASSERT_TRUE(MakeZip(zip, {{"a.bin\n1\t1\tfake\tx.bin\t0 kB", "1"}, {"b\r\x7f.bin", "2"}}));
    EXPECT_EQ(Run({zip}), 0) << errText.toStdString();
    EXPECT_EQ(outText.toStdString(), "tick\tenabled\titem\tfile\tsize\n"
                                     "0\t1\t\ta.bin\\n1\\t1\\tfake\\tx.bin\\t0 kB\t0 kB\n"
                                     "0\t1\t\tb\\x0D\\x7F.bin\t0 kB\n"
                                     "1\t1\tDate & time sync. from PC\t-\t-\n");
}

TEST_F(ListPackageTest, AFifoIsNoPackageAndDoesNotBlock)
{
    const QString fifo = home.path() + "/ls_fwd_1.hex";
    ASSERT_TRUE(MakeFifo(fifo));
    int status = -1;
    EXPECT_TRUE(ReturnsWithoutBlockingOn(fifo, [&] { status = Run({fifo}); }));
    EXPECT_EQ(status, 1);
    // Turned down before the header is printed, unlike a package that fails while being read.
    EXPECT_EQ(errText, "--list-package: " + fifo + " is not a regular file\n");
    EXPECT_TRUE(outText.isEmpty());
}

// Newline and tab get short forms, and other control characters become two hex digits, including
// 0x85 above ASCII. Printable letters outside ASCII pass through unchanged.
TEST(EscapedText, ControlCharacters)
{
    const std::pair<QString, QString> cases[] = {
        {"plain name.hex", "plain name.hex"}, {"a\nb", "a\\nb"},        {"a\tb", "a\\tb"},
        {"a\rb", "a\\x0Db"},               {QString(QChar(0x7F)), "\\x7F"}, {QString(QChar(0x85)), "\\x85"},
        {QString::fromUtf8("Ger\xc3\xa4t"), QString::fromUtf8("Ger\xc3\xa4t")},
    };
    for (const auto &[text, escaped] : cases)
        EXPECT_EQ(EscapedText(text), escaped) << text.toStdString();
}

// A doubled ampersand shows as one and a single one vanishes, but one at the very end has nothing
// to mark and stays.
TEST(DisplayedText, Ampersands)
{
    EXPECT_EQ(DisplayedText("Date && time"), "Date & time");
    EXPECT_EQ(DisplayedText("R&D"), "RD");
    EXPECT_EQ(DisplayedText("a&"), "a&");
    EXPECT_EQ(DisplayedText(""), "");
}

} // namespace
