/*
 * Checks the size reported for a package item, both from HEX text and from whatever stands at a
 * path. Each HEX row is written to a temporary file, measured by HexImageSize and, where marked,
 * measured again by IspImageSize so that the two readers cannot drift apart. The last test runs
 * GetItemSize on folders, fifos, a link to a device and missing files, where returning at all
 * matters as much as the number.
 */
#include "FifoGuard.h"
#include "ParamName.h"

#include "isp/IspHost.h"
#include "isp/IspImage.h"
#include "packages/ItemSize.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace packages;

namespace {

// Each case: HEX text and the image size, -1 for a refused file. `shared`
// marks the rules the programmer's own loader applies today; the size rule
// must agree with it there (the other rows are the line-end and end-record
// rules that both follow).
struct HexCase {
    const char *what;
    const char *text;
    int size;
    bool shared;
};

// Sizes count from the base address, not from the first data byte: four bytes at 0x1000 above base
// 0 give 0x1004, while four bytes at a base of 0x400000 give 4. Five bytes are padded to 8. In
// "past the window" two bytes start at 0x3FFFFF, so the second crosses into 0x400000.
const HexCase kHexCases[] = {
    {"two records", ":10000000000102030405060708090A0B0C0D0E0F78\n:10001000101112131415161718191A1B1C1D1E1F68\n:00000001FF\n", 32, true},
    {"CR LF", ":10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n", 16, true},
    {"linear base 0", ":020000040000FA\n:0410000001020304E2\n:00000001FF\n", 0x1004, true},
    {"linear base 4 MiB", ":020000040040BA\n:0400000001020304F2\n:00000001FF\n", 4, true},
    {"window moved after data", ":0400000001020304F2\n:020000040040BA\n:00000001FF\n", -1, true},
    {"five bytes padded", ":050000000102030405EC\n:00000001FF\n", 8, true},
    {"junk after the end record", ":0400000001020304F2\n:00000001FF\nnot hex at all", 4, true},
    {"lower case", ":04000000deadbeefc4\n:00000001ff\n", 4, true},
    {"wrong checksum", ":040000000102030400\n:00000001FF\n", -1, true},
    {"wrong checksum of the end record", ":0400000001020304F2\n:00000001FE\n", -1, true},
    {"missing checksum", ":0400000001020304\n:00000001FF\n", -1, true},
    {"start address ignored", ":0400000500000100F6\n:0400000001020304F2\n:00000001FF\n", 4, true},
    {"no colon", "0400000001020304F2\n:00000001FF\n", -1, true},
    {"bad digit", ":04000000010G0304F2\n:00000001FF\n", -1, true},
    {"past the window", ":02000004003FBB\n:02FFFF000102FD\n:00000001FF\n", -1, true},
    {"below the base", ":020000040040BA\n:020000020000FC\n:0400000001020304F2\n:00000001FF\n", -1, true},
    {"ignored type cut off", ":FF000006\n:00000001FF\n", -1, true},
    {"record cut off", ":04000000010203", -1, true},
    {"CR only", ":10000000000102030405060708090A0B0C0D0E0F78\r:10001000101112131415161718191A1B1C1D1E1F68\r:00000001FF\r", 32, false},
    {"no end record", ":0400000001020304F2\n", -1, false},
    {"empty", "", -1, false},
};

class HexSizeTable : public testing::TestWithParam<HexCase> {
protected:
    // Every row runs in its own fixture object, so each gets a fresh folder that is removed
    // afterwards.
    QTemporaryDir dir;
};

TEST_P(HexSizeTable, FollowsTheProgrammersRules)
{
    const HexCase &c = GetParam();
    const QString path = dir.filePath("image.hex");
    QFile f(path);
    // Opened without the Text flag, so the CR and LF bytes under test are written unchanged on any
    // platform.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.text);
    // Closing flushes the text before the readers open the file by its path.
    f.close();

    // Stays -1 when the call throws, which is how a refusal matches the table.
    int size = -1;
    try {
        size = HexImageSize(path);
    } catch (const ImageSizeError &error) {
        EXPECT_STREQ(error.what(), "Can`t open file");
        EXPECT_TRUE(error.Reason().startsWith(path + ": ")) << error.Reason().toStdString();
    }
    EXPECT_EQ(size, c.size) << c.what;

    if (!c.shared)
        return;
    // The same convention as above, so two refusals count as agreement.
    int programmer = -1;
    try {
        programmer = int(IspImageSize(QFile::encodeName(path).constData()));
    } catch (const IspError &) {
    }
    EXPECT_EQ(size, programmer) << c.what << ": the programmer's loader disagrees";
}

INSTANTIATE_TEST_SUITE_P(Texts, HexSizeTable, testing::ValuesIn(kHexCases),
                         [](const auto &info) { return ParamName(info, info.param.what); });

// What stands where an item's file should be.
TEST(GetItemSize, WhatStandsAtThePath)
{
    QTemporaryDir dir;
    const QString d = dir.path();
    QDir().mkpath(d + "/folder.hex");
    QDir().mkpath(d + "/folder.zip");
    ASSERT_TRUE(MakeFifo(d + "/fifo.hex"));
    ASSERT_TRUE(MakeFifo(d + "/fifo.zip"));
    // This file never ends, so it has to be refused rather than read through.
    ASSERT_TRUE(QFile::link("/dev/zero", d + "/zero.hex"));
    QFile file(d + "/file.zip");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12345");
    file.close();

    // A missing file is 0 for both extensions, but a folder or fifo is an error only under .hex.
    struct Case { const char *name; int size; }; // -1: the item's error
    const Case cases[] = {
        {"folder.hex", -1}, {"fifo.hex", -1}, {"zero.hex", -1}, {"missing.hex", 0},
        {"folder.zip", 0},  {"fifo.zip", 0},  {"file.zip", 5},  {"missing.zip", 0},
    };
    for (const Case &c : cases) {
        const QString path = d + "/" + c.name;
        // Neither a size nor the -1 of a refusal, so a call that never finished shows up as its
        // own value.
        int size = -2;
        // Opening a fifo for reading normally waits for a writer, and here there is none.
        EXPECT_TRUE(ReturnsWithoutBlockingOn(path, [&] {
            try {
                size = GetItemSize(path);
            } catch (const ImageSizeError &) {
                size = -1;
            }
        })) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
}

} // namespace
