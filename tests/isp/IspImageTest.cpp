// Intel HEX and binary image loading.

#include "IspTestUtil.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using isptest::ReportLog;
using isptest::TempDir;

namespace {

// One row of the HEX loader table. HexLoad writes text to a temporary file and loads it. A row
// with ok set is then compared by length, base, start and the listed bytes, while a refused row
// has to raise IspError with why inside its detail, so the numbers of a refused row go unread. The
// keys of bytes are offsets from the image's base and not device addresses: with base 0x400000,
// index 3 stands for address 0x400003.
struct HexCase {
    const char* name;
    std::string text;
    bool ok;
    uint32_t length = 0;
    uint32_t base = 0;
    uint32_t start = 0;
    std::map<uint32_t, uint8_t> bytes = {}; // image index -> value
    const char* why = "";                   // part of the reason a refused file gives
};

// The end record: no data, address 0, type 01. Its bytes add up to 1, so the checksum that brings
// the sum to 0 modulo 256 is 0xFF. A HEX text without this record is refused, which is why the
// good rows append it or spell it out.
const std::string Eof = ":00000001FF\n";

// Rows are written as raw records: a colon, the byte count, a 16-bit address, the type, the data
// and a checksum. A new row needs a correct checksum unless the checksum is what it tests. For 04
// 0000 00 01020304 the sum is 0x0E, so the last byte is 0xF2.
std::vector<HexCase> HexCases()
{
    return {
        {"TwoRecordsAtZeroAndSixteen",
         ":10000000000102030405060708090A0B0C0D0E0F78\n"
         ":10001000101112131415161718191A1B1C1D1E1F68\n" + Eof,
         true, 32, 0, 0, {{0, 0x00}, {15, 0x0F}, {16, 0x10}, {31, 0x1F}}},
        {"LinearZeroThenDataAt1000",
         ":020000040000FA\n:05100000AABBCCDDEEEF\n" + Eof, true, 0x1008, 0, 0,
         {{0x1000, 0xAA}, {0x1004, 0xEE}, {0x1005, 0xFF}, {0x0FFF, 0xFF}, {0, 0xFF}}},
        {"LinearRecordBeforeDataSetsBase",
         ":020000040040BA\n:0400000001020304F2\n" + Eof, true, 4, 0x400000, 0, {{0, 1}, {3, 4}}},
        {"LinearRecordAfterDataToOtherWindowFails",
         ":0400000001020304F2\n:020000040040BA\n" + Eof, false},
        {"LinearRecordAfterDataInSameWindowIsFine",
         ":0400000001020304F2\n:020000040001F9\n:0400000005060708E2\n" + Eof, true, 0x10004, 0, 0,
         {{0, 1}, {0x10000, 5}, {0x10003, 8}}},
        {"RecordsAfterEndOfFileIgnored", ":0400000001020304F2\n" + Eof + "garbage :zz\n", true, 4},
        {"LowerCaseDigits", ":04000000deadbeefc4\n" + Eof, true, 4, 0, 0, {{0, 0xDE}, {3, 0xEF}}},
        {"WrongChecksumFailsNamingItsLine", ":0400000001020304F2\n\r\n:0400040001020304AA\n" + Eof, false, 0, 0, 0, {},
         "record 2 has the checksum 0xAA where its bytes need 0xEE (line 3)"},
        {"WrongChecksumOfTheEndRecordFails", ":0400000001020304F2\n:00000001FE\n", false, 0, 0, 0, {},
         "record 2 has the checksum 0xFE where its bytes need 0xFF (line 2)"},
        {"CrLfLineEnds", ":0400000001020304F2\r\n:00000001FF\r\n", true, 4},
        {"CrOnlyLineEnds",
         ":10000000000102030405060708090A0B0C0D0E0F78\r"
         ":10001000101112131415161718191A1B1C1D1E1F68\r:00000001FF\r",
         true, 32, 0, 0, {{15, 0x0F}, {16, 0x10}, {31, 0x1F}}},
        {"MixedLineEnds", ":0400000001020304F2\r:0400040005060708DE\n:0400080009101112B8\r\n:00000001FF",
         true, 12, 0, 0, {{4, 5}, {8, 9}, {11, 0x12}}},
        {"GapsAreErasedFlash", ":0400000001020304F2\n:04002000AABBCCDDCE\n" + Eof, true, 0x24, 0, 0,
         {{4, 0xFF}, {0x1F, 0xFF}, {0x20, 0xAA}}},
        {"OddLengthPaddedWithErasedFlash", ":03000000010203F7\n" + Eof, true, 4, 0, 0, {{3, 0xFF}}},
        {"StartLinearAddress", ":0400000508000000EF\n:0400000001020304F2\n" + Eof, true, 4, 0, 0x08000000},
        {"SegmentAddressShiftsByFour", ":020000021000EC\n:0400000001020304F2\n" + Eof, true, 0x10004, 0, 0,
         {{0x10000, 1}}},
        {"LastRecordWithoutLineFeedOrEof", ":0400000001020304F2", false, 0, 0, 0, {}, "no end-of-file record"},
        {"CutAtALineEnd", ":0400000001020304F2\n:0400040005060708DE\n", false, 0, 0, 0, {},
         "no end-of-file record"},
        {"EmptyFile", "", false, 0, 0, 0, {}, "no end-of-file record"},
        {"OnlyLineEnds", "\r\n\n", false, 0, 0, 0, {}, "no end-of-file record"},
        {"EndOfFileRecordAlone", Eof, true, 0},
        {"RecordNotStartingWithColonFails", "0400000001020304F2\n", false, 0, 0, 0, {},
         "record 1 does not start with ':'"},
        {"LeadingSpaceFails", " :0400000001020304F2\n", false},
        {"BadHexDigitFails", ":0400000001020304F2\n:04000000010G0304F2\n", false, 0, 0, 0, {},
         "record 2 has 0x47 where a hexadecimal digit belongs"},
        {"DataCutByEndOfFileFails", ":04000000010203", false, 0, 0, 0, {}, "record 1 is cut off"},
        {"ChecksumCutByEndOfFileFails", ":0400000001020304", false},
        {"HeaderCutFails", ":0400", false},
        {"LoneColonFails", ":", false},
        {"DataBelowBaseFails", ":020000040040BA\n:020000020000FC\n:0400000001020304F2\n" + Eof, false},
        {"DataFarBeyondTheWindowFails", ":0400000300010000F8\n:0400000001020304F2\n" + Eof, false},
    };
}

// GoogleTest finds this overload through the namespace of HexCase, so it has to stay beside the
// type. Without it a failing row would be printed as a dump of the object's raw bytes.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexLoad : public testing::TestWithParam<HexCase> {};

// Each row gets its own directory and a fresh context, so nothing loaded by one row can reach the
// next. Refused rows end inside the if block; only rows that load get to the comparisons below it.
TEST_P(HexLoad, Loads)
{
    const HexCase& c = GetParam();
    TempDir dir;
    IspContext context;
    // 1 selects Intel HEX; the tests of raw images set 0. The loader goes by this field and not by
    // the name of the file.
    context.fileFormat = 1;
    context.inputFile = dir.file("image.hex", c.text);
    if (!c.ok) {
        try {
            IspLoadImage(context);
            // FAIL leaves the test function at once. It raises no IspError, so the handler below
            // cannot mistake it for the expected refusal.
            FAIL() << "no error raised";
        } catch (const IspError& e) {
            // The text of what() is fixed, backtick included, and is the same for a missing file
            // and a malformed one. What went wrong is told in detail(), which starts with the
            // path.
            EXPECT_STREQ(e.what(), "Can`t open file");
            // The detail names the file and says why.
            EXPECT_EQ(e.detail().rfind(context.inputFile + ": ", 0), 0u) << e.detail();
            EXPECT_NE(e.detail().find(c.why), std::string::npos) << e.detail();
        }
        return;
    }
    // This call stands outside any try block, so an IspError for a good row ends the test as a
    // failure.
    IspLoadImage(context);
    EXPECT_EQ(context.imageLength, c.length);
    EXPECT_EQ(context.baseAddress, c.base);
    EXPECT_EQ(context.startAddress, c.start);
    // The buffer may be larger than the image but not smaller. ASSERT stops here if it is, before
    // the bytes are looked up by index.
    ASSERT_GE(context.image.size(), context.imageLength);
    for (auto [index, value] : c.bytes)
        EXPECT_EQ(context.image.at(index), value) << "index " << index;
}

// The row's name becomes the end of the test name, as in Cases/HexLoad.Loads/CrLfLineEnds.
// GoogleTest therefore needs the names to be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HexLoad, testing::ValuesIn(HexCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IspImage, BinaryOfFiveBytesIsPaddedWithWarning)
{
    TempDir dir;
    ReportLog log;
    IspContext context;
    // The log has to be attached before the load, since the warning is reported while the image is
    // being read.
    log.attach(context);
    context.fileFormat = 0;
    context.inputFile = dir.file("image.bin", std::string("\x01\x02\x03\x04\x05", 5));
    IspLoadImage(context);
    EXPECT_EQ(context.imageLength, 8u);
    EXPECT_EQ(context.baseAddress, 0u);
    EXPECT_EQ(context.image.at(4), 5);
    EXPECT_EQ(context.image.at(5), 0xFF);
    EXPECT_EQ(context.image.at(7), 0xFF);
    // The whole log is compared, so the load may report nothing besides this warning. Five bytes
    // round up to eight, and the three added ones are 0xFF like erased flash.
    EXPECT_EQ(log.all, "Warning:  data not aligned to 32 bits, padded (length was 5, now 8)\n");
}

// The smallest padded case: one byte becomes four. It guards the size of the buffer as well as the
// reported length, because code that uses imageLength reads up to index 3.
TEST(IspImage, OneByteBinaryBufferCoversPaddedLength)
{
    TempDir dir;
    IspContext context;
    context.fileFormat = 0;
    context.inputFile = dir.file("image.bin", "x");
    IspLoadImage(context);
    EXPECT_EQ(context.imageLength, 4u);
    ASSERT_GE(context.image.size(), 4u);
    EXPECT_EQ(context.image[3], 0xFF);
}

// No part's flash is larger than the 4 MiB window an image lies in: a raw
// image beyond it is refused before it is read (so before anything is
// erased), with its whole size; 4 GiB + 64 bytes is never taken for 64.
TEST(IspImage, ABinaryLargerThanAnyFlashIsRefusedWithItsWholeSize)
{
    // Both refused sizes are multiples of four, so padding plays no part and the number in the
    // message is the size of the file itself.
    TempDir dir;
    const struct {
        const char* name;
        // 64 bits wide, because the second size is 4294967360 and would come out as 64 in a 32-bit
        // field.
        uint64_t size;
    } cases[] = {
        {"over.bin", 0x400000 + 4},
        {"huge.bin", (uint64_t(1) << 32) + 64}, // sparse: nothing of it is read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name, "");
        // truncate works on an existing file, hence the empty one made first. It grows that file
        // without writing data, so even the 4 GiB case takes next to no disk space.
        ASSERT_EQ(::truncate(path.c_str(), off_t(c.size)), 0);
        IspContext context;
        context.fileFormat = 0;
        context.inputFile = path;
        try {
            IspLoadImage(context);
            ADD_FAILURE() << "loaded " << context.imageLength << " bytes";
        } catch (const IspError& e) {
            EXPECT_STREQ(e.what(), "Can`t open file");
            EXPECT_NE(e.detail().find("the image of " + std::to_string(c.size) +
                                      " bytes is larger than the flash of any part"),
                      std::string::npos)
                << e.detail();
        }
    }
    // The window itself is a size a part may have.
    const std::string path = dir.file("window.bin", "");
    // Exactly 0x400000 bytes must load, which pins the limit: this size is accepted and four bytes
    // more are refused.
    ASSERT_EQ(::truncate(path.c_str(), 0x400000), 0);
    IspContext context;
    context.fileFormat = 0;
    context.inputFile = path;
    IspLoadImage(context);
    EXPECT_EQ(context.imageLength, 0x400000u);
}

// Loading and measuring both have to raise the error. IspImageSize takes only a path and no
// context, so it is checked separately.
TEST(IspImage, MissingFileIsCantOpenFile)
{
    IspContext context;
    context.inputFile = "/nonexistent/qorbin/image.hex";
    EXPECT_THROW(IspLoadImage(context), IspError);
    EXPECT_THROW(IspImageSize("/nonexistent/qorbin/image.hex"), IspError);
}

TEST(IspImage, OnlyRegularFilesAreRead)
{
    TempDir dir;
    const std::string fifo = (dir.path() / "fifo.hex").string();
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A loader
    // that opened the path before looking at its type would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.path().string(), "is a directory"},
        {fifo, "not a regular file"}, // and nothing blocks on it
        {(dir.path() / "missing.hex").string(), "No such file or directory"},
    };
    for (const auto& c : cases) {
        IspContext context;
        context.inputFile = c.path;
        try {
            IspLoadImage(context);
            ADD_FAILURE() << c.path << ": no error raised";
        } catch (const IspError& e) {
            EXPECT_STREQ(e.what(), "Can`t open file");
            // The detail is compared in full: the path, a colon and the cause, with nothing added.
            EXPECT_EQ(e.detail(), c.path + ": " + c.why);
        }
    }
}

