// ADuC download, the terminal and the run driver over an in-memory port.

#include "FakePort.h"
#include "IspTestUtil.h"

#include "isp/AducDownload.h"
#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspProgrammer.h"
#include "isp/IspSerial.h"
#include "isp/IspTerm.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace isptest;

namespace {

// Checks the exact bytes the ADuC download writes and how the terminal and IspMain treat keys,
// files and the port. A FakeLine stands for the device: the code under test writes to it through a
// FakePort, and the onWrite handler queues the answer before that write returns, so no thread or
// delay is involved. Both fixtures install the fake port before anything opens one. The download
// tests then call the Aduc functions on an open context, while the terminal tests mostly go
// through IspMain with a full argument list.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// An ADuC loader that answers the backspace and acknowledges packets, or
// refuses the first few.
struct AducPeer {
    // Holds one entry per write other than the lone backspace, so a resent packet counts again and
    // a packet split over two writes would show as two.
    std::vector<std::string> packets;
    int refuse = 0;
    void attach(FakeLine& line)
    {
        line.onWrite = [this](FakeLine& l, const std::string& text) {
            if (text == "\x08") {
                // The identification is 24 bytes long: 17 characters of text and 7 spaces of
                // padding.
                l.deliver("ADuC7026  62  I31" + std::string(7, ' '));
                return;
            }
            packets.push_back(text);
            if (refuse > 0) {
                --refuse;
                l.deliver("\x07");
            } else {
                l.deliver("\x06");
            }
        };
    }
};

class Aduc : public testing::Test {
protected:
    void SetUp() override
    {
        peer.attach(line);
        UseFakePort(context, line);
        log.attach(context);
        context.portName = "fake";
        context.baudRate = "115200";
        IspOpenPort(context);
    }
    void TearDown() override { IspClosePort(context); }
    FakeLine line;
    AducPeer peer;
    IspContext context;
    ReportLog log;
};

TEST_F(Aduc, ErasePacket)
{
    AducErase(context);
    ASSERT_EQ(peer.packets.size(), 1u);
    // Built from numbers because a string literal would end at the first zero byte. The length
    // 0x06 counts command, four address bytes and one data byte, and 0x06 + 0x45 + 0xB5 = 0x100,
    // whose low byte is 0.
    EXPECT_EQ(peer.packets[0], Bytes({0x07, 0x0E, 0x06, 0x45, 0, 0, 0, 0, 0, 0xB5}));
}

TEST_F(Aduc, WriteSplitsIntoPacketsOf250)
{
    std::vector<uint8_t> data(600, 0x11);
    AducWrite(context, data.data(), 0, 600);
    ASSERT_EQ(peer.packets.size(), 3u);
    const size_t sizes[] = {250, 250, 100};
    const uint32_t addresses[] = {0, 250, 500};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = peer.packets[size_t(i)];
        // The 9 extra bytes are two lead bytes, the length, the command, four address bytes and
        // the checksum.
        ASSERT_EQ(p.size(), sizes[i] + 9);
        EXPECT_EQ(uint8_t(p[2]), sizes[i] + 5);
        EXPECT_EQ(p[3], 'W');
        uint32_t a = uint32_t(uint8_t(p[4])) << 24 | uint32_t(uint8_t(p[5])) << 16 | uint32_t(uint8_t(p[6])) << 8 | uint8_t(p[7]);
        EXPECT_EQ(a, addresses[i]);
        // The sum starts at the length byte, leaving out the two lead bytes, and includes the
        // checksum, which brings the total to 0 modulo 256.
        uint8_t sum = 0;
        for (size_t k = 2; k < p.size(); ++k)
            sum = uint8_t(sum + uint8_t(p[k]));
        EXPECT_EQ(sum, 0);
    }
    EXPECT_EQ(log.shown, "Writing 600 bytes ...");
}

TEST_F(Aduc, RefusedTwiceThenAcknowledged)
{
    peer.refuse = 2;
    AducErase(context);
    EXPECT_EQ(peer.packets.size(), 3u);
    EXPECT_EQ(log.shown, "Erasing .. **Erased\n");
}

TEST_F(Aduc, RefusedThreeTimesIsFatal)
{
    // One refusal more than the test above: the third one ends the attempts.
    peer.refuse = 3;
    EXPECT_THROW(AducErase(context), IspError);
}

