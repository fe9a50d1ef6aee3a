#include "FifoGuard.h"
#include "ParamName.h"
#include "TestPaths.h"
#include "ZipMaker.h"

#include "filelist/FileListModel.h"
#include "packages/NameRules.h"
#include "packages/PackageLoader.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace packages;

namespace {

class LoadPackageTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        platform::setProgramFolderOverride(home.path() + "/prog");
        QDir().mkpath(home.path() + "/prog");
        QDir().mkpath(home.path() + "/in");
        loader.ShowErrorBox = [this](const QString &text) { errors << text; };
        loader.ReportReason = [this](const QString &text) { reasons << text; };
        loader.FitHeightToList = [this] { ++fits; };
        loader.EnableStart = [this] { startEnabled = true; };
    }
    void TearDown() override { platform::setProgramFolderOverride(QString()); }

    QString In(const QString &name) const { return home.path() + "/in/" + name; }
    QString Work() const { return home.path() + "/prog/Tech_tmp/COM03/LSUpload"; }
    void Load(const QString &file, bool primaryFirst = false, const QString &port = "COM3")
    {
        loader.LoadPackage(file, LoadInput{file, port, primaryFirst});
    }
    QStringList FileNames() const
    {
        QStringList names;
        for (const QString &p : items.FItemPaths)
            names << FileNamePart(p);
        return names;
    }
    QStringList RowFiles() const
    {
        QStringList names;
        for (int r = 1; r <= rows.ItemCount(); ++r)
            names << rows.CellText(2, r);
        return names;
    }
    static void Write(const QString &path, const QByteArray &data)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QTemporaryDir home;
    PackageItems items;
    int currentItemIndex = 5;
    FileListModel rows;
    PackageLoader loader{items, currentItemIndex, rows};
    QStringList errors;
    QStringList reasons;
    int fits = 0;
    bool startEnabled = false;
};

TEST_F(LoadPackageTest, PackageIsOrderedDescribedExtractedAndSized)
{
    ASSERT_TRUE(MakeZip(In("ls_fw_509.zip"), {{"ls_fmt.zip", QByteArray(1536, 'f')},
                                               {"ls_fwa_248.hex", HexImage(1001)},
                                               {"ls_fwd_290.hex", HexImage(2048)},
                                               {"ls_gui_50904slk.zip", QByteArray(511, 's')},
                                               {"notes.txt", QByteArray(512, 'n')},
                                               {"ls_gui_50904.zip", QByteArray(100, 'g')}}));
    Load(In("ls_fw_509.zip"));

    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(currentItemIndex, 0);
    EXPECT_TRUE(startEnabled);
    EXPECT_EQ(fits, 1);
    EXPECT_TRUE(items.FHasDescribedItems);
    // notes.txt sorts with the three-digit endings? No: it has none, so it is
    // ascending among the others.
    EXPECT_EQ(FileNames(), QStringList({"ls_fmt.zip", "ls_fwd_290.hex", "ls_fwa_248.hex", "ls_gui_50904.zip",
                                        "ls_gui_50904slk.zip", "notes.txt"}));
    for (const QString &p : items.FItemPaths) {
        EXPECT_TRUE(p.startsWith(Work() + "/")) << p.toStdString();
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    }
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({1536, 2048, 1004, 100, 511, 512, 9600}));

    ASSERT_EQ(rows.ItemCount(), 6);
    EXPECT_EQ(rows.RowCount(), 9);
    EXPECT_EQ(RowFiles(), FileNames());
    EXPECT_EQ(rows.CellText(1, 2), "Primary device firmware (v. 2.90)");
    EXPECT_EQ(rows.CellText(1, 5), "Slovak user interface (v. 5.09.04)");
    // Whole kilobytes, rounded: 1536 -> 2, 1004 -> 1, 511 -> 0, 512 -> 1.
    const char *sizes[] = {"2 kB", "2 kB", "1 kB", "0 kB", "0 kB", "1 kB"};
    for (int r = 1; r <= 6; ++r)
        EXPECT_EQ(rows.GetSizeText(r).toStdString(), sizes[r - 1]) << r;
    for (int r = 1; r <= 5; ++r) {
        EXPECT_TRUE(rows.IsRowTicked(r)) << r;
        EXPECT_FALSE(rows.IsDisabled(r)) << r;
    }
    // The undescribed member is shown, unticked and disabled.
    EXPECT_FALSE(rows.IsRowTicked(6));
    EXPECT_TRUE(rows.IsDisabled(6));
    EXPECT_EQ(rows.CellText(1, 7), "Date && time sync. from PC");
    EXPECT_TRUE(rows.IsSyncRowTicked());
    EXPECT_TRUE(rows.IsTotalRow(8));
}

