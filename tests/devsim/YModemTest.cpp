// The firmware's YModem receiver against lrzsz's sender ("sb"), a real
// independent implementation, over the simulator's pty.
#include "PtyClient.h"
#include "Simulator.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace devsim;
using namespace devsim_test;
namespace fs = std::filesystem;

namespace {

class YModem : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("devsim-ym-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path makeFile(const std::string &name, size_t size, uint8_t seed)
    {
        std::string data(size, '\0');
        uint32_t x = seed;
        for (auto &c : data) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 16);
        }
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }

    static std::string contents(const fs::path &p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs lrzsz's YModem sender on the pty; returns its exit status.
    static int runSender(const std::string &pty, const std::vector<std::string> &args)
    {
        std::vector<char *> argv;
        std::vector<std::string> all = {"sb"};
        all.insert(all.end(), args.begin(), args.end());
        for (auto &a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(pty.c_str(), O_RDWR | O_NOCTTY);
            const int null = ::open("/dev/null", O_WRONLY);
            if (fd < 0)
                _exit(126);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(null, 2);
            execvp("sb", argv.data());
            _exit(127);
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(45);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static Options quick()
    {
        Options o;
        o.bootDelayMs = 50;
        return o;
    }

    fs::path dir_;
};

} // namespace

// Plain receive: 128-byte and 1024-byte blocks, sizes that are no multiple
// of a block, the file stored under its name and size, into a folder.
TEST_F(YModem, ReceivesFromSbInBothBlockSizes)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());

    const auto small = makeFile("notes.txt", 3001, 1);
    c.send("SYST:FILE:RCV\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    EXPECT_EQ(runSender(sim.slavePath(), {small.string()}), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 10000));

    const auto big = makeFile("ls_gui.bin", 70000, 2);
    c.send("SYST:FILE:RCV GUI\\\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    EXPECT_EQ(runSender(sim.slavePath(), {"-k", big.string()}), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 10000));

    const auto files = sim.receivedFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, "notes.txt");
    EXPECT_EQ(files[0].size, 3001);
    EXPECT_EQ(files[1].path, "GUI/ls_gui.bin");
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "notes.txt"), contents(small));
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "GUI" / "ls_gui.bin"), contents(big));

    c.drain(300); // leftovers of the transfer
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
}

// A batch of two files ends with the empty header block.
TEST_F(YModem, BatchOfTwo)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    const auto a = makeFile("a.dat", 1, 3);
    const auto b = makeFile("b.dat", 2048, 4);
    c.send("SYST:FILE:RCV\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    EXPECT_EQ(runSender(sim.slavePath(), {"-k", a.string(), b.string()}), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 10000));
    ASSERT_EQ(sim.receivedFiles().size(), 2u);
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "a.dat"), contents(a));
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "b.dat"), contents(b));
}

// A lost block and a corrupted block are asked for again; the file arrives whole.
TEST_F(YModem, LostAndCorruptedBlocksAreRepeated)
{
    Options o = quick();
    o.faults.ymodemCorruptBlock = 1;
    o.faults.ymodemDropBlock = 3;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    const auto f = makeFile("x.bin", 5000, 5);
    c.send("SYST:FILE:RCV\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    EXPECT_EQ(runSender(sim.slavePath(), {"-k", f.string()}), 0);
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 10000));
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "x.bin"), contents(f));
}

