/*
 * Covers the step that turns one package item into the list of files to send for a port. The
 * fixture records every hook call, Prepare runs PrepareMemberFiles against a temporary program
 * folder, and the tests then compare the returned list with what is on disk. Failures are checked
 * as closely as successes: which message appears, which files still count and what must stay
 * untouched. The suffix and item-stepping functions are tested separately because they need no
 * files.
 */
#include "ZipMaker.h"

#include "packages/MemberPreparation.h"
#include "packages/NameRules.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace packages;

namespace {

// Exactly three letters before the extension give the suffix, in capitals, with a leading space
// and one trailing backslash. ab.zip is too short, a1c holds a digit, and the underscore before es
// breaks the run.
TEST(FileTargetSuffix, FromTheName)
{
    const std::pair<const char *, const char *> cases[] = {
        {"/w/ls_gui_50904slk.zip", " SLK\\"}, {"/w/ls_fwx_509.zip", ""},  {"/w/abcdef", " ABC\\"},
        {"/w/ab.zip", ""},                     {"/w/abc.zip", " ABC\\"},  {"/w/a1c", ""},
        {"/w/ls_gui_50904Ger.zip", " GER\\"}, {"/w/x_fwz_1_es.zip", ""}};
    for (const auto &[path, suffix] : cases)
        EXPECT_EQ(FileTargetSuffixFor(path).toStdString(), suffix) << path;
}

class PrepareTest : public testing::Test {
protected:
    void SetUp() override
    {
        platform::setProgramFolderOverride(home.path());
        hooks.ShowErrorBox = [this](const QString &t) { errors << t; };
        // Kept apart from the box texts, so a test can require a short message for the user and
        // the detail elsewhere.
        hooks.ReportReason = [this](const QString &t) { reasons << t; };
        hooks.SetLineSettings8N1 = [this] { ++lineSettings; };
        // Only the last call is kept; -1 in these fields means the hook never ran.
        hooks.SetItemProgress = [this](int row, float percent) {
            progressRow = row;
            progress = percent;
        };
    }
    void TearDown() override { platform::setProgramFolderOverride(QString()); }
    // Port COM3 maps to a folder with a two-digit number.
    QString Xml() const { return home.path() + "/Tech_tmp/COM03/LSUploadXML"; }
    // The item index is fixed at 2, and the tests expect progress on row 3, one further down.
    PreparedMember Prepare(const QString &item) { return PrepareMemberFiles(item, 2, "COM3", hooks, reader); }