TEST_F(Aduc, SyncAtFirstAttemptAndRemappedImage)
{
    // The image is addressed from 0, so data linked at 0x80000 needs a buffer of 0x80004 bytes to
    // hold just 4 bytes of program.
    context.image.assign(0x80004, 0);
    context.image[0x80000] = 0xAB;
    context.imageLength = 0x80004;
    EXPECT_EQ(AducProgram(context), 0);
    ASSERT_EQ(peer.packets.size(), 2u); // erase, then the last 4 bytes
    EXPECT_EQ(peer.packets[1], Bytes({0x07, 0x0E, 0x09, 'W', 0, 0, 0, 0, 0xAB, 0, 0, 0, 0xF5}));
    EXPECT_NE(log.all.find("Note:  Flash remapped 0x80000 to 0.\n"), std::string::npos);
}

TEST_F(Aduc, NoAnswerToSyncIsFatal)
{
    line.onWrite = nullptr;
    EXPECT_THROW(AducSync(context), IspError);
    // Counted in line.written, which records a write even when no handler answers it.
    EXPECT_EQ(std::count(line.written.begin(), line.written.end(), '\x08'), 5);
}

TEST(AducPacket, ArgumentErrors)
{
    IspContext context;
    uint8_t packet[AducPacketSize];
    uint8_t data[1] = {0};
    // 251 data bytes would need a length of 256, one more than a byte holds.
    EXPECT_THROW(FormPacket(context, 'W', 251, 0, data, packet), IspError);
    EXPECT_THROW(FormPacket(context, 'W', -1, 0, data, packet), IspError);
    EXPECT_THROW(FormPacket(context, 'W', 1, 0, nullptr, packet), IspError);
    EXPECT_THROW(FormPacket(context, 'W', 1, 0, data, nullptr), IspError);
    // The result points just past the data consumed, where a following packet would start.
    EXPECT_EQ(FormPacket(context, 'W', 1, 0, data, packet), data + 1);
}

// The terminal and the run driver.
class Terminal : public testing::Test {
protected:
    void SetUp() override
    {
        old = std::filesystem::current_path();
        // The log file is created under a relative name, so each test runs inside its own
        // directory.
        std::filesystem::current_path(dir.path());
        UseFakePort(host, line);
        host.pollKey = [this] {
            // An empty queue reads as "no key" for good, so a script has to contain Escape (27) to
            // end the terminal.
            if (keys.empty())
                return -1;
            int k = keys.front();
            keys.pop_front();
            if (k == Arrives) {
                line.deliver("hello\r\n");
                return -1;
            }
            return k;
        };
    }
    void TearDown() override { std::filesystem::current_path(old); }
    int run(std::vector<const char*> options)
    {
        std::vector<const char*> argv = {"isp"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"missing.hex", "fake", "115200", "12000"});
        return IspMain(int(argv.size()), argv.data(), host);
    }
    TempDir dir;
    std::filesystem::path old;
    FakeLine line;
    IspHost host;
    std::deque<int> keys;
    // Negative, so it matches no character, and different from -1, which means no key.
    static constexpr int Arrives = -2; // in `keys`: the target sends "hello"
};

TEST_F(Terminal, TermOnlyLoadsNothingAndSendsKeysButEscape)
{
    keys = {Arrives, 'a', -1, 'b', -1, 27, 'c'};
    EXPECT_EQ(run({"-termonly", "-logfile"}), 0);
    EXPECT_EQ(line.written, "ab"); // no image, no download; Escape is not sent
    std::ifstream in(dir.path() / "ispterm.log", std::ios::binary);
    std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only received bytes are logged; the typed "ab" is absent.
    EXPECT_EQ(logged, "hello\r\n");
    EXPECT_EQ(line.closed, 1);
}

TEST_F(Terminal, WithoutTerminalOptionsNothingRuns)
{
    IspContext context;
    // Asks for a log, so the missing file shows that the terminal itself did not start.
    context.logFile = 1;
    IspTerminal(context);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ispterm.log"));
}

TEST_F(Terminal, ProgramRunFailingOnTheImageClosesNothingItDidNotOpen)
{
    EXPECT_THROW(run({}), IspError); // "missing.hex"
    // FakePort counts in its destructor, so 0 means that no port was even created.
    EXPECT_EQ(line.closed, 0);
    EXPECT_TRUE(line.written.empty());
}

TEST_F(Terminal, AducDetectOnlySynchronisesAndErasesNothing)
{
    line.onWrite = [](FakeLine& l, const std::string& text) {
        if (text == "\x08")
            l.deliver("ADuC7026" + std::string(16, ' '));
        else
            l.deliver("\x06");
    };
    EXPECT_EQ(run({"-ADARM", "-detectonly"}), 0);
    // Every other write is acknowledged too, so an erase would succeed unnoticed but for this
    // exact comparison.
    EXPECT_EQ(line.written, "\x08"); // no erase packet
    EXPECT_EQ(line.closed, 1);
}

} // namespace