TEST_F(LoadPackageTest, PrimaryFirstSwapsTheFirstTwo)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", "x"}, {"ls_fwd_290.hex", HexImage(4)}}));
    Load(In("p.zip"), true);
    EXPECT_EQ(FileNames(), QStringList({"ls_fwd_290.hex", "ls_fmt.zip"}));
}

TEST_F(LoadPackageTest, WithoutDescriptionsEveryRowIsUntickedAndEnabled)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"b.bin", "1"}, {"a.bin", "2"}}));
    Load(In("p.zip"));
    EXPECT_FALSE(items.FHasDescribedItems);
    EXPECT_EQ(FileNames(), QStringList({"a.bin", "b.bin"}));
    for (int r = 1; r <= 2; ++r) {
        EXPECT_FALSE(rows.IsRowTicked(r));
        EXPECT_FALSE(rows.IsDisabled(r));
    }
}

TEST_F(LoadPackageTest, ReservedMemberRefusesThePackage)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fwd_1.hex", HexImage(4)}, {"readme.txt", "x"}, {"ls_fmt.zip", "y"}}));
    Load(In("p.zip"));
    EXPECT_EQ(errors, QStringList({kIncompatibleFirmware}));
    EXPECT_EQ(FileNames(), QStringList({"ls_fwd_1.hex"}));
    EXPECT_TRUE(items.FItemSizes.isEmpty());
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(fits, 0);
    EXPECT_TRUE(startEnabled);
}

