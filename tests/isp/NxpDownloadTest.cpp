// The NXP download against an in-memory boot loader model.

#include "FakePort.h"
#include "IspTestUtil.h"
#include "NxpModel.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspProgrammer.h"
#include "isp/NxpDownload.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <random>
#include <thread>

using namespace isptest;

namespace {

uint32_t VectorSum(const uint8_t* p)
{
    uint32_t sum = 0;
    for (int i = 0; i < 32; i += 4)
        sum += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    return sum;
}

class NxpDownload : public testing::Test {
protected:
    void SetUp() override
    {
        model.attach(line);
        UseFakePort(host, line);
        host.report = [this](int, const std::string& text) { reports += text; };
        host.wrongDevice = [this] { ++wrongDevice; };
        host.progress = [this](uint32_t position, const IspContext&) {
            positions.push_back(position);
            if (abortAtGroup > 0 && int(positions.size()) == abortAtGroup)
                abortRequest = 1;
        };
        host.finished = [this](const IspContext&) { ++finished; };
    }

    int run(const std::vector<uint8_t>& data, std::vector<const char*> options = {"-wipe", "-verify"},
            uint32_t address = 0)
    {
        image = data;
        std::string path = dir.file("image.hex", IntelHex(data, address, 16, true));
        std::vector<const char*> argv = {"isp"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {path.c_str(), "fake", "115200", "12000"});
        if (typed) {
            // The same run as the board flows call it.
            IspOptions o;
            o.image = path;
            o.port = "fake";
            o.baudRate = 115200;
            o.crystalKHz = 12000;
            for (const char* option : options) {
                o.wipe = o.wipe || std::string(option) == "-wipe";
                o.verify = o.verify || std::string(option) == "-verify";
            }
            o.expectedPart = expectedPart;
            typedResult = IspRun(o, host, abortRequest);
            return typedResult.number;
        }
        return IspMain(int(argv.size()), argv.data(), host, expectedPart, abortRequest);
    }

    bool typed = false; // run through IspRun, its result in typedResult
    IspResult typedResult;

    std::vector<std::string> starting(char letter) const
    {
        std::vector<std::string> out;
        for (const auto& c : model.commands)
            if (!c.empty() && c[0] == letter)
                out.push_back(c);
        return out;
    }

    // Flash equals the image with the vector checksum patched.
    void expectFlashHoldsImage() const
    {
        // Past the image the flash stays erased: no stale RAM is copied there.
        std::vector<uint8_t> expected = image;
        expected.resize(model.flash.size(), 0xFF);
        NxpPatchVectorChecksum(expected.data());
        auto diff = std::mismatch(expected.begin(), expected.end(), model.flash.begin());
        ASSERT_TRUE(diff.first == expected.end()) << "first difference at " << (diff.first - expected.begin());
        EXPECT_EQ(VectorSum(model.flash.data()), 0u);
    }