// The size counts from the window's base and not from the first data byte. Three bytes at offset
// 0x10 end at 0x13, which rounds up to 0x14. The .bin name makes no difference, as the content is
// read as HEX.
TEST(IspImage, ImageSizeParsesHexWhateverTheName)
{
    TempDir dir;
    std::string path = dir.file("image.bin", ":020000040040BA\n:03001000010203E7\n" + Eof);
    EXPECT_EQ(IspImageSize(path.c_str()), 0x14u);
}

TEST(IspImage, DebugLevelFourDumpsTheImage)
{
    TempDir dir;
    IspContext context;
    context.inputFile = dir.file("image.hex", ":03000000AABBCCCC\n" + Eof);
    const auto old = std::filesystem::current_path();
    // The dump goes to debugout.bin in the current directory, so the test moves into its temporary
    // one first and returns before it checks anything.
    std::filesystem::current_path(dir.path());
    context.IspDebugLevel = 4;
    IspLoadImage(context);
    std::filesystem::current_path(old);
    std::ifstream in(dir.path() / "debugout.bin", std::ios::binary);
    std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump holds the padded image: three data bytes and one 0xFF.
    EXPECT_EQ(dump, std::string("\xAA\xBB\xCC\xFF", 4));
}

TEST(IspImage, HexNibble)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    // Runs parallel to digits, 22 entries each; the last six repeat 10 to 15 for the lower case
    // letters.
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(HexNibble(digits[i]), values[i]) << digits[i];
    // These are mostly the direct neighbours of the valid ranges: '/' and ':' around the digits,
    // '@' and 'G' around the capitals, '`' and 'g' around the small letters. The explicit length
    // of 8 keeps the NUL at the end in the string.
    for (char bad : std::string("gG:/@` \0", 8))
        EXPECT_THROW(HexNibble(bad), IspError) << int(bad);
}