TEST_F(LoadPackageTest, ReservedNamesAreExactAndTopLevel)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"README.TXT", "x"}, {"docs/readme.txt", "y"}, {"run.exe.txt", "z"}}));
    Load(In("p.zip"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(items.FItemPaths.size(), 3);
    EXPECT_TRUE(QFileInfo::exists(Work() + "/docs/readme.txt"));
}

TEST_F(LoadPackageTest, MemberInASubFolderIsExtractedThere)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"fw/", ""}, {"fw/ls_fwd_290.hex", HexImage(8)}, {"ls_fmt.zip", "f"}}));
    Load(In("p.zip"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(FileNames(), QStringList({"ls_fmt.zip", "ls_fwd_290.hex"})); // the folder entry is no item
    EXPECT_TRUE(items.FItemPaths.contains(Work() + "/fw/ls_fwd_290.hex"));
    EXPECT_TRUE(QFileInfo(Work() + "/fw/ls_fwd_290.hex").isFile());
    EXPECT_TRUE(items.FItemSizes.contains(8));
}

struct HostileCase {
    const char *what;
    ZipMember member;
};

class HostileMember : public LoadPackageTest, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileMember, IsNeverWrittenAndTheLoadSaysSo)
{
    const HostileCase &c = GetParam();
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fwd_1.hex", HexImage(4)}, c.member, {"ls_fmt.zip", "f"}}))
        << c.what;
    Load(In("p.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract})) << c.what;
    // What was listed before the hostile member stays; nothing after it.
    EXPECT_EQ(FileNames(), QStringList({"ls_fwd_1.hex"})) << c.what;
    EXPECT_EQ(rows.ItemCount(), 1);
    EXPECT_TRUE(rows.HasTotalRow());
    EXPECT_EQ(items.FItemSizes.last(), 9600);
    // Nothing was written anywhere.
    EXPECT_FALSE(QFileInfo::exists(Work() + "/ls_fwd_1.hex"));
    EXPECT_FALSE(QFileInfo(Work() + "/evil").exists());
    EXPECT_FALSE(QFileInfo(Work() + "/evil").isSymLink());
    const QStringList outside = {home.path() + "/prog/Tech_tmp/COM03/x", home.path() + "/prog/Tech_tmp/x",
                                 home.path() + "/x", "/tmp/qorbin-abs-x"};
    for (const QString &p : outside)
        EXPECT_FALSE(QFileInfo::exists(p)) << c.what << " wrote " << p.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Names, HostileMember,
    testing::Values(HostileCase{"parent", {"../x", "bad"}},
                    HostileCase{"parent deep", {"sub/../../x", "bad"}},
                    HostileCase{"parent backslash", {"..\\x", "bad"}},
                    HostileCase{"absolute", {"/tmp/qorbin-abs-x", "bad"}},
                    HostileCase{"drive", {"C:/x", "bad"}},
                    HostileCase{"symbolic link", {"evil", "/etc/passwd", true}},
                    HostileCase{"link to parent", {"evil", "..", true}},
                    // One file on a case-blind disk, and two identical rows.
                    HostileCase{"name of another member in capitals", {"LS_FWD_1.HEX", "bad"}}),
    [](const auto &info) { return ParamName(info, info.param.what); });

// Two members of one name: which is meant cannot be told. The load is
// refused like a hostile member, naming both.
TEST_F(LoadPackageTest, TwoMembersOfOneNameRefuseThePackageNamingThem)
{
    // No packer writes two members of one name: the second is written under
    // a name of the same length and renamed in the archive's bytes.
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fwd_370.hex", HexImage(4)}, {"ls_fwd_37X.hex", HexImage(8)}}));
    QFile f(In("p.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    ASSERT_EQ(bytes.count("ls_fwd_37X.hex"), 2); // its local header and its directory entry
    bytes.replace("ls_fwd_37X.hex", "ls_fwd_370.hex");
    Write(In("p.zip"), bytes);
    Load(In("p.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].contains("member \"ls_fwd_370.hex\" has the name of member \"ls_fwd_370.hex\""))
        << reasons[0].toStdString();
    EXPECT_EQ(FileNames(), QStringList({"ls_fwd_370.hex"}));
    EXPECT_FALSE(QFileInfo::exists(Work() + "/ls_fwd_370.hex"));
}

TEST_F(LoadPackageTest, TruncatedArchiveGivesTheBoxNotACrash)
{
    ASSERT_TRUE(MakeZip(In("full.zip"), {{"ls_fwd_1.hex", HexImage(4000)}, {"ls_fmt.zip", QByteArray(5000, 'f')}}));
    QFile full(In("full.zip"));
    ASSERT_TRUE(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    Write(In("cut.zip"), bytes.left(bytes.size() / 2));
    Load(In("cut.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    EXPECT_EQ(rows.ItemCount(), 0);
    EXPECT_TRUE(rows.HasSyncRow());
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({9600}));
    EXPECT_EQ(fits, 1);
}

TEST_F(LoadPackageTest, DamagedMemberDataLeavesNoHalfFile)
{
    // Stored members, so the data can be spoiled in place.
    QByteArray payload(4096, 'A');
    ASSERT_TRUE(MakeZip(In("ok.zip"), {{"ls_fmt.zip", payload}}));
    QFile f(In("ok.zip"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // Spoil the compressed stream's middle.
    const qsizetype at = bytes.indexOf("ls_fmt.zip") + 20;
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = char(bytes[at + i] ^ 0x5A);
    Write(In("bad.zip"), bytes);
    Load(In("bad.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    EXPECT_FALSE(QFileInfo::exists(Work() + "/ls_fmt.zip"));
    EXPECT_EQ(rows.ItemCount(), 1);
    EXPECT_EQ(rows.GetSizeText(1), "0 kB");
}

TEST_F(LoadPackageTest, NotAnArchiveAtAll)
{
    Write(In("ls_fw_1.zip"), "this is no zip");
    Load(In("ls_fw_1.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    EXPECT_EQ(rows.ItemCount(), 0);
}

TEST_F(LoadPackageTest, WholeFileNamesAreCopiedNotUnpacked)
{
    ASSERT_TRUE(MakeZip(In("LS_GUI_50904SLK.ZIP"), {{"inner.txt", "x"}}));
    Load(In("LS_GUI_50904SLK.ZIP"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(items.FItemPaths, QStringList({Work() + "/LS_GUI_50904SLK.ZIP"}));
    EXPECT_TRUE(items.FHasDescribedItems);
    EXPECT_EQ(rows.CellText(1, 1), "Slovak user interface (v. 5.09.04)");
    EXPECT_TRUE(rows.IsRowTicked(1));
    EXPECT_FALSE(QFileInfo::exists(Work() + "/inner.txt"));
}

TEST_F(LoadPackageTest, OtherUserInterfacePrefixesAreUnpacked)
{
    ASSERT_TRUE(MakeZip(In("gs_gui_1.zip"), {{"inner.txt", "x"}}));
    Load(In("gs_gui_1.zip"));
    EXPECT_EQ(FileNames(), QStringList({"inner.txt"}));
    EXPECT_TRUE(QFileInfo::exists(Work() + "/inner.txt"));
}

TEST_F(LoadPackageTest, UpperCaseHexIsSizedAsAFile)
{
    Write(In("x.HEX"), "not a hex image at all");
    Load(In("x.HEX"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({22, 9600}));
}

TEST_F(LoadPackageTest, SingleHexImageIsSizedAsAnImage)
{
    Write(In("ls_fwd_290.hex"), HexImage(1001));
    Load(In("ls_fwd_290.hex"));
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({1004, 9600}));
    EXPECT_EQ(rows.CellText(1, 1), "Primary device firmware (v. 2.90)");
}

TEST_F(LoadPackageTest, BrokenHexImageEndsTheLoadAtItsRow)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fwd_1.hex", "garbage"}, {"ls_fmt.zip", "f"}, {"ls_fwa_1.hex", HexImage(8)}}));
    Load(In("p.zip"));
    EXPECT_EQ(errors, QStringList({"Can`t open file"}));
    EXPECT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons.value(0).contains("ls_fwd_1.hex")) << reasons.join(", ").toStdString();
    // fmt, then the broken primary image; the secondary image, the clock and
    // the total rows are missing.
    EXPECT_EQ(RowFiles(), QStringList({"ls_fmt.zip", "ls_fwd_1.hex"}));
    EXPECT_FALSE(rows.HasSyncRow());
    EXPECT_FALSE(rows.HasTotalRow());
    EXPECT_EQ(fits, 0);
    // The broken image can't be ticked for an upload.
    EXPECT_TRUE(rows.IsRowTicked(1));
    EXPECT_FALSE(rows.IsRowTicked(2));
    EXPECT_TRUE(rows.IsDisabled(2));
    // The lists hold the rows shown, one entry each.
    EXPECT_EQ(FileNames(), RowFiles());
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({1, 0}));
}

TEST_F(LoadPackageTest, MissingFileShowsNothingAndLeavesNoItems)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", "f"}}));
    Load(In("p.zip"));
    ASSERT_EQ(items.FItemPaths.size(), 1);
    startEnabled = false;
    fits = 0;
    currentItemIndex = 3;

    Load(In("nothing.zip"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_EQ(fits, 1);
    EXPECT_FALSE(startEnabled);
    EXPECT_EQ(currentItemIndex, 0);
    // The previous package's items go with its rows.
    EXPECT_TRUE(items.FItemPaths.isEmpty());
    EXPECT_TRUE(items.FItemSizes.isEmpty());
}

TEST_F(LoadPackageTest, ListingStoppedEarlyTicksByTheItemsListed)
{
    // A described package first, so the flag of the last load is true.
    ASSERT_TRUE(MakeZip(In("good.zip"), {{"ls_fmt.zip", "f"}}));
    Load(In("good.zip"));
    ASSERT_TRUE(items.FHasDescribedItems);

    ASSERT_TRUE(MakeZip(In("bad.zip"), {{"a.bin", "1"}, {"../x", "2"}, {"ls_fmt.zip", "f"}}));
    Load(In("bad.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    EXPECT_FALSE(items.FHasDescribedItems);
    ASSERT_EQ(rows.ItemCount(), 1);
    EXPECT_FALSE(rows.IsRowTicked(1));
    EXPECT_FALSE(rows.IsDisabled(1)); // nothing described: every row can be ticked
}

// Every load empties the work folder first: a file chosen in it (or below
// it, or through a link to it) is refused before anything is deleted.
TEST_F(LoadPackageTest, AFileInsideTheWorkFolderIsRefusedAndKept)
{
    QDir().mkpath(Work() + "/sub");
    Write(Work() + "/ls_fwd_1.hex", HexImage(4));
    ASSERT_TRUE(MakeZip(Work() + "/sub/p.zip", {{"ls_fmt.zip", "f"}}));
    ASSERT_TRUE(QFile::link(Work(), In("work")));
    for (const QString &file : {Work() + "/ls_fwd_1.hex", Work() + "/sub/p.zip", In("work/ls_fwd_1.hex")}) {
        SCOPED_TRACE(file.toStdString());
        errors.clear();
        Load(file);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].contains("lies in the work folder")) << errors[0].toStdString();
        EXPECT_EQ(rows.ItemCount(), 0);
        EXPECT_TRUE(items.FItemPaths.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(Work() + "/ls_fwd_1.hex"));
        EXPECT_TRUE(QFileInfo::exists(Work() + "/sub/p.zip"));
    }
}

// A load deletes the files and links directly in the work folder, never
// following a link; its sub-folders and what they hold stay.
TEST_F(LoadPackageTest, EachLoadDeletesTheFilesOfTheFolderKeepsItsSubFoldersAndFollowsNoLink)
{
    // Outside the work folder, reachable through links left in it.
    QDir().mkpath(home.path() + "/outside/deep");
    Write(home.path() + "/outside/keep.txt", "k");
    Write(home.path() + "/outside/deep/keep.txt", "k");
    ASSERT_TRUE(MakeZip(In("one.zip"), {{"ls_fmt.zip", "f"}, {"sub/a.txt", "k"}}));
    Load(In("one.zip"));
    ASSERT_TRUE(QFileInfo::exists(Work() + "/sub/a.txt"));
    ASSERT_TRUE(QFile::link(home.path() + "/outside", Work() + "/link"));
    ASSERT_TRUE(QFile::link(home.path() + "/outside/deep", Work() + "/sub/link"));

    ASSERT_TRUE(MakeZip(In("two.zip"), {{"ls_fwd_1.hex", HexImage(4)}}));
    Load(In("two.zip"));
    EXPECT_EQ(QDir(Work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
              QStringList({"ls_fwd_1.hex", "sub"}));
    EXPECT_TRUE(QFileInfo::exists(Work() + "/sub/a.txt"));
    EXPECT_TRUE(QFileInfo(Work() + "/sub/link").isSymLink());
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/outside/keep.txt"));
    EXPECT_TRUE(QFileInfo::exists(home.path() + "/outside/deep/keep.txt"));
    EXPECT_EQ(items.FItemSizes.size(), items.FItemPaths.size() + 1);
}

// A folder named like a member (from this package or left by an earlier one)
// is that item's error: the box names the folder, the other members are
// written, and the folder stays for the user to remove.
TEST_F(LoadPackageTest, AFolderNamedLikeAnImageIsThatItemsErrorAndTheBoxNamesIt)
{
    const QString folder = Work() + "/ls_fwd_1.hex";
    // The folder entry first: the file can't be written where the folder is.
    ASSERT_TRUE(MakeZip(In("bad.zip"), {{"ls_fwd_1.hex/", ""}, {"ls_fwd_1.hex", HexImage(4)}, {"ls_fmt.zip", "f"}}));
    Load(In("bad.zip"));
    ASSERT_EQ(errors.size(), 2) << errors.join(", ").toStdString();
    EXPECT_TRUE(errors[0].startsWith(QString(kUnableToExtract) + ": " + folder + " is a folder"))
        << errors[0].toStdString();
    EXPECT_EQ(errors[1], "Can`t open file");
    ASSERT_EQ(reasons.size(), 2);
    EXPECT_TRUE(reasons[1].contains(folder + ": a folder")) << reasons[1].toStdString();
    EXPECT_EQ(RowFiles(), QStringList({"ls_fmt.zip", "ls_fwd_1.hex"}));
    EXPECT_FALSE(rows.IsRowTicked(2));
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({1, 0}));
    EXPECT_TRUE(QFileInfo::exists(Work() + "/ls_fmt.zip")) << "the member behind it is written";
    ASSERT_TRUE(QFileInfo(folder).isDir());

    // The next load keeps the folder: the same item fails again, named.
    errors.clear();
    ASSERT_TRUE(MakeZip(In("good.zip"), {{"ls_fwd_1.hex", HexImage(8)}}));
    Load(In("good.zip"));
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors[0].contains(folder)) << errors[0].toStdString();
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({0}));

    // Once the user has removed it, the package loads.
    errors.clear();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Load(In("good.zip"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join(", ").toStdString();
    EXPECT_EQ(items.FItemSizes, QList<int32_t>({8, 9600}));
}

TEST_F(LoadPackageTest, NoExceptionLeavesALoad)
{
    loader.ItemSize = [](const QString &) -> int32_t { throw std::bad_alloc(); };
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", "f"}}));
    EXPECT_NO_THROW(Load(In("p.zip")));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_TRUE(items.FItemPaths.isEmpty());
    EXPECT_TRUE(items.FItemSizes.isEmpty());
}

TEST_F(LoadPackageTest, OnlyARegularFileIsLoaded)
{
    // A FIFO named like an image must neither block the load nor be copied.
    ASSERT_TRUE(MakeFifo(In("ls_fwd_1.hex")));
    EXPECT_TRUE(ReturnsWithoutBlockingOn(In("ls_fwd_1.hex"), [this] { Load(In("ls_fwd_1.hex")); }));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_TRUE(items.FItemPaths.isEmpty());
    EXPECT_EQ(fits, 1);
    EXPECT_FALSE(QFileInfo::exists(Work() + "/ls_fwd_1.hex"));
}

struct LinkCase {
    const char *link;  // below the program folder
};

class LinkInTheWorkPath : public LoadPackageTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInTheWorkPath, IsRefusedNeverFollowed)
{
    const QString victim = home.path() + "/victim";
    QDir().mkpath(victim + "/LSUpload");
    QDir().mkpath(victim + "/COM03/LSUpload");
    for (const char *f : {"/keep.txt", "/LSUpload/keep.txt", "/COM03/LSUpload/keep.txt"})
        Write(victim + f, "k");
    const QString link = home.path() + "/prog/" + GetParam().link;
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(victim, link));

    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", "f"}}));
    Load(In("p.zip"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QString(kWorkFolderRefused) + ": ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(link + " is a symbolic link")) << errors[0].toStdString();
    EXPECT_EQ(rows.RowCount(), 1);
    EXPECT_TRUE(items.FItemPaths.isEmpty());
    EXPECT_FALSE(startEnabled);
    // Nothing deleted or written through the link.
    QStringList left;
    for (QDirIterator it(victim, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        left << it.next().mid(victim.size());
    left.sort();
    EXPECT_EQ(left, QStringList({"/COM03/LSUpload/keep.txt", "/LSUpload/keep.txt", "/keep.txt"}));
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkInTheWorkPath,
                         testing::Values(LinkCase{"Tech_tmp"}, LinkCase{"Tech_tmp/COM03"},
                                         LinkCase{"Tech_tmp/COM03/LSUpload"}),
                         [](const auto &info) { return ParamName(info, info.param.link); });

TEST_F(LoadPackageTest, AWorkFolderHeldByAnotherRunIsLeftAlone)
{
    // Another process (a running upload) fills COM3's work folder and holds it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        char ok = '0';
        try {
            const QString work = BuildWorkFolder("COM3", "LSUpload");
            EmptyWorkFolder(work);
            QFile f(work + "/ls_gui_1.zip");
            ok = f.open(QIODevice::WriteOnly) && f.write("theirs") == 6 ? '1' : '0';
        } catch (...) {
        }
        (void)!write(ready[1], &ok, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    struct Reap {
        pid_t pid;
        ~Reap()
        {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reap{holder};
    ASSERT_EQ(ok, '1');

    ASSERT_TRUE(MakeZip(In("other.zip"), {{"ls_fmt.zip", "mine"}}));
    Load(In("other.zip"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QString(kWorkFolderRefused) + ": ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("in use by another run of the program (process %1)").arg(holder)))
        << errors[0].toStdString();
    EXPECT_TRUE(items.FItemPaths.isEmpty());
    EXPECT_FALSE(startEnabled);
    QFile theirs(Work() + "/ls_gui_1.zip");
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("theirs"));
    EXPECT_FALSE(QFileInfo::exists(Work() + "/ls_fmt.zip"));
    // Another port's folder is free.
    errors.clear();
    Load(In("other.zip"), false, "COM4");
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();

    // Once that run has ended its folder is free again.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    reap.pid = 0;
    errors.clear();
    Load(In("other.zip"));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('|').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Work() + "/ls_fmt.zip"));
}

TEST_F(LoadPackageTest, AFileWhereAWorkFolderShouldBeIsRefused)
{
    Write(home.path() + "/prog/Tech_tmp", "not a folder");
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", "f"}}));
    Load(In("p.zip"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].endsWith("Tech_tmp is not a folder")) << errors[0].toStdString();
    EXPECT_TRUE(items.FItemPaths.isEmpty());
}

// Packages made to exhaust the disk or the memory: each is refused before
// anything is written, with the reason beside the box.
struct HostileFile {
    const char *file;
    const char *reason;
};

class HostilePackage : public LoadPackageTest, public testing::WithParamInterface<HostileFile> {
protected:
    static void SetUpTestSuite()
    {
        made = std::make_unique<QTemporaryDir>();
        QProcess make;
        make.start("/usr/bin/python3", {QString::fromStdString(TestSourcePath("tools/samples/make_hostile.py")),
                                        made->path()});
        ASSERT_TRUE(make.waitForFinished(120000));
        ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();
    }
    static void TearDownTestSuite() { made.reset(); }
    static inline std::unique_ptr<QTemporaryDir> made;
};

TEST_P(HostilePackage, IsRefusedBeforeAnythingIsWritten)
{
    const QString path = made->path() + "/" + GetParam().file;
    Load(path);
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].contains(GetParam().reason)) << reasons[0].toStdString();
    EXPECT_TRUE(QDir(Work()).isEmpty()) << QDir(Work()).entryList().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostilePackage,
    testing::Values(HostileFile{"overlap.zip", "overlap"}, HostileFile{"quoted_overlap.zip", "overlap"},
                    HostileFile{"huge_declared.zip", "more than 2147483648 bytes"},
                    HostileFile{"lying_size.zip", "inflates past its declared size of 10 bytes"}),
    [](const auto &info) { return ParamName(info, info.param.file); });

TEST_F(LoadPackageTest, MoreThanTheFreeSpaceIsRefused)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"ls_fmt.zip", QByteArray(600, 'f')}, {"ls_gui.zip", QByteArray(600, 'g')}}));
    loader.FZipFile.FreeSpace = [](const QString &) { return int64_t(1199); };
    Load(In("p.zip"));
    EXPECT_EQ(errors, QStringList({kUnableToExtract}));
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].contains("1200 bytes, more than the 1199 bytes free")) << reasons[0].toStdString();
    EXPECT_TRUE(QDir(Work()).isEmpty());

    errors.clear();
    loader.FZipFile.FreeSpace = [](const QString &) { return int64_t(1200); };
    Load(In("p.zip"));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Work() + "/ls_gui.zip"));
}

// The image size streams: memory follows the image, not the file.
TEST(ImageSizeMemory, AHugeHexMemberTakesNoMoreMemoryThanASmallOne)
{
    QTemporaryDir home;
    QProcess make;
    make.start("/usr/bin/python3", {QString::fromStdString(TestSourcePath("tools/samples/make_hostile.py")),
                                    home.path(), "--big-mb", "128", "--entries", "2"});
    ASSERT_TRUE(make.waitForFinished(120000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    QProcess list;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QORBIN_HOME", home.path());
    list.setProcessEnvironment(env);
    list.start(QString::fromStdString(TestProgramPath("qorbin-usb")),
               {"--list-package", home.path() + "/big_hex.zip"});
    ASSERT_TRUE(list.waitForFinished(120000));
    EXPECT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
    // Listed with its weight in whole kilobytes.
    const QString listed = QString::fromUtf8(list.readAllStandardOutput());
    EXPECT_TRUE(listed.contains("\tls_fwd_1.hex\t0 kB\n")) << listed.toStdString();
    // Unpacked into the listing's own folder, which is gone again.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Tech_tmp/NONE/LSUpload/ls_fwd_1.hex"));
    // The largest child so far (the generator included) stayed far below
    // the 128 MiB file; reading it whole took three times its size.
    struct rusage usage {};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kB";
}

TEST_F(LoadPackageTest, PortFolders)
{
    ASSERT_TRUE(MakeZip(In("p.zip"), {{"a.bin", "1"}}));
    const std::pair<const char *, const char *> ports[] = {
        {"COM3", "COM03"}, {"COM10", "COM10"}, {"com3", "com3"}, {"COM9", "COM09"}, {"NONE", "NONE"}};
    for (const auto &[port, folder] : ports) {
        Load(In("p.zip"), false, port);
        EXPECT_EQ(loader.WorkFolder(), home.path() + "/prog/Tech_tmp/" + folder + "/LSUpload") << port;
        EXPECT_TRUE(QFileInfo::exists(loader.WorkFolder() + "/a.bin")) << port;
    }
}

TEST(NameRules, IsFileForSelectedModel)
{
    struct C { const char *file; int model; bool expected; };
    const C cases[] = {
        {"/x/ls2x3_fw_1.zip", 1, true},  {"/x/ls2x3_fw_1.zip", 2, false},
        {"/x/ls_fw_1.zip", 2, true},     {"/x/ls_fw_1.zip", 1, false},
        {"/x/ls_fwd_1.hex", 1, true},    {"/x/ls_fwd_1.hex", 2, true},   {"/x/ls_fwd_1.hex", 0, false},
        {"/x/gs2x20_fw.zip", 3, true},   {"/x/gs2x20_fw.zip", 1, false}, {"/x/gs.hex", 3, true},
        {"/x/vorsil_fw.zip", 4, true},   {"/x/vo1.hex", 0, false},       {"/x/fsu_fw_2.zip", 0, true},
        {"/x/FSU1.HEX", 0, true},        {"/x/fsu1.hex", 4, false},      {"/x/other.zip", 0, false},
        {"/x/ls_fwd.bin", 1, false},     {"a.hex", 1, false},            {"/x/ls_gui_1.zip", 2, false},
    };
    for (const C &c : cases)
        EXPECT_EQ(IsFileForSelectedModel(c.file, ModelName(c.model)), c.expected) << c.file << " " << c.model;
}

TEST(NameRules, DialogFilters)
{
    EXPECT_TRUE(FileDialogFilter(1).startsWith("FSU Firmwares (fsu_fw*.zip;fsu*.hex)|"));
    EXPECT_TRUE(FileDialogFilter(5).contains("vorsil_fw*.zip;vo*.hex"));
    EXPECT_TRUE(FileDialogFilter(0).isEmpty());
    EXPECT_TRUE(FileDialogFilter(6).isEmpty());
}

} // namespace