    TempDir dir;
    FakeLine line;
    IspHost host;
    int expectedPart = 0;
    std::atomic<int> abortRequest {0};
    NxpModel model;
    std::vector<uint8_t> image;
    std::string reports;
    std::vector<uint32_t> positions;
    int abortAtGroup = 0;
    int wrongDevice = 0;
    int finished = 0;
};

TEST_F(NxpDownload, ProgramsAndVerifiesWithSectorZeroLast)
{
    ASSERT_EQ(run(RandomImage(40001)), 0);
    expectFlashHoldsImage();
    auto copies = starting('C');
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.front(), "C 4096 1073742336 4096");
    EXPECT_EQ(copies.back(), "C 0 1073742336 4096");
    EXPECT_EQ(starting('E').front(), "E 0 27"); // the wipe
    EXPECT_EQ(starting('E').size(), 1u);
    EXPECT_EQ(model.commands.back(), "G 0 A");
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(line.closed, 1);
    EXPECT_NE(reports.find("LPC2468, 512 kiB ROM / 98 kiB SRAM (0x1600FF35)\n"), std::string::npos);
    EXPECT_NE(reports.find("Download Finished and Verified correct..."), std::string::npos);
    // progress starts at the first group of sector 1; sector 0 comes last
    EXPECT_EQ(positions.front(), 4096u);
    EXPECT_EQ(positions.back(), 3960u);
    // The filler groups that complete a copy block are not progress: the bar
    // only rises.
    std::vector<float> percents;
    for (uint32_t p : positions) {
        EXPECT_LT(p, 40004u);
        percents.push_back(IspProgressPercent(p, 40004));
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// A boot loader that an earlier run left synchronised echoes "?" as the start
// of a command: the run goes on with it, without the greeting, and programs.
TEST_F(NxpDownload, ABootLoaderLeftSynchronisedIsProgrammedWithoutTheGreeting)
{
    model.stage = 3; // commands
    ASSERT_EQ(run(RandomImage(9000)), 0) << reports;
    expectFlashHoldsImage();
    EXPECT_EQ(std::count(model.commands.begin(), model.commands.end(), "Synchronized"), 0);
    EXPECT_NE(reports.find("already synchronised by an earlier run"), std::string::npos);
    EXPECT_EQ(model.commands.back(), "G 0 A");
}

TEST_F(NxpDownload, WithoutWipeEachSectorIsErased)
{
    ASSERT_EQ(run(RandomImage(9000), {"-verify"}), 0);
    expectFlashHoldsImage();
    const std::vector<std::string> erases = {"E 1 1", "E 2 2", "E 0 0"};
    EXPECT_EQ(starting('E'), erases);
}

TEST_F(NxpDownload, ImageOfOneSectorGoesToSectorZeroOnly)
{
    ASSERT_EQ(run(RandomImage(4096)), 0);
    const std::vector<std::string> copies = {"C 0 1073742336 4096"};
    EXPECT_EQ(starting('C'), copies);
    const std::vector<std::string> writes = {"W 1073742336 4140"};
    EXPECT_EQ(starting('W'), writes);
    expectFlashHoldsImage();
}

TEST_F(NxpDownload, OneByteMoreStartsWithSectorOne)
{
    ASSERT_EQ(run(RandomImage(4097)), 0);
    // sector 1 holds 1 byte: copy 512, and the RAM write covers all 512
    const std::vector<std::string> copies = {"C 4096 1073742336 512", "C 0 1073742336 4096"};
    EXPECT_EQ(starting('C'), copies);
    const std::vector<std::string> writes = {"W 1073742336 540", "W 1073742336 4140"};
    EXPECT_EQ(starting('W'), writes);
    expectFlashHoldsImage();
}

// A 32 KiB sector goes to RAM in as few "W" as the chip's RAM allows (the
// LPC2468's 64 KiB take it whole, the LPC2138's 32 KiB seven copies of it),
// each 4 KiB copy then from its own place in RAM.
TEST(NxpRamBuffer, OneWritePerRamBufferFull)
{
    const struct {
        uint32_t partId;
        std::vector<std::string> sector8Writes;
        uint32_t copiesInFirstWrite;
    } cases[] = {
        {0x1600FF35, {"W 1073742336 32940"}, 8},
        {0x0002FF25, {"W 1073742336 28800", "W 1073742336 4140"}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partId);
        TempDir dir;
        FakeLine line;
        IspHost host;
        NxpModel model(c.partId);
        model.attach(line);
        UseFakePort(host, line);
        std::vector<uint8_t> image = RandomImage(65536);
        const std::string path = dir.file("image.hex", IntelHex(image, 0, 16, true));
        const char* argv[] = {"isp", "-wipe", "-verify", path.c_str(), "fake", "115200", "12000"};
        ASSERT_EQ(IspMain(7, argv, host), 0);
        NxpPatchVectorChecksum(image.data());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), model.flash.begin()));
        std::vector<std::string> writes;
        for (const auto& command : model.commands)
            if (command[0] == 'W')
                writes.push_back(command);
        // sectors 1 to 7 one each, then sector 8, then sector 0
        std::vector<std::string> expected(7, "W 1073742336 4140");
        expected.insert(expected.end(), c.sector8Writes.begin(), c.sector8Writes.end());
        expected.push_back("W 1073742336 4140");
        EXPECT_EQ(writes, expected);
        for (uint32_t k = 0; k < c.copiesInFirstWrite; ++k) {
            const std::string copy = "C " + std::to_string(32768 + 4096 * k) + " " + std::to_string(0x40000200 + 4096 * k) + " 4096";
            EXPECT_NE(std::find(model.commands.begin(), model.commands.end(), copy), model.commands.end()) << copy;
        }
    }
    EXPECT_EQ(NxpWriteBufferBytes(LpcChipTable[28]), 8u * 1024 - 800); // LPC2364: 8 KiB local SRAM
}

