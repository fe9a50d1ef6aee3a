#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::isSystemFolder;

// Which folders an installed program keeps its hands off: the system's, an
// installation prefix's bin folder (root could write both), and any folder
// it cannot write. A portable copy's own folder is not one of them.
TEST(ProgramFolderTest, SystemFolders)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString portable = tmp.path() + "/Qorbin";
    const QString prefixBin = tmp.path() + "/prefix/bin";
    const QString bareBin = tmp.path() + "/tools/bin";
    ASSERT_TRUE(QDir().mkpath(portable));
    ASSERT_TRUE(QDir().mkpath(prefixBin));
    ASSERT_TRUE(QDir().mkpath(bareBin));
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/prefix/share/applications"));
    QFile entry(tmp.path() + "/prefix/share/applications/qorbin-usb.desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));

    const struct {
        QString folder;
        bool system;
    } rows[] = {
        {"/usr/bin", true},
        {"/usr/local/bin", true},
        {"/opt/qorbin/bin", true},
        {"/usr", true},
        {portable, false},
        {prefixBin, true},
        {bareBin, false},
        {tmp.path() + "/missing", true}, // cannot be written: it does not exist
    };
    for (const auto &row : rows)
        EXPECT_EQ(isSystemFolder(row.folder), row.system) << row.folder.toStdString();
}

// Tests and portable installs put everything into one folder.
TEST(ProgramFolderTest, OverrideHoldsSettingsAndWorkFolders)
{
    QTemporaryDir tmp;
    platform::setProgramFolderOverride(tmp.path());
    EXPECT_EQ(platform::programFolder(), tmp.path());
    EXPECT_EQ(platform::workFolderRoot(), tmp.path());
    platform::setProgramFolderOverride({});
}