// Independent check: files written by python3-intelhex load to the same bytes
// that intelhex itself reads back.
TEST(IspImage, AgreesWithPythonIntelhex)
{
    const char* python = "/usr/bin/python3";
    if (std::system("/usr/bin/python3 -c 'import intelhex' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-intelhex is not installed";
    TempDir dir;
    // The script writes three files per image: the HEX text, the expected bytes and a line with
    // base, length and start address. The fixed seed makes runs repeatable. Base and length follow
    // the loader's own rules, a base rounded down to 4 MiB and a length rounded up to four.
    // Offsets stay below 0x30000 plus 3000, so no image leaves its window.
    const std::string script = dir.file("gen.py", R"PY(
import random, sys
from intelhex import IntelHex
out = sys.argv[1]
rnd = random.Random(4711)
bases = [0x0, 0x0, 0x40000000, 0x00400000, 0x0]
for i, base in enumerate(bases):
    ih = IntelHex()
    for _ in range(rnd.randint(1, 6)):
        start = base + rnd.randrange(0, 0x30000)
        size = rnd.randint(1, 3000)
        for k in range(size):
            ih[start + k] = rnd.randrange(256)
    if i == 1:
        ih.start_addr = {'EIP': 0x1234}
    ih.write_hex_file('%s/f%d.hex' % (out, i), byte_count=rnd.choice([16, 32, 255]))
    ih.padding = 0xFF
    lo = base & 0xFFC00000
    hi = ih.maxaddr() + 1
    length = (hi - lo + 3) & ~3
    open('%s/f%d.bin' % (out, i), 'wb').write(ih.tobinstr(start=lo, size=length))
    open('%s/f%d.txt' % (out, i), 'w').write('%d %d %d' % (lo, length, (ih.start_addr or {}).get('EIP', 0)))
)PY");
    const std::string command = std::string(python) + " " + script + " " + dir.path().string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Has to match the number of entries in the script's bases list.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto read = [&](const std::string& name) {
            std::ifstream in(dir.path() / name, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        unsigned long base = 0, length = 0, start = 0;
        ASSERT_EQ(std::sscanf(read("f" + std::to_string(i) + ".txt").c_str(), "%lu %lu %lu", &base, &length, &start), 3);
        IspContext context;
        context.inputFile = (dir.path() / ("f" + std::to_string(i) + ".hex")).string();
        IspLoadImage(context);
        EXPECT_EQ(context.baseAddress, base);
        EXPECT_EQ(context.imageLength, length);
        EXPECT_EQ(context.startAddress, start);
        const std::string expected = read("f" + std::to_string(i) + ".bin");
        // Sizes are compared first, because std::equal below takes its range from expected alone.
        ASSERT_EQ(expected.size(), length);
        // char may be signed, in which case 0xFF from the file is -1 and would not equal the 255
        // in the image. The cast puts both on the same footing.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), context.image.begin(),
                               [](char a, uint8_t b) { return uint8_t(a) == b; }));
        EXPECT_EQ(IspImageSize(context.inputFile.c_str()), length);
    }
}

} // namespace