TEST_F(NxpDownload, PartialLastChunkAndCompareSkipsFirst64Bytes)
{
    ASSERT_EQ(run(RandomImage(4096 + 1000)), 0);
    const std::vector<std::string> writes = {"W 1073742336 1080", "W 1073742336 4140"};
    EXPECT_EQ(starting('W'), writes);
    const std::vector<std::string> copies = {"C 4096 1073742336 1024", "C 0 1073742336 4096"};
    EXPECT_EQ(starting('C'), copies);
    const std::vector<std::string> compares = {"M 4096 1073742336 1024", "M 64 1073742400 4032"};
    EXPECT_EQ(starting('M'), compares);
}

TEST_F(NxpDownload, RefusedChecksumResendsTheBlock)
{
    model.refuseChecksums = 2;
    ASSERT_EQ(run(RandomImage(5000)), 0);
    expectFlashHoldsImage();
    // the first block's checksum went three times
    auto sums = starting('#');
    ASSERT_GE(sums.size(), 3u);
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_EQ(sums[1], sums[2]);
}

TEST_F(NxpDownload, ChecksumRefusedThreeTimes)
{
    model.refuseChecksums = 3;
    EXPECT_EQ(run(RandomImage(4097)), 4104); // sector 1 gets one group: a short block
    model = NxpModel();
    model.attach(line);
    model.refuseChecksums = 3;
    EXPECT_EQ(run(RandomImage(9000)), 4103);
}

TEST_F(NxpDownload, WrongDevice)
{
    model.partId = 0x0002FF25; // LPC2138
    expectedPart = 2468;
    EXPECT_EQ(run(RandomImage(5000)), -1);
    EXPECT_EQ(wrongDevice, 1);
    EXPECT_TRUE(starting('W').empty());
}

TEST_F(NxpDownload, ExpectedPartPasses)
{
    model.partId = 0x0002FF25;
    expectedPart = 2138;
    EXPECT_EQ(run(RandomImage(5000)), 0);
    EXPECT_EQ(wrongDevice, 0);
}

TEST_F(NxpDownload, UnknownPartProgramsNothing)
{
    model.partId = 12345;
    EXPECT_EQ(run(RandomImage(5000)), NxpUnknownPart);
    EXPECT_NE(reports.find("unknown (0x3039)\n"), std::string::npos);
    EXPECT_TRUE(starting('P').empty());
}

TEST_F(NxpDownload, NoSync)
{
    model.silent = true;
    EXPECT_EQ(run(RandomImage(5000)), 4097);
    EXPECT_EQ(std::count(line.written.begin(), line.written.end(), '?'), 10);
    EXPECT_EQ(line.closed, 1);
}

TEST_F(NxpDownload, LeadingQuestionMarksBeforeSynchronized)
{
    model.probeAnswer = "??Synchronized\r\n";
    EXPECT_EQ(run(RandomImage(100)), 0);
}

TEST_F(NxpDownload, AbortDuringWriting)
{
    abortAtGroup = 3;
    EXPECT_EQ(run(RandomImage(20000)), NxpAborted); // never taken for a success
    EXPECT_EQ(abortRequest, 0);
    EXPECT_EQ(positions.size(), 3u); // stopped before the next group
    EXPECT_EQ(line.closed, 1);
    EXPECT_TRUE(starting('G').empty());
    EXPECT_EQ(finished, 0);
}

TEST_F(NxpDownload, AbortDuringSynchronisation)
{
    model.silent = true;
    abortRequest = 1;
    EXPECT_EQ(run(RandomImage(100)), 4106);
    EXPECT_EQ(abortRequest, 0);
}

TEST_F(NxpDownload, RamImage)
{
    std::vector<uint8_t> data = RandomImage(2048);
    ASSERT_EQ(run(data, {}, 0x40000000), 0);
    EXPECT_TRUE(starting('P').empty());
    EXPECT_TRUE(starting('C').empty());
    const std::vector<std::string> writes = {"W 1073742336 2160"};
    EXPECT_EQ(starting('W'), writes);
    // image index 512 lands at 0x40000200
    EXPECT_TRUE(std::equal(data.begin() + 512, data.end(), model.ram.begin() + 0x200));
    EXPECT_EQ(model.commands.back(), "G 0 A");
    // a flash run afterwards still sees the chip's real sectors
    model = NxpModel();
    model.attach(line);
    ASSERT_EQ(run(RandomImage(40000)), 0);
    expectFlashHoldsImage();
}

