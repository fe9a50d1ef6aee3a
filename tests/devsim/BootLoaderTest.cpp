// The LPC ISP boot loaders against a scripted host over a real pty.
#include "IspHost.h"
#include "Simulator.h"

#include <gtest/gtest.h>

using namespace devsim;
using namespace devsim_test;

namespace {

Options loaderOptions()
{
    Options o;
    o.startInBootLoader = true;
    o.bootDelayMs = 50;
    return o;
}

} // namespace

// One complete session, every byte checked: sync, unlock, identification,
// prepare, erase, write to RAM with a refused block checksum and its resend,
// copy, compare, go; then the new firmware answers.
TEST(BootLoader, FullSessionByteForByte)
{
    Options o = loaderOptions();
    o.faults.refuseChecksums = 1;
    o.newVersion = "4.01";
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    ASSERT_TRUE(c.ok());
    IspHost h(c);

    const auto image = testImage(1000);
    h.sync();
    h.exchange("U 23130\r\n", "U 23130\r\n0\r\n");
    h.exchange("K\r\n", "K\r\n0\r\n4\r\n3\r\n");
    h.exchange("J\r\n", "J\r\n0\r\n369164085\r\n"); // 0x1600FF35
    h.exchange("P 0 0\r\n", "P 0 0\r\n0\r\n");
    h.exchange("E 0 0\r\n", "E 0 0\r\n0\r\n");
    h.exchange("I 0 0\r\n", "I 0 0\r\n8\r\n0\r\n3852464152\r\n"); // the boot vectors show at 0
    h.exchange("I 1 1\r\n", "I 1 1\r\n0\r\n");

    // 1080 bytes = 24 lines: a block of 20 (refused once) and one of 4.
    std::vector<uint8_t> ram(1080, 0xFF);
    std::copy(image.begin(), image.end(), ram.begin());
    h.exchange("W 1073742336 1080\r\n", "W 1073742336 1080\r\n0\r\n");
    auto block = [&](size_t firstLine, size_t lines) {
        uint32_t sum = 0;
        for (size_t l = firstLine; l < firstLine + lines; ++l) {
            const std::string line = uuLine(&ram[l * 45], 45);
            h.exchange(line, line);
            for (size_t i = 0; i < 45; ++i)
                sum += ram[l * 45 + i];
        }
        return std::to_string(sum) + "\r\n";
    };
    std::string sum = block(0, 20);
    h.exchange(sum, sum + "RESEND\r\n");
    sum = block(0, 20);
    h.exchange(sum, sum + "OK\r\n");
    sum = block(20, 4);
    h.exchange(sum, sum + "OK\r\n");

    h.exchange("P 0 0\r\n", "P 0 0\r\n0\r\n");
    h.exchange("C 0 1073742336 1024\r\n", "C 0 1073742336 1024\r\n0\r\n");
    h.exchange("M 64 1073742400 960\r\n", "M 64 1073742400 960\r\n0\r\n");
    h.exchange("G 0 A\r\n", "G 0 A\r\n0\r\n");
    EXPECT_EQ(c.drain(100), "");

    const auto flash = sim.flash(Board::Digital);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_TRUE(std::all_of(flash.begin() + 1024, flash.begin() + 4096, [](uint8_t b) { return b == 0xFF; }));

    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "4.01\r\n");
}

// Wrong use answered with the protocol's result codes. Each case starts
// with a freshly synchronised LPC2468 loader.
struct Misuse {
    const char *setup; // commands before, ';'-separated, each must succeed
    const char *command;
    int code;
};

void PrintTo(const Misuse &m, std::ostream *os) { *os << '"' << m.setup << "\" then \"" << m.command << "\" -> " << m.code; }

class BootLoaderMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(BootLoaderMisuse, AnswersResultCode)
{
    const Misuse m = GetParam();
    Simulator sim(loaderOptions());
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    std::string setup = m.setup;
    size_t pos = 0;
    while (pos < setup.size()) {
        size_t end = setup.find(';', pos);
        if (end == std::string::npos)
            end = setup.size();
        ASSERT_EQ(h.command(setup.substr(pos, end - pos)), 0) << setup.substr(pos, end - pos);
        pos = end + 1;
    }
    EXPECT_EQ(h.command(m.command), m.code) << m.command;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BootLoaderMisuse,
    ::testing::Values(
        // Locked before the unlock.
        Misuse{"P 0 0", "E 0 0", 15}, Misuse{"P 0 0", "C 0 1073742336 256", 15}, Misuse{"", "G 0 A", 15},
        Misuse{"", "U 12345", 16}, Misuse{"", "U", 12},
        // Sectors must be prepared first; copy and erase lock them again.
        Misuse{"U 23130", "C 0 1073742336 256", 9}, Misuse{"U 23130", "E 0 0", 9},
        Misuse{"U 23130;P 1 1;E 1 1", "E 1 1", 9}, Misuse{"U 23130;P 0 0", "C 3840 1073742336 512", 9},
        Misuse{"U 23130;P 0 1", "C 3840 1073742336 512", 0}, Misuse{"U 23130;P 0 0", "C 0 1073742336 256", 0},
        // Copy boundaries, sizes and ranges.
        Misuse{"U 23130;P 0 0", "C 128 1073742336 256", 3}, Misuse{"U 23130;P 0 0", "C 0 1073742338 256", 2},
        Misuse{"U 23130;P 0 0", "C 0 1073742336 300", 6}, Misuse{"U 23130;P 0 0", "C 0 1073742336 8192", 6},
        Misuse{"U 23130;P 27 27", "C 516096 1073742336 4096", 5}, Misuse{"U 23130;P 0 0", "C 0 1024 256", 4},
        // Sector numbers: 28 sectors, the boot block is none of them.
        Misuse{"", "P 5 3", 7}, Misuse{"", "P 0 28", 7}, Misuse{"", "P 0 27", 0},
        // Write to RAM.
        Misuse{"", "W 1073741824 4", 14}, Misuse{"", "W 1073807360 4", 14}, Misuse{"", "W 1073742338 4", 13},
        Misuse{"", "W 1073742336 6", 6},
        // Compare, go, others.
        Misuse{"", "M 2 1073742336 4", 13}, Misuse{"", "M 64 1073742336 6", 6}, Misuse{"", "M 64 1073742400 8", 10},
        Misuse{"U 23130", "G 2 A", 13}, Misuse{"U 23130", "G 0 X", 12}, Misuse{"", "X 1", 1},
        Misuse{"", "B 12345 1", 17}, Misuse{"", "B 4800 1", 17}, Misuse{"", "B 9600 3", 18}, Misuse{"", "I 0 0", 8}),
    [](const auto &info) {
        std::string n = std::to_string(info.index) + "_";
        for (const char *p = info.param.command; *p; ++p)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n + "_gives_" + std::to_string(info.param.code);
    });

// Before synchronisation a text line is echoed or answered RESEND: what the
// tool takes for a device in programmable mode. '?' still synchronises.
TEST(BootLoader, ProgrammableModeAnswers)
{
    for (auto [answer, expected] : {std::pair{ForeignLineAnswer::Echo, "*IDN?\r\n"},
                                    std::pair{ForeignLineAnswer::Resend, "RESEND\r\n"}}) {
        Options o = loaderOptions();
        o.programmableAnswer = answer;
        Simulator sim(o);
        ASSERT_TRUE(sim.start());
        PtyClient c(sim.slavePath());
        EXPECT_EQ(c.ask("*IDN?\r\n", 1), expected);
        IspHost h(c);
        h.sync();
    }
}

// After a go the firmware runs only when the vector checksum is valid;
// otherwise the boot loader comes back. A whole image across sectors.
TEST(BootLoader, GoStartsFirmwareOnlyWithValidVectors)
{
    for (bool valid : {true, false}) {
        Options o = loaderOptions();
        o.newVersion = "3.99";
        Simulator sim(o);
        ASSERT_TRUE(sim.start());
        PtyClient c(sim.slavePath());
        IspHost h(c);
        h.sync();
        const auto image = testImage(valid ? 40000 : 9000, valid, 7); // into the first 32 KiB sector
        h.program(image, lpcChipInfo(LpcChip::Lpc2468).sectorSizes);
        const auto flash = sim.flash(Board::Digital);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
        EXPECT_EQ(h.command("G 0 A"), 0);
        if (valid) {
            ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
            EXPECT_EQ(c.ask("SYST:VERS?\r\n", 1), "3.99\r\n");
        } else {
            EXPECT_EQ(sim.mode(), Mode::DigitalLoader);
            h.sync();
        }
    }
}

// Copying into flash that was not erased programs only the cleared bits.
TEST(BootLoader, CopyWithoutEraseCorruptsAndCompareShowsIt)
{
    Simulator sim(loaderOptions());
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    std::vector<uint8_t> data(256, 0x5A);
    h.writeRam(kRamBuffer, data);
    ASSERT_EQ(h.command("U 23130"), 0);
    ASSERT_EQ(h.command("P 1 1"), 0);
    ASSERT_EQ(h.command("C 4096 1073742336 256"), 0);
    EXPECT_EQ(h.command("M 4096 1073742336 256"), 0);
    std::fill(data.begin(), data.end(), 0xA5);
    h.writeRam(kRamBuffer, data);
    ASSERT_EQ(h.command("P 1 1"), 0);
    ASSERT_EQ(h.command("C 4096 1073742336 256"), 0);
    EXPECT_EQ(h.command("M 4096 1073742336 256"), 10);
    EXPECT_EQ(sim.flash(Board::Digital)[4096], 0x5A & 0xA5);
}

