/*
 * Runs the Python package generator into a temporary folder, then loads each zip it wrote through
 * a PackageLoader and compares the outcome with a table. The loader fills a PackageItems and a
 * FileListModel that the test hands it; file names, ticks and sizes are read back from those. The
 * temporary folder also serves as the program folder while the packages load.
 */
#include "TestPaths.h"
#include "filelist/FileListModel.h"
#include "packages/NameRules.h"
#include "packages/PackageLoader.h"
#include "platform/ProgramFolder.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace packages;

namespace {

// The sample generator's packages load like real ones: every member
// described and ticked, in upload order, and each fits its model.
TEST(SamplePackages, LoadForTheirModels)
{
    QTemporaryDir home;
    QProcess make;
    make.start("/usr/bin/python3", {QString::fromStdString(TestSourcePath("tools/samples/make_packages.py")), home.path() + "/samples"});
    // ASSERT leaves the test at once, so both checks stand before the override is set. From there
    // on only EXPECT is used, and a failed check still reaches the reset at the end.
    ASSERT_TRUE(make.waitForFinished(60000));
    ASSERT_EQ(make.exitCode(), 0) << make.readAllStandardError().toStdString();

    platform::setProgramFolderOverride(home.path());
    struct Case { const char *file; int model; QStringList order; };
    const Case cases[] = {
        {"fsu_fw_510.zip", 0, {"fsu_fmt.zip", "fsu_fwd_370.hex", "fsu_fwa_250.hex", "fsu_gui_50904.zip", "fsu_gui_50904ger.zip"}},
        {"ls2x3_fw_510.zip", 1, {"ls_fmt.zip", "ls_fwd_370.hex", "ls_fwa_250.hex", "ls_fwx_509.zip", "ls_gui_50904.zip", "ls_gui_50904slk.zip"}},
        {"ls_fw_510.zip", 2, {"ls_fmt.zip", "ls_fwd_370.hex", "ls_fwa_250.hex", "ls_fwx_509.zip", "ls_gui_50904.zip", "ls_gui_50904pol.zip", "ls_gui_50904slk.zip"}},
        {"gs2x20_fw_510.zip", 3, {"gs_fmt.zip", "gs_fwd_370.hex", "gs_fwa_250.hex", "gs_fwx_509.zip", "gs_gui_50904.zip", "gs_gui_50904cze.zip"}},
        {"ls_fw_older_290.zip", 2, {"ls_fmt.zip", "ls_fwd_290.hex", "ls_fwa_248.hex", "ls_fwx_509.zip", "ls_gui_50904.zip", "ls_gui_50904pol.zip", "ls_gui_50904slk.zip"}},
        {"vorsil_fw_510.zip", 4, {"vorsil_fmt.zip", "vorsil_fw1_370.hex", "vorsil_fw2_250.hex", "vorsil_gui_50904.zip", "vorsil_gui_50904rus.zip"}},
    };
    for (const Case &c : cases) {
        const QString path = home.path() + "/samples/" + c.file;
        EXPECT_TRUE(IsFileForSelectedModel(path, ModelName(c.model))) << c.file;
        PackageItems items;
        int current = 0;
        FileListModel rows;
        PackageLoader loader(items, current, rows);
        QStringList errors;
        // Set before loading, so that a message lands in the list and fails the check below.
        loader.ShowErrorBox = [&](const QString &t) { errors << t; };
        loader.LoadPackage(path, LoadInput{path, "COM4", false});
        EXPECT_TRUE(errors.isEmpty()) << c.file;
        QStringList names;
        for (const QString &p : items.FItemPaths)
            names << FileNamePart(p);
        EXPECT_EQ(names, c.order) << c.file;
        for (int r = 1; r <= rows.ItemCount(); ++r)
            EXPECT_TRUE(rows.IsRowTicked(r)) << c.file << " row " << r;
        // In each order above, entry 0 is the fmt zip and entries 1 and 2 are the hex images, here
        // 24576 and 12288 bytes.
        EXPECT_EQ(items.FItemSizes[1], 24 * 1024) << c.file;
        EXPECT_EQ(items.FItemSizes[2], 12 * 1024) << c.file;
    }
    platform::setProgramFolderOverride(QString());
}

} // namespace