TEST_F(NxpDownload, GoRefused)
{
    model.goAnswer = "19\r\n";
    EXPECT_EQ(run(RandomImage(100)), 0x1700 + 19);
}

TEST_F(NxpDownload, DetectOnly)
{
    EXPECT_EQ(run(RandomImage(8), {"-detectonly"}), 0);
    EXPECT_TRUE(starting('P').empty());
    EXPECT_EQ(model.commands.back(), "J");
}

TEST_F(NxpDownload, ImageShorterThanVectorsIsRefused)
{
    try {
        run(RandomImage(28));
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Can`t open file");
    }
    EXPECT_EQ(line.closed, 1);
    EXPECT_TRUE(line.written.empty());
}

// Every step that can be refused ends with its own result code and message.
struct FailCase {
    const char* name;
    std::string command; // the line (without its end) that gets `reply` instead of its answer
    int occurrence;      // which time that line is written
    std::string reply;
    int result;
    const char* message;
    std::vector<const char*> options = {"-wipe", "-verify"};
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class NxpFailure : public NxpDownload, public testing::WithParamInterface<FailCase> {};

TEST_P(NxpFailure, EndsWithItsCode)
{
    const FailCase& f = GetParam();
    int seen = 0;
    model.intercept = [&](FakeLine& l, const std::string& text) {
        if (text.substr(0, text.find_first_of("\r\n")) != f.command || ++seen != f.occurrence)
            return false;
        l.deliver(f.reply);
        return true;
    };
    std::vector<std::string> status;
    host.statusText = [&](const std::string& text) { status.push_back(text); };
    // 5000 bytes: sector 1 holds 904 of them (one chunk), then sector 0.
    EXPECT_EQ(run(RandomImage(5000), f.options), f.result);
    EXPECT_NE(reports.find(f.message), std::string::npos) << reports;
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(line.closed, 1);
    if (f.result == 0x160A) {
        EXPECT_EQ(status.back(), "Verifying failed");
    }
}

// The typed call ends with the same code, named, and a text that gives the
// code's meaning, the programmer's own report and the number.
TEST_P(NxpFailure, TheTypedCallEndsWithTheSameCodeAndItsReason)
{
    const FailCase& f = GetParam();
    int seen = 0;
    model.intercept = [&](FakeLine& l, const std::string& text) {
        if (text.substr(0, text.find_first_of("\r\n")) != f.command || ++seen != f.occurrence)
            return false;
        l.deliver(f.reply);
        return true;
    };
    typed = true;
    EXPECT_EQ(run(RandomImage(5000), f.options), f.result);
    EXPECT_EQ(typedResult.code, IspCodeOf(f.result));
    EXPECT_FALSE(typedResult.succeeded());
    const std::string& t = typedResult.text;
    EXPECT_EQ(t.rfind(IspResultText(f.result), 0), 0u) << t;
    const std::string firstReport = std::string(f.message).substr(0, std::string(f.message).find('\n'));
    if (strcasecmp(firstReport.c_str(), IspResultText(f.result).c_str()) != 0) {
        EXPECT_NE(t.find(firstReport), std::string::npos) << t;
    }
    const std::string number = " (result " + std::to_string(f.result) + ")";
    EXPECT_EQ(t.substr(t.size() - std::min(t.size(), number.size())), number) << t;
}

INSTANTIATE_TEST_SUITE_P(Steps, NxpFailure, testing::ValuesIn(std::vector<FailCase> {
    {"Synchronized", "Synchronized", 1, "Synchronized\r\nNO\r\n", 4098, "No answer on 'Synchronized'\n"},
    {"Crystal", "12000", 1, "12000\r\n", 4099, "No answer on Oscillator-Command\n"},
    {"Unlock", "U 23130", 1, "U 23130\r\n16\r\n", 0x1110,
     "Unlock-Command:\nINVALID_CODE: Unlock code is invalid.\n"},
    {"BootCodeVersion", "K", 1, "", 4100, "no answer on Read Boot Code Version\n"},
    {"PartId", "J", 1, "j\r\n", 4101, "no answer on Read Part Id\n"},
    {"WipePrepare", "P 0 27", 1, "P 0 27\r\n11\r\n", 0x120B,
     "Wrong answer on Prepare-Command\nBUSY: Flash programming hardware interface is busy.\n"},
    {"WipeErase", "E 0 27", 1, "E 0 27\r\n9\r\n", 0x1309, "Wrong answer on Erase-Command\n"},
    {"SectorPrepare", "P 1 1", 1, "P 1 1\r\n7\r\n", 0x1207,
     "Wrong answer on Prepare-Command (1) (Sector 1)\n", {"-verify"}},
    {"SectorErase", "E 1 1", 1, "E 1 1\r\n8\r\n", 0x1308, "Wrong answer on Erase-Command (Sector 1)\n",
     {"-verify"}},
    {"WriteToRam", "W 1073742336 1080", 1, "W 1073742336 1080\r\n4\r\n", 0x1404,
     "Wrong answer on Write-Command\n"},
    {"PrepareBeforeCopy", "P 1 1", 2, "P 1 1\r\n9\r\n", 0x1509,
     "Wrong answer on Prepare-Command (2) (Sector 1)\n"},
    {"Copy", "C 4096 1073742336 1024", 1, "C 4096 1073742336 1024\r\n3\r\n", 0x1603,
     "Wrong answer on Copy-Command\n"},
    {"Compare", "M 4096 1073742336 1024", 1, "M 4096 1073742336 1024\r\n10\r\n", 0x160A,
     "Wrong answer on Compare-Command: compare failed at 0x00001000\nCOMPARE_ERROR: Source and destination data not equal.\n"},
    {"UnreadableAnswer", "C 4096 1073742336 1024", 1, "C 4096 1073742336 1024\r\nbusy\r\n", 0x16FF,
     "Wrong answer on Copy-Command\nErrorString: busy\r\n"},
}), [](const auto& info) { return std::string(info.param.name); });

TEST_F(NxpDownload, ImageLargerThanTheChip)
{
    model.partId = 0x0004FF11; // LPC2103: 8 sectors of 4096 bytes
    EXPECT_EQ(run(RandomImage(33000)), 4105);
    EXPECT_NE(reports.find("Program too large; running out of Flash sectors.\n"), std::string::npos);
    EXPECT_EQ(finished, 0);
}

// An image the chip cannot hold is refused before anything is erased or
// written: the old firmware stays whole.
struct TooLargeCase {
    const char* name;
    uint32_t partId;
    size_t size;
    std::vector<const char*> options;
};

void PrintTo(const TooLargeCase& c, std::ostream* os) { *os << c.name; }

class NxpTooLarge : public NxpDownload, public testing::WithParamInterface<TooLargeCase> {};

TEST_P(NxpTooLarge, NothingErasedOrWritten)
{
    const TooLargeCase& t = GetParam();
    model.partId = t.partId;
    EXPECT_EQ(run(RandomImage(t.size), t.options), 4105);
    EXPECT_NE(reports.find("nothing erased or written"), std::string::npos) << reports;
    EXPECT_NE(reports.find("Program too large; running out of Flash sectors.\n"), std::string::npos);
    EXPECT_TRUE(starting('P').empty());
    EXPECT_TRUE(starting('E').empty());
    EXPECT_TRUE(starting('W').empty());
    EXPECT_TRUE(positions.empty());
}

INSTANTIATE_TEST_SUITE_P(Chips, NxpTooLarge, testing::ValuesIn(std::vector<TooLargeCase> {
    {"Lpc2103Wipe", 0x0004FF11, 33000, {"-wipe", "-verify"}},
    {"Lpc2468Wipe", 0x1600FF35, 516100, {"-wipe", "-verify"}},
    {"Lpc2468SectorBySector", 0x1600FF35, 516100, {"-verify"}},
    {"Lpc2468OneWordTooMany", 0x1600FF35, 504 * 1024 + 4, {"-wipe"}},
}), [](const auto& info) { return std::string(info.param.name); });

TEST_F(NxpDownload, ImageFillingTheChipExactlyFits)
{
    ASSERT_EQ(run(RandomImage(504 * 1024)), 0) << reports;
    expectFlashHoldsImage();
}

// A target that answers "Bootloader" to every probe is restarted a few
// times, then the synchronisation gives up.
TEST_F(NxpDownload, OwnBootLoaderForeverEndsWithoutSynchronisation)
{
    int watchdogs = 0;
    model.intercept = [&](FakeLine& l, const std::string& text) {
        if (text == "?")
            l.deliver("Bootloader\r\n");
        else if (text.rfind("T ", 0) == 0) {
            ++watchdogs;
            l.deliver("OK\r\n");
        }
        return true;
    };
    EXPECT_EQ(run(RandomImage(5000)), 4097);
    EXPECT_EQ(watchdogs, NxpOwnLoaderRestarts);
    EXPECT_NE(reports.find("answered again after 3 restarts\n"), std::string::npos) << reports;
    EXPECT_NE(reports.find(" no answer on '?'\n"), std::string::npos);
}

// A target that stops answering while it is written ends the run after
// about 15 s of silence, not after every line's and checksum's time-out.
TEST_F(NxpDownload, SilentTargetEndsTheRun)
{
    model.intercept = [&](FakeLine&, const std::string&) { return positions.size() >= 2; };
    EXPECT_EQ(run(RandomImage(20000)), NxpTargetSilent);
    EXPECT_NE(reports.find("The target stopped answering: nothing received for 15 seconds\n"), std::string::npos)
        << reports;
    EXPECT_LE(line.emptyReads, int(NxpSilenceLimit) + 5000); // one block's waits would be 20 times 5000
    EXPECT_EQ(line.closed, 1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(IspResultText(NxpTargetSilent), "the target stopped answering");
}

// A port that goes away ends the run at once with a message that says so.
TEST_F(NxpDownload, LostPortEndsTheRunAtOnce)
{
    host.progress = [this](uint32_t position, const IspContext&) {
        positions.push_back(position);
        if (positions.size() == 3)
            line.lost = true;
    };
    try {
        run(RandomImage(20000));
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Unexpected exception.");
        EXPECT_NE(e.detail().find("the port fake was lost (Input/output error)"), std::string::npos) << e.detail();
    }
    EXPECT_NE(reports.find("Lost the port fake\n"), std::string::npos);
    EXPECT_EQ(line.emptyReads, 0);
    EXPECT_EQ(line.closed, 1);
}

TEST_F(NxpDownload, RamImageIsNotCalledVerified)
{
    ASSERT_EQ(run(RandomImage(2048), {"-verify"}, 0x40000000), 0);
    EXPECT_TRUE(starting('M').empty());
    EXPECT_NE(reports.find("Download Finished... taking"), std::string::npos) << reports;
    EXPECT_EQ(reports.find("Verified"), std::string::npos);
}

// A target with a boot loader of its own answers "Bootloader": it gets a
// watchdog time, is sent into the ISP, and is synchronised again.
TEST_F(NxpDownload, OwnBootLoaderGetsWatchdogTimeAndNoGo)
{
    bool entered = false;
    std::string watchdog;
    model.intercept = [&](FakeLine& l, const std::string& text) {
        if (entered)
            return false;
        if (text == "?")
            l.deliver("Bootloader\r\n");
        else if (text.rfind("T ", 0) == 0) {
            watchdog = text;
            l.deliver("OK\r\n");
        } else if (text == "G 10356\r\n")
            entered = true;
        return true;
    };
    std::vector<int> attempts;
    host.syncAttempt = [&](int attempt) {
        attempts.push_back(attempt);
        return 1;
    };
    ASSERT_EQ(run(RandomImage(5000)), 0);
    // t = 8500, seconds = 85005 / 115200 + 10 = 10, ticks = 12000015 / 16 * 10
    EXPECT_EQ(watchdog, "T 7500000\r\n");
    EXPECT_NE(reports.find("Entering ISP; re-synchronizing (watchdog = 10 seconds)\n"), std::string::npos);
    EXPECT_NE(reports.find("Wait for restart, in "), std::string::npos);
    EXPECT_EQ(attempts, (std::vector<int> {0, 1, -1}));
    EXPECT_TRUE(starting('G').empty()); // no go: the watchdog restarts the target
    expectFlashHoldsImage();
}

TEST_F(NxpDownload, WatchdogTimeNotAcknowledged)
{
    model.intercept = [](FakeLine& l, const std::string& text) {
        if (text == "?")
            l.deliver("Bootloader\r\n");
        return true;
    };
    EXPECT_EQ(run(RandomImage(5000)), 4096);
    EXPECT_NE(reports.find("No answer on 'watchdog timer set'\n"), std::string::npos);
}

// Writing line by line and pipelined, against the same boot loader: both
// leave the image in flash and recover a refused block checksum by sending
// the block again; a changed echo (the chip took the line intact) is not
// examined line by line, but ends a pipelined run, which cannot tell where
// its stream went wrong.
struct WriteCase {
    const char* name;
    bool pipeline;
    int refuseChecksums;
    int corruptEchoOfLine; // 1-based data line whose echo comes back changed; 0 none
    int result;
    const char* report;    // part of the reports; empty: none expected
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class NxpWriteModes : public NxpDownload, public testing::WithParamInterface<WriteCase> {};

TEST_P(NxpWriteModes, Programs)
{
    const WriteCase& w = GetParam();
    model.refuseChecksums = w.refuseChecksums;
    int dataLines = 0;
    line.onWrite = [&](FakeLine& l, const std::string& text) {
        const size_t before = l.incoming.size();
        model.onWrite(l, text);
        if (text.size() == 63 && text[0] == 'M' && ++dataLines == w.corruptEchoOfLine)
            l.incoming[before + 30] ^= 0x01;
    };
    std::vector<const char*> options = {"-wipe", "-verify"};
    if (w.pipeline)
        options.push_back("-PipeLine"); // any letter case, like every option
    ASSERT_EQ(run(RandomImage(9000), options), w.result) << reports;
    if (*w.report) {
        EXPECT_NE(reports.find(w.report), std::string::npos) << reports;
    }
    if (w.result != 0)
        return;
    expectFlashHoldsImage();
    EXPECT_EQ(model.commands.back(), "G 0 A");
    // Pipelined, a block's 20 lines and its checksum go out before any echo
    // is read; line by line, every write waits for its answer.
    size_t longestRun = 0;
    for (size_t i = 0, run = 0; i < line.events.size(); ++i) {
        run = line.events[i] == 'w' ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
    }
    EXPECT_EQ(longestRun, w.pipeline ? 21u : 1u);
    if (w.refuseChecksums > 0) {
        auto sums = starting('#');
        ASSERT_GE(sums.size(), 2u);
        EXPECT_EQ(sums[0], sums[1]); // the same block again
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, NxpWriteModes, testing::ValuesIn(std::vector<WriteCase> {
    {"LineByLine", false, 0, 0, 0, ""},
    {"Pipelined", true, 0, 0, 0, ""},
    {"LineByLineResend", false, 1, 0, 0, ""},
    {"PipelinedResend", true, 1, 0, 0, ""},
    {"LineByLineEchoNotExamined", false, 0, 3, 0, ""},
    {"PipelinedEchoDiffers", true, 0, 3, NxpEchoMismatch,
     "Echo of data line 3 of the block differs from what was sent: character 31 sent as 0x"},
    {"PipelinedEchoInALaterBlock", true, 0, 45, NxpEchoMismatch, "Echo of data line 5 of the block differs"},
}), [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Half duplex reads every echo while it writes: pipelining is not possible
// there, and the run says so and writes line by line.
TEST_F(NxpDownload, PipelineOnHalfDuplexWritesLineByLine)
{
    line.echo = true;
    model.halfDuplex = true;
    ASSERT_EQ(run(RandomImage(2000), {"-wipe", "-halfduplex", "-pipeline"}), 0) << reports;
    expectFlashHoldsImage();
    EXPECT_NE(reports.find("Pipelined writes need a full-duplex line; writing line by line.\n"), std::string::npos);
}

// Half duplex: the line echoes every byte, commands end with a bare line
// feed, and the lone "?" leaves its echo in front of the answer.
TEST_F(NxpDownload, HalfDuplexDownload)
{
    line.echo = true;
    model.halfDuplex = true;
    ASSERT_EQ(run(RandomImage(9000), {"-wipe", "-verify", "-halfduplex"}), 0) << reports;
    expectFlashHoldsImage();
    EXPECT_NE(line.written.find("U 23130\n"), std::string::npos);
    EXPECT_EQ(line.written.find("U 23130\r\n"), std::string::npos);
    EXPECT_EQ(model.commands.back(), "G 0 A");
}

// Runs on two threads at once, as the window's worker and a test may do:
// each keeps its own host, expected part, port, line buffers and abort flag.
TEST(NxpRuns, TwoRunsAtOnceShareNothing)
{
    TempDir dir;
    struct Run {
        FakeLine line;
        NxpModel model;
        IspHost host;
        std::atomic<int> abortRequest {0};
        std::string reports, path;
        std::vector<uint8_t> image;
        int groups = 0, result = -99;
    };
    Run runs[2];
    runs[1].model.partId = 0x0002FF25; // LPC2138
    for (int i = 0; i < 2; ++i) {
        Run& r = runs[i];
        r.model.attach(r.line);
        UseFakePort(r.host, r.line);
        r.host.report = [&r](int, const std::string& text) { r.reports += text; };
        // The second run is aborted; the first must not notice.
        r.host.progress = [&r, i](uint32_t, const IspContext&) {
            if (++r.groups == 3 && i == 1)
                r.abortRequest = 1;
        };
        r.image = RandomImage(30000, unsigned(10 + i));
        r.path = dir.file("image" + std::to_string(i) + ".hex", IntelHex(r.image, 0, 16, true));
    }
    auto program = [](Run& r, int expectedPart) {
        std::vector<const char*> argv = {"isp", "-wipe", "-verify", r.path.c_str(), "fake", "115200", "12000"};
        r.result = IspMain(int(argv.size()), argv.data(), r.host, expectedPart, r.abortRequest);
    };
    std::thread first(program, std::ref(runs[0]), 2468);
    std::thread second(program, std::ref(runs[1]), 2138);
    first.join();
    second.join();
    EXPECT_EQ(runs[0].result, 0);
    EXPECT_EQ(runs[1].result, NxpAborted);
    EXPECT_EQ(runs[1].abortRequest, 0);
    EXPECT_NE(runs[0].reports.find("LPC2468"), std::string::npos);
    EXPECT_EQ(runs[0].reports.find("LPC2138"), std::string::npos);
    EXPECT_NE(runs[1].reports.find("LPC2138"), std::string::npos);
    std::vector<uint8_t> expected = runs[0].image;
    expected.resize(runs[0].model.flash.size(), 0xFF);
    NxpPatchVectorChecksum(expected.data());
    EXPECT_TRUE(expected == runs[0].model.flash);
}

TEST(NxpPieces, UuLineAndVectorChecksum)
{
    uint8_t bytes[45] = {'C', 'a', 't'};
    char line[128];
    uint32_t sum = 0;
    NxpEncodeLine(bytes, line, sum);
    EXPECT_EQ(std::string(line), "M0V%T" + std::string(56, '`') + "\r\n");
    EXPECT_EQ(sum, uint32_t('C' + 'a' + 't'));

    std::vector<uint8_t> image = RandomImage(64, 7);
    uint32_t value = NxpPatchVectorChecksum(image.data());
    EXPECT_EQ(VectorSum(image.data()), 0u);
    EXPECT_EQ(image[0x14], uint8_t(value));
}

TEST(NxpPieces, ErrorNumber)
{
    IspContext context;
    ReportLog log;
    log.attach(context);
    EXPECT_EQ(IspErrorNumber(context, "P 0 0\r\n9\r\n"), 9);
    EXPECT_EQ(log.errors, "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\nCommand to prepare sector for write operation was not executed.\n");
    EXPECT_EQ(IspErrorNumber(context, "P 0 0\r\nbusy\r\n"), 255);
    EXPECT_EQ(IspErrorNumber(context, "nothing"), 255);
    log.errors.clear();
    EXPECT_EQ(IspErrorNumber(context, "x\n42\r\n"), 42);
    EXPECT_EQ(log.errors, "unknown error 42\n");
}

TEST(NxpPieces, ChipTable)
{
    EXPECT_EQ(LpcChipTable[39].partNumber, 2468u);
    EXPECT_EQ(LpcChipTable[39].partId, 0x1600FF35u);
    EXPECT_EQ(LpcChipTable[14].partNumber, 2138u);
    EXPECT_EQ(LpcChipTable[14].sectorCount, 27u);
    uint32_t total = 0;
    for (uint32_t i = 0; i < 28; ++i)
        total += LpcChipTable[39].sectorSizes[i];
    EXPECT_EQ(total, 504u * 1024u); // the boot block is not usable
}

} // namespace