// An archive for the device: received, unpacked, reported as counts, "unz"
// and "del"; the archive itself is gone afterwards.
TEST_F(YModem, UnpackReportSequence)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    makeFile("one.txt", 100, 6);
    makeFile("two.txt", 5000, 7);
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && zip -q -j ls_gui_509.zip one.txt two.txt").c_str()), 0);

    c.send("SYST:FILE:UNZ GUI\\\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    EXPECT_EQ(runSender(sim.slavePath(), {"-k", (dir_ / "ls_gui_509.zip").string()}), 0);
    const std::string report = c.readUntil("del\r\n", 10000);
    ASSERT_GE(report.size(), 16u);
    EXPECT_EQ(report.substr(report.size() - 16), "1\r\n2\r\nunz\r\ndel\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    const fs::path gui = fs::path(sim.storageFolder()) / "GUI";
    EXPECT_EQ(contents(gui / "two.txt"), contents(dir_ / "two.txt"));
    EXPECT_FALSE(fs::exists(gui / "ls_gui_509.zip"));
}

// The unpack error fault, and an archive that would write outside the
// device's folder, both end in an error line instead of counts.
TEST_F(YModem, UnpackErrors)
{
    makeFile("one.txt", 100, 6);
    ASSERT_EQ(std::system(("cd " + dir_.string() + " && zip -q -j good.zip one.txt").c_str()), 0);
    ASSERT_EQ(std::system(("cd " + dir_.string() +
                           " && /usr/bin/python3 -c \"import zipfile; z=zipfile.ZipFile('evil.zip','w');"
                           " z.writestr('ok.txt','a'); z.writestr('../evil.txt','b'); z.close()\"")
                              .c_str()),
              0);
    struct Case {
        const char *archive;
        std::string fault;
        std::string expected;
    };
    for (const Case &k : {Case{"good.zip", "Unpack failed", "Unpack failed\r\n"},
                          Case{"evil.zip", "", "Error: unsafe member name ../evil.txt\r\n"}}) {
        Options o = quick();
        o.faults.unzipErrorLine = k.fault;
        Simulator sim(o);
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
        PtyClient c(sim.slavePath());
        c.send("SYST:FILE:UNZ\r\n");
        ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
        EXPECT_EQ(runSender(sim.slavePath(), {(dir_ / k.archive).string()}), 0);
        const std::string report = c.readUntil(k.expected, 10000);
        EXPECT_NE(report.find(k.expected), std::string::npos) << report;
        EXPECT_EQ(report.find("unz"), std::string::npos);
        ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
        EXPECT_FALSE(fs::exists(fs::path(sim.storageFolder()).parent_path() / "evil.txt"));
        EXPECT_FALSE(fs::exists(fs::path(sim.storageFolder()) / "ok.txt"));
    }
}

namespace {

// A YModem packet built by hand (CRC-16/XMODEM written here, not taken
// from the receiver).
std::string ymodemPacket(uint8_t num, std::string data)
{
    data.resize(data.size() <= 128 ? 128 : 1024, data.size() <= 128 && num == 0 ? '\0' : '\x1A');
    uint16_t crc = 0;
    for (unsigned char ch : data) {
        crc ^= uint16_t(ch << 8);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    std::string p;
    p += data.size() == 128 ? '\x01' : '\x02';
    p += char(num);
    p += char(~num);
    return p + data + char(crc >> 8) + char(crc & 0xFF);
}

} // namespace

// Lost acknowledgements: a repeated header is acknowledged and asked for
// again with 'C', a repeated EOT after the file is acknowledged again; the
// first EOT of a file is answered NAK, the second ACK; an empty header ends
// the batch.
TEST_F(YModem, RepeatedHeaderAndEot)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    c.send("SYST:FILE:RCV\r\n");
    EXPECT_EQ(c.readBytes(1), "C");
    const std::string header = ymodemPacket(0, std::string("r.txt\0" "5 0 100644", 16));
    c.send(header);
    EXPECT_EQ(c.readBytes(2), "\x06" "C");
    c.send(header);
    EXPECT_EQ(c.readBytes(2), "\x06" "C");
    c.send(ymodemPacket(1, "hello"));
    EXPECT_EQ(c.readBytes(1), "\x06");
    c.send("\x04");
    EXPECT_EQ(c.readBytes(1), "\x15");
    c.send("\x04");
    EXPECT_EQ(c.readBytes(2), "\x06" "C");
    c.send("\x04");
    EXPECT_EQ(c.readBytes(1), "\x06");
    c.send(ymodemPacket(0, ""));
    EXPECT_EQ(c.readBytes(1), "\x06");
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(contents(fs::path(sim.storageFolder()) / "r.txt"), "hello");
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
}

// A sender that cancels: the receive ends, and what the sender still had on
// its way is not taken for commands; the firmware answers again once the
// line is quiet.
TEST_F(YModem, CancelledBySenderThenFirmwareAgain)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    c.send("SYST:FILE:RCV\r\n");
    EXPECT_EQ(c.readBytes(1), "C");
    c.send(ymodemPacket(0, std::string("x.bin\0" "2000", 10)));
    EXPECT_EQ(c.readBytes(2), "\x06" "C");
    c.send(std::string(10, '\x18') + std::string(10, '\x08') + "tail of a block\r\nmore\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    EXPECT_EQ(c.drain(800), "");
    EXPECT_EQ(c.ask("*IDN?\r\n", 1), "LS 7330\r\n");
    EXPECT_TRUE(sim.receivedFiles().empty());
}

// The port vanishes in the middle of a transfer: the sender fails.
TEST_F(YModem, PortVanishesMidTransfer)
{
    Simulator sim(quick());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(sim.waitForMode(Mode::Firmware, 5000));
    PtyClient c(sim.slavePath());
    const auto f = makeFile("big.bin", 20000, 8);
    c.send("SYST:FILE:RCV\r\n");
    ASSERT_TRUE(sim.waitForMode(Mode::Receiving, 5000));
    Faults faults;
    faults.vanishAfterBytes = 5000;
    sim.setFaults(faults);
    EXPECT_NE(runSender(sim.slavePath(), {"-k", f.string()}), 0);
    EXPECT_EQ(sim.mode(), Mode::Vanished);
    EXPECT_TRUE(sim.receivedFiles().empty());
}