// Read memory returns UU lines with a checksum per 20 lines.
TEST(BootLoader, ReadMemory)
{
    Simulator sim(loaderOptions());
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i * 31);
    h.writeRam(kRamBuffer, data);
    c.send("R 1073742336 1000\r\n");
    std::string expected = "R 1073742336 1000\r\n0\r\n";
    uint32_t sum = 0;
    for (size_t l = 0; l < 20; ++l) {
        expected += uuLine(&data[l * 45], 45);
        for (size_t i = 0; i < 45; ++i)
            sum += data[l * 45 + i];
    }
    expected += std::to_string(sum) + "\r\n";
    EXPECT_EQ(c.readBytes(expected.size()), expected);
    h.exchange("RESEND\r\n", "RESEND\r\n" + expected.substr(std::string("R 1073742336 1000\r\n0\r\n").size()));
    c.send("OK\r\n");
    std::string rest = "OK\r\n" + uuLine(&data[900], 45) + uuLine(&data[945], 45) + uuLine(&data[990], 10);
    sum = 0;
    for (size_t i = 900; i < 1000; ++i)
        sum += data[i];
    rest += std::to_string(sum) + "\r\n";
    EXPECT_EQ(c.readBytes(rest.size()), rest);
    h.exchange("OK\r\n", "OK\r\n");
    EXPECT_EQ(h.command("J"), 0);
}

// Echo off: answers without the echo.
TEST(BootLoader, EchoOff)
{
    Simulator sim(loaderOptions());
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    h.exchange("A 0\r\n", "A 0\r\n0\r\n");
    h.exchange("J\r\n", "0\r\n369164085\r\n");
    h.exchange("A 1\r\n", "0\r\n");
    h.exchange("J\r\n", "J\r\n0\r\n369164085\r\n");
}

// Refused compare fault.
TEST(BootLoader, RefuseCompareFault)
{
    Options o = loaderOptions();
    o.faults.refuseCompare = true;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    h.exchange("M 1073742336 1073742336 4\r\n", "M 1073742336 1073742336 4\r\n10\r\n0\r\n");
}

// Injected faults of a write: the echo of one data line is changed on its
// way back while the loader takes the line intact, and a correct block
// checksum is answered RESEND once. Both are counted from when they are set.
TEST(BootLoader, EchoNoiseAndInjectedResend)
{
    Options o = loaderOptions();
    o.faults.corruptEcho = 3;
    o.faults.resendBlock = 2;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    IspHost h(c);
    h.sync();
    h.exchange("U 23130\r\n", "U 23130\r\n0\r\n");

    // 1080 bytes = 24 lines: a block of 20 and one of 4.
    const auto ram = testImage(1080, false, 7);
    h.exchange("W 1073742336 1080\r\n", "W 1073742336 1080\r\n0\r\n");
    auto block = [&](size_t firstLine, size_t lines) {
        uint32_t sum = 0;
        for (size_t l = firstLine; l < firstLine + lines; ++l) {
            const std::string line = uuLine(&ram[l * 45], 45);
            std::string echo = line;
            if (l == 2)
                echo[30] = char(echo[30] ^ 0x01); // the 31st character of the third line
            h.exchange(line, echo);
            for (size_t i = 0; i < 45; ++i)
                sum += ram[l * 45 + i];
        }
        return std::to_string(sum) + "\r\n";
    };
    std::string sum = block(0, 20);
    h.exchange(sum, sum + "OK\r\n"); // the line arrived intact
    sum = block(20, 4);
    h.exchange(sum, sum + "RESEND\r\n"); // the second correct checksum
    sum = block(20, 4); // sent again: the fault was once only
    h.exchange(sum, sum + "OK\r\n");

    // What the loader took, copied to flash, is what was sent.
    h.exchange("P 1 1\r\n", "P 1 1\r\n0\r\n");
    h.exchange("E 1 1\r\n", "E 1 1\r\n0\r\n");
    h.exchange("P 1 1\r\n", "P 1 1\r\n0\r\n");
    h.exchange("C 4096 1073742336 1024\r\n", "C 4096 1073742336 1024\r\n0\r\n");
    const auto flash = sim.flash(Board::Digital);
    EXPECT_TRUE(std::equal(ram.begin(), ram.begin() + 1024, flash.begin() + 4096));
}