    QTemporaryDir home;
    MemberPreparationHooks hooks;
    // Shared by all preparations of one test, so each must leave it closed for the next.
    PackageReader reader;
    QStringList errors;
    QStringList reasons;
    int lineSettings = 0;
    int progressRow = -1;
    float progress = -1;
};

TEST_F(PrepareTest, ArchiveMembersInSendingOrder)
{
    const QString item = home.path() + "/ls_fwx_509.zip";
    ASSERT_TRUE(MakeZip(item, {{"ls_fw_1.hex", "a"}, {"ls_dt_5_09_en.hex", "b"}, {"ls_dt_5_09_es.hex", "c"}}));
    const PreparedMember p = Prepare(item);
    EXPECT_TRUE(errors.isEmpty());
    // Differs from the order in which the archive was filled, so passing the archive's order
    // through would fail.
    EXPECT_EQ(p.FSendFiles, QStringList({Xml() + "/ls_dt_5_09_es.hex", Xml() + "/ls_dt_5_09_en.hex",
                                         Xml() + "/ls_fw_1.hex"}));
    EXPECT_EQ(p.FSendCount, 3);
    EXPECT_EQ(p.FSendIndex, 0);
    EXPECT_EQ(p.FileTargetSuffix, "");
    for (const QString &f : p.FSendFiles)
        EXPECT_TRUE(QFileInfo::exists(f));
    // The line settings are applied once per item, not once per file.
    EXPECT_EQ(lineSettings, 1);
    EXPECT_EQ(progressRow, 3);
    EXPECT_FLOAT_EQ(progress, 0.01f);
    EXPECT_FALSE(reader.IsOpen());
}

// A second preparation deletes the files of the first; files in its
// sub-folders stay, and a folder where a member belongs is named.
TEST_F(PrepareTest, SecondPreparationDeletesTheFilesAndKeepsTheSubFolders)
{
    const QString first = home.path() + "/ls_fwx_1.zip";
    // The trailing slash makes two.txt a folder, which the second archive's file of that name then
    // runs into.
    ASSERT_TRUE(MakeZip(first, {{"one.txt", "1"}, {"sub/old.txt", "k"}, {"two.txt/", ""}}));
    Prepare(first);
    ASSERT_TRUE(QFileInfo::exists(Xml() + "/sub/old.txt"));
    const QString second = home.path() + "/ls_gui_50904slk.zip";
    ASSERT_TRUE(MakeZip(second, {{"two.txt", "2"}, {"three.txt", "3"}}));
    const PreparedMember p = Prepare(second);
    // one.txt is gone, sub and the two.txt folder remain, and three.txt was unpacked although the
    // member before it failed.
    EXPECT_EQ(QDir(Xml()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
              QStringList({"sub", "three.txt", "two.txt"}));
    EXPECT_TRUE(QFileInfo::exists(Xml() + "/sub/old.txt"));
    EXPECT_TRUE(QFileInfo::exists(Xml() + "/three.txt"));
    EXPECT_TRUE(p.failed);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("Unable to Extract archive: " + Xml() + "/two.txt is a folder"))
        << errors[0].toStdString();
    EXPECT_TRUE(p.failure.contains(Xml() + "/two.txt")) << p.failure.toStdString();
    // The suffix comes from the item's name, so it is filled in even when unpacking fails.
    EXPECT_EQ(p.FileTargetSuffix, " SLK\\");
}

TEST_F(PrepareTest, ALinkAsTheFolderIsRefusedNeverFollowed)
{
    const QString victim = home.path() + "/victim";
    QDir().mkpath(victim);
    // This file stands for anything behind the link: clearing the work folder through the link
    // would delete it.
    QFile keep(victim + "/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    // The parent must exist before the link can be created in it.
    QDir().mkpath(home.path() + "/Tech_tmp/COM03");
    ASSERT_TRUE(QFile::link(victim, Xml()));
    const QString item = home.path() + "/ls_fwx_1.zip";
    ASSERT_TRUE(MakeZip(item, {{"one.txt", "1"}}));
    const PreparedMember p = Prepare(item);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Unable to use the work folder: " + Xml() + " is a symbolic link");
    EXPECT_EQ(p.FSendCount, 0);
    // One comparison proves both that nothing was deleted and that one.txt was not written here.
    EXPECT_EQ(QDir(victim).entryList(QDir::Files), QStringList({"keep.txt"}));
    EXPECT_EQ(progressRow, 3);
}

TEST_F(PrepareTest, PlainFileIsCopied)
{
    const QString item = home.path() + "/ls_fwd_290.hex";
    QFile f(item);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("data");
    f.close();
    const PreparedMember p = Prepare(item);
    EXPECT_EQ(p.FSendFiles, QStringList({Xml() + "/ls_fwd_290.hex"}));
    EXPECT_EQ(p.FSendCount, 1);
}

TEST_F(PrepareTest, DamagedOrHostileArchiveSendsWhatWasListedBefore)
{
    const QString bad = home.path() + "/ls_fwx_2.zip";
    ASSERT_TRUE(MakeZip(bad, {{"a.txt", "a"}, {"../escape.txt", "x"}}));
    PreparedMember p = Prepare(bad);
    EXPECT_EQ(errors, QStringList({"Unable to Extract archive"}));
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].contains("outside the work folder")) << reasons[0].toStdString();
    EXPECT_EQ(p.FSendFiles, QStringList({Xml() + "/a.txt"}));
    // One level up from the work folder is the port's folder, which is where the second member
    // would have landed.
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/Tech_tmp/COM03/escape.txt"));

    // Cleared so the next comparison sees only the second archive's message.
    errors.clear();
    QFile junk(home.path() + "/ls_fwx_3.zip");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Starts with the two letters of a zip signature but holds no archive, so no member is ever
    // listed.
    junk.write("PK no zip");
    junk.close();
    p = Prepare(junk.fileName());
    EXPECT_EQ(errors, QStringList({"Unable to Extract archive"}));
    EXPECT_EQ(p.FSendCount, 0);
    EXPECT_EQ(progressRow, 3); // the row still gets its first progress
}

TEST(NextSelectedItem, SkipsUntickedItems)
{
    const QList<bool> ticked = {true, false, true};
    auto selected = [&](int i) { return ticked[i]; };
    // The odd start value shows that skipped is overwritten by each call rather than added to.
    int current = 0, skipped = 99;
    NextSelectedItem(current, 3, selected, skipped);
    // The search begins after the current item: from 0 it passes the unticked 1 and stops at 2.
    EXPECT_EQ(current, 2);
    EXPECT_EQ(skipped, 1);
    NextSelectedItem(current, 3, selected, skipped);
    EXPECT_EQ(current, 3);
    EXPECT_EQ(skipped, 0);

    const QList<bool> tail = {true, false, false};
    current = 0;
    NextSelectedItem(current, 3, [&](int i) { return tail[i]; }, skipped);
    // With no ticked item left, current ends at the count, which callers can use as the end mark,
    // and both passed items are counted.
    EXPECT_EQ(current, 3);
    EXPECT_EQ(skipped, 2);
}

} // namespace
