// Full programming runs over a pseudo-terminal against the simulated
// instrument's boot loaders (qorbin_devsim), in process and through the
// qorbin-isp program.

#include "TestPaths.h"
#include "IspTestUtil.h"

#include "Simulator.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspProgrammer.h"
#include "isp/NxpDownload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <poll.h>
#include <pty.h>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using isptest::IntelHex;
using isptest::RandomImage;
using isptest::TempDir;

namespace {

std::vector<std::string> LoaderCommands(const devsim::Simulator& sim, const std::string& prefix, char letter)
{
    std::vector<std::string> out;
    for (const auto& line : sim.commandLog())
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size() && line[prefix.size()] == letter)
            out.push_back(line.substr(prefix.size()));
    return out;
}

// The go into RAM is not answered: wait until the device has taken it.
bool WaitForCommand(const devsim::Simulator& sim, const std::string& line)
{
    for (int i = 0; i < 500; ++i) {
        auto log = sim.commandLog();
        if (std::find(log.begin(), log.end(), line) != log.end())
            return true;
        usleep(10000);
    }
    return false;
}

class IspOnDevsim : public testing::Test {
protected:
    void SetUp() override
    {
        host.report = [this](int level, const std::string& text) {
            if (level <= 2)
                reports += text;
        };
        host.progress = [this](uint32_t, const IspContext&) {
            ++groups;
            if (abortAtGroup > 0 && groups == abortAtGroup)
                abortRequest = 1;
        };
        host.finished = [this](const IspContext&) { ++finished; };
        host.wrongDevice = [this] { ++wrongDevice; };
    }

    void start(devsim::Options options)
    {
        options.bootDelayMs = 50;
        sim = std::make_unique<devsim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
    }

    // Sends the digital firmware's analog boot command: the line then goes
    // to the LPC2138's boot loader.
    void enterAnalogLoader()
    {
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 10000));
        int fd = ::open(sim->slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        const char command[] = "kx:boot:wkst\r\n";
        ASSERT_EQ(::write(fd, command, sizeof command), ssize_t(sizeof command)); // with its NUL
        ::close(fd);
        ASSERT_TRUE(sim->waitForMode(devsim::Mode::AnalogLoader, 10000));
    }

    int run(const std::string& text, std::vector<const char*> options = {"-wipe", "-verify"},
            const char* name = "image.hex")
    {
        path = dir.file(name, text);
        std::vector<const char*> argv = {"isp"};
        argv.insert(argv.end(), options.begin(), options.end());
        port = sim->slavePath();
        argv.insert(argv.end(), {path.c_str(), port.c_str(), "115200", "12000"});
        return IspMain(int(argv.size()), argv.data(), host, expectedPart, abortRequest);
    }

    static std::vector<uint8_t> Patched(std::vector<uint8_t> image)
    {
        image.resize((image.size() + 3) & ~size_t(3), 0xFF);
        NxpPatchVectorChecksum(image.data());
        return image;
    }

    void expectFlash(devsim::Board board, const std::vector<uint8_t>& image)
    {
        std::vector<uint8_t> expected = Patched(image);
        std::vector<uint8_t> flash = sim->flash(board);
        ASSERT_GE(flash.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin()));
        // The last copy block reaches past the image: that part stays erased
        // (no stale RAM is copied into it).
        const size_t blockEnd = std::min(flash.size(), (expected.size() + 4095) & ~size_t(4095));
        EXPECT_TRUE(std::all_of(flash.begin() + long(expected.size()), flash.begin() + long(blockEnd),
                                [](uint8_t b) { return b == 0xFF; }));
        EXPECT_TRUE(sim->vectorsValid(board));
    }

    TempDir dir;
    IspHost host;
    int expectedPart = 0;
    std::atomic<int> abortRequest {0};
    std::unique_ptr<devsim::Simulator> sim;
    std::string path, port, reports;
    int groups = 0, abortAtGroup = 0, finished = 0, wrongDevice = 0;
};

TEST_F(IspOnDevsim, ProgramsAndVerifiesTheLpc2468)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    expectedPart = 2468;
    std::vector<uint8_t> image = RandomImage(70000 + 5, 1); // into the 32 KiB sectors
    ASSERT_EQ(run(IntelHex(image, 0)), 0) << reports;
    expectFlash(devsim::Board::Digital, image);
    auto copies = LoaderCommands(*sim, "isp2468: ", 'C');
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.front(), "C 4096 1073742336 4096");
    EXPECT_EQ(copies.back(), "C 0 1073742336 4096"); // sector 0 last
    EXPECT_TRUE(WaitForCommand(*sim, "isp2468: G 0 A"));
    EXPECT_EQ(finished, 1);
    // the new firmware runs
    EXPECT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 10000));
}

TEST_F(IspOnDevsim, ProgramsAndVerifiesTheLpc2138)
{
    start({});
    enterAnalogLoader();
    expectedPart = 2138;
    std::vector<uint8_t> image = RandomImage(20000, 2);
    ASSERT_EQ(run(IntelHex(image, 0)), 0) << reports;
    expectFlash(devsim::Board::Analog, image);
    auto copies = LoaderCommands(*sim, "isp2138: ", 'C');
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies.back(), "C 0 1073742336 4096");
    EXPECT_NE(reports.find("LPC2138, 512 kiB ROM / 32 kiB SRAM (0x2FF25)\n"), std::string::npos);
}

TEST_F(IspOnDevsim, ResendsABlockAfterARefusedChecksum)
{
    devsim::Options o;
    o.startInBootLoader = true;
    o.faults.refuseChecksums = 2;
    start(o);
    std::vector<uint8_t> image = RandomImage(12000, 3);
    ASSERT_EQ(run(IntelHex(image, 0), {"-verify"}), 0) << reports;
    expectFlash(devsim::Board::Digital, image);
}

// On a line paced at 115200 like a UART, line by line and pipelined: a
// correct block checksum in the middle of a write is answered RESEND and
// the block goes again; the flash read back holds the image either way.
// Bytes on their way are taken in a few reads, not one read per byte.
TEST_F(IspOnDevsim, LineByLineAndPipelinedOnAPacedLine)
{
    const std::vector<uint8_t> image = RandomImage(20000, 13);
    for (bool pipeline : {false, true}) {
        SCOPED_TRACE(pipeline ? "pipelined" : "line by line");
        devsim::Options o;
        o.startInBootLoader = true;
        o.lineRate = 115200;
        o.faults.resendBlock = 7; // the second block of the second "W"
        start(o);
        size_t reads = 0, received = 0, resends = 0;
        host.trace = [&](int level, const uint8_t* bytes, size_t length, const std::string&) {
            if (level == 5) {
                ++reads;
                received += length;
            } else if (level == 3 && std::string(reinterpret_cast<const char*>(bytes), length).find("RESEND\r\n") !=
                                         std::string::npos) {
                ++resends;
            }
        };
        std::vector<const char*> options = {"-wipe", "-verify"};
        if (pipeline)
            options.push_back("-pipeline");
        ASSERT_EQ(run(IntelHex(image, 0), options), 0) << reports;
        expectFlash(devsim::Board::Digital, image);
        EXPECT_EQ(resends, 1u);
        EXPECT_LT(reads * 8, received) << reads << " reads for " << received << " bytes";
        sim.reset();
        reports.clear();
    }
}

TEST_F(IspOnDevsim, WrongDevice)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    expectedPart = 2138;
    EXPECT_EQ(run(IntelHex(RandomImage(5000, 4), 0)), -1);
    EXPECT_EQ(wrongDevice, 1);
    EXPECT_TRUE(LoaderCommands(*sim, "isp2468: ", 'W').empty());
}

TEST_F(IspOnDevsim, NoSync)
{
    devsim::Options o;
    o.startInBootLoader = true;
    o.faults.silent = true;
    start(o);
    EXPECT_EQ(run(IntelHex(RandomImage(5000, 5), 0)), 4097);
    EXPECT_NE(reports.find(" no answer on '?'\n"), std::string::npos);
}

TEST_F(IspOnDevsim, AbortDuringWriting)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    abortAtGroup = 5;
    EXPECT_EQ(run(IntelHex(RandomImage(30000, 6), 0)), NxpAborted);
    EXPECT_EQ(groups, 5);
    EXPECT_EQ(abortRequest, 0);
    EXPECT_EQ(finished, 0);
    EXPECT_TRUE(LoaderCommands(*sim, "isp2468: ", 'G').empty());
    EXPECT_FALSE(sim->vectorsValid(devsim::Board::Digital)); // sector 0 never written
}

TEST_F(IspOnDevsim, RamImage)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    std::vector<uint8_t> image = RandomImage(3000, 7);
    ASSERT_EQ(run(IntelHex(image, 0x40000000), {}), 0) << reports;
    auto writes = LoaderCommands(*sim, "isp2468: ", 'W');
    const std::vector<std::string> expected = {"W 1073742336 3060"};
    EXPECT_EQ(writes, expected);
    EXPECT_TRUE(LoaderCommands(*sim, "isp2468: ", 'C').empty());
    EXPECT_TRUE(WaitForCommand(*sim, "isp2468: G 0 A"));
}

TEST_F(IspOnDevsim, AducDownload)
{
    devsim::Options o;
    o.aduc = true;
    start(o);
    std::vector<uint8_t> image = RandomImage(1200, 8);
    ASSERT_EQ(run(std::string(image.begin(), image.end()), {"-ADARM", "-bin"}, "image.bin"), 0) << reports;
    std::vector<uint8_t> flash = sim->flash(devsim::Board::Aduc);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_NE(reports.find("Writing 1200 bytes ....."), std::string::npos);
}

// The command-line program: exit status and what it prints.
std::string ToolPath() { return TestProgramPath("qorbin-isp"); }

using ToolResult = isptest::ProgramRun;

ToolResult RunTool(const TempDir& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv{ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return isptest::RunProgram(dir, std::move(argv));
}

TEST_F(IspOnDevsim, ToolProgramsAndReportsResults)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    std::vector<uint8_t> image = RandomImage(9000, 9);
    std::string hex = dir.file("fw.hex", IntelHex(image, 0));

    ToolResult ok = RunTool(dir, {"--expect-part", "2468", "-wipe", "-verify", hex, sim->slavePath(), "115200", "12000"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_NE(ok.out.find("ISP programmer version 1.64\n"), std::string::npos);
    EXPECT_NE(ok.out.find("Download Finished and Verified correct"), std::string::npos);
    EXPECT_EQ(ok.out.find("Line = "), std::string::npos); // level 3 only with -debug
    expectFlash(devsim::Board::Digital, image);

    ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 10000));
    sim->pressBootKeys();
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::DigitalLoader, 10000));
    ToolResult wrong = RunTool(dir, {"--expect-part=2138", "-wipe", hex, sim->slavePath(), "115200", "12000"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("Wrong device ID.\n"), std::string::npos);
    EXPECT_NE(wrong.err.find("result -1: "), std::string::npos);

    sim->setFaults([] {
        devsim::Faults f;
        f.silent = true;
        return f;
    }());
    ToolResult nosync = RunTool(dir, {"-wipe", hex, sim->slavePath(), "115200", "12000"});
    EXPECT_EQ(nosync.status, 1);
    EXPECT_NE(nosync.err.find("result 4097: no answer on '?'"), std::string::npos);
    // What to do about it: the red-key procedure into the boot loader.
    EXPECT_NE(nosync.err.find("hold the red key (2-8 seconds) until the LCD switches off"), std::string::npos)
        << nosync.err;
}

// The bytes python3-intelhex reads from a HEX file between two addresses
// (the gaps as 0xFF), or an empty vector when it cannot read the file.
std::vector<uint8_t> IntelhexBytes(const TempDir& dir, const std::string& hex, uint32_t from, uint32_t to)
{
    const std::string script = dir.file("read.py",
                                        "import sys\n"
                                        "from intelhex import IntelHex\n"
                                        "ih = IntelHex(sys.argv[1])\n"
                                        "open(sys.argv[2], 'wb').write(ih.tobinstr(start=int(sys.argv[3]), "
                                        "end=int(sys.argv[4]) - 1))\n");
    const std::string out = (dir.path() / "read.bin").string();
    std::filesystem::remove(out);
    isptest::RunProgram(dir, {"/usr/bin/python3", script, hex, out, std::to_string(from), std::to_string(to)});
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The flash is read out before it is erased; the backup is Intel HEX that
// python3-intelhex reads as the old firmware (without the first 64 bytes,
// which the boot loader hides), and programming it brings that firmware
// back. Under code read protection the device is programmed as before,
// with a note that there is no backup; --read then fails with its reason.
TEST_F(IspOnDevsim, BackupBeforeFlashReadOutAndRestore)
{
    if (std::system("/usr/bin/python3 -c 'import intelhex' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-intelhex is not installed";
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    // The old firmware reaches into sector 9 (64 KiB..96 KiB).
    const std::vector<uint8_t> old = Patched(RandomImage(70005, 21));
    sim->setFlash(devsim::Board::Digital, old);
    std::vector<uint8_t> oldSectors = old;
    oldSectors.resize(96 * 1024, 0xFF);

    const std::vector<uint8_t> next = RandomImage(9000, 22);
    IspOptions options;
    options.image = dir.file("next.hex", IntelHex(next, 0));
    options.port = sim->slavePath();
    options.wipe = options.verify = true;
    options.expectedPart = 2468;
    options.backupPath = (dir.path() / "backup.hex").string();
    IspResult result = IspRun(options, host, abortRequest);
    ASSERT_TRUE(result.succeeded()) << result.text << reports;
    EXPECT_EQ(result.backupFile, options.backupPath);
    EXPECT_EQ(result.backupNote, "");
    expectFlash(devsim::Board::Digital, next);
    // Read out before the first erase.
    const auto log = sim->commandLog();
    const auto firstRead = std::find(log.begin(), log.end(), "isp2468: R 0 4096");
    const auto firstErase = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("isp2468: E ", 0) == 0; });
    EXPECT_TRUE(firstRead < firstErase);
    EXPECT_NE(reports.find("the interrupt vectors, are the boot loader's own"), std::string::npos) << reports;

    const std::vector<uint8_t> saved = IntelhexBytes(dir, options.backupPath, 0, 96 * 1024);
    ASSERT_EQ(saved.size(), 96u * 1024);
    EXPECT_TRUE(std::all_of(saved.begin(), saved.begin() + 64, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(saved.begin() + 64, saved.end(), oldSectors.begin() + 64));
    // Blank sectors are left out: nothing after sector 9.
    EXPECT_EQ(IntelhexBytes(dir, options.backupPath, 96 * 1024, 96 * 1024 + 16), std::vector<uint8_t>(16, 0xFF));

    // Restoring is programming the backup.
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 10000));
    sim->pressBootKeys();
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::DigitalLoader, 10000));
    ToolResult restore = RunTool(dir, {"-wipe", "-verify", options.backupPath, sim->slavePath(), "115200", "12000"});
    ASSERT_EQ(restore.status, 0) << restore.err;
    std::vector<uint8_t> flash = sim->flash(devsim::Board::Digital);
    EXPECT_TRUE(std::equal(oldSectors.begin() + 64, oldSectors.end(), flash.begin() + 64));

    // qorbin-isp --read reads the same and writes nothing.
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::Firmware, 10000));
    sim->pressBootKeys();
    ASSERT_TRUE(sim->waitForMode(devsim::Mode::DigitalLoader, 10000));
    const std::string readOut = (dir.path() / "read.hex").string();
    ToolResult read = RunTool(dir, {"--read", readOut, "--expect-part", "2468", sim->slavePath(), "115200", "12000"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(IntelhexBytes(dir, readOut, 64, 96 * 1024), std::vector<uint8_t>(oldSectors.begin() + 64, oldSectors.end()));
    EXPECT_EQ(LoaderCommands(*sim, "isp2468: ", 'E').size(), 2u); // the two runs that programmed

    // Code read protection.
    sim->setFaults([] {
        devsim::Faults f;
        f.codeReadProtection = true;
        return f;
    }());
    ToolResult refused = RunTool(dir, {"--read", readOut, sim->slavePath(), "115200", "12000"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("result 4111: code read protection"), std::string::npos) << refused.err;
    options.backupPath = (dir.path() / "protected.hex").string();
    result = IspRun(options, host, abortRequest);
    ASSERT_TRUE(result.succeeded()) << result.text;
    EXPECT_EQ(result.backupFile, "");
    EXPECT_EQ(result.backupNote, "no backup: the boot loader refuses to read the flash out (code read protection)");
    EXPECT_FALSE(std::filesystem::exists(options.backupPath));
    expectFlash(devsim::Board::Digital, next);
}

// Escape typed on the terminal aborts the synchronisation.
TEST_F(IspOnDevsim, ToolEscapeAbortsSynchronisation)
{
    devsim::Options o;
    o.startInBootLoader = true;
    o.faults.silent = true;
    start(o);
    std::string hex = dir.file("fw.hex", IntelHex(RandomImage(5000, 10), 0));
    std::string program = ToolPath(), device = sim->slavePath();
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "-wipe", hex.c_str(), device.c_str(), "115200", "12000",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string output;
    bool sent = false;
    for (;;) {
        pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0)
            break;
        char buffer[256];
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break; // the program has ended
        output.append(buffer, size_t(n));
        if (!sent && output.find("Synchronizing (ESC to abort)") != std::string::npos) {
            ASSERT_EQ(::write(master, "\x1b", 1), 1);
            sent = true;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // still running after 20 s of silence: never leave it behind
        usleep(500000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    ::close(master);
    EXPECT_TRUE(sent) << output;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("result 4106: aborted during synchronisation"), std::string::npos) << output;
}

// A port that vanishes while it is written ends the run at once.
TEST_F(IspOnDevsim, VanishingPortEndsTheRun)
{
    devsim::Options o;
    o.startInBootLoader = true;
    o.faults.vanishAfterBytes = 20000;
    start(o);
    try {
        run(IntelHex(RandomImage(60000, 11), 0));
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Unexpected exception.");
        EXPECT_NE(e.detail().find("was lost"), std::string::npos) << e.detail();
    }
    EXPECT_NE(reports.find("Lost the port"), std::string::npos);
    EXPECT_GT(groups, 0); // it happened while writing
}

// A rate outside the usual list goes to the port as its own number.
TEST_F(IspOnDevsim, ToolTakesAnyRate)
{
    devsim::Options o;
    o.startInBootLoader = true;
    start(o);
    std::vector<uint8_t> image = RandomImage(5000, 12);
    std::string hex = dir.file("fw.hex", IntelHex(image, 0));
    ToolResult r = RunTool(dir, {"-wipe", "-verify", hex, sim->slavePath(), "14400", "12000"});
    EXPECT_EQ(r.status, 0) << r.err;
    expectFlash(devsim::Board::Digital, image);
}

// The chip takes a line intact but its echo comes back changed: a
// pipelined run ends with its reason (qorbin-isp: exit status 1).
TEST_F(IspOnDevsim, ToolPipelinedEndsOnAChangedEcho)
{
    devsim::Options o;
    o.startInBootLoader = true;
    o.faults.corruptEcho = 30;
    start(o);
    std::string hex = dir.file("fw.hex", IntelHex(RandomImage(9000, 14), 0));
    ToolResult r = RunTool(dir, {"-wipe", "-verify", "-pipeline", hex, sim->slavePath(), "115200", "12000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Echo of data line 10 of the block differs from what was sent"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("result 4109: the echo of a data line differs from what was sent"), std::string::npos)
        << r.err;
    EXPECT_TRUE(LoaderCommands(*sim, "isp2468: ", 'G').empty());
}

// What the tool says when it cannot start: for a file the programmer's fixed
// text, then the file and the cause; for a port the port and the cause; for
// arguments it cannot use the problem and the usage line.
TEST(IspTool, MessagesNameTheFileOrPortAndTheCause)
{
    TempDir dir;
    const std::string good = dir.file("good.hex", ":0400000001020304F2\n:00000001FF\n");
    const std::string cut = dir.file("cut.hex", ":0400000001020304F2\n:0400040005060708DE\n");
    const std::string crOnly = dir.file("cr.hex", ":0400000001020304F2\r:00000001FF\r");
    const std::string notPort = dir.file("not-a-port", "");
    const std::string folder = dir.path().string();
    const std::string badSum = dir.file("sum.hex", ":0400000001020304F2\n:0400040005060708DB\n:00000001FF\n");
    const std::string usage = "usage: qorbin-isp [--expect-part N] [options] image port baud crystal-kHz\n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; // the two lines on standard error
    } cases[] = {
        {{"-wipe", folder, "/dev/null", "115200", "12000"}, 2,
         "qorbin-isp: Can`t open file\nqorbin-isp: " + folder + ": is a directory\n"},
        {{"-wipe", cut, "/dev/null", "115200", "12000"}, 2,
         "qorbin-isp: Can`t open file\nqorbin-isp: " + cut + ": has no end-of-file record; the file may be cut off\n"},
        // Port errors say what is wrong, without the programmer's catch-all text.
        {{"-wipe", crOnly, "/nonexistent/ttyQORBIN", "115200", "12000"}, 2,
         "qorbin-isp: /nonexistent/ttyQORBIN: no such port (No such file or directory)\n"},
        {{"-wipe", good, notPort, "115200", "12000"}, 2,
         "qorbin-isp: " + notPort + " is a regular file, not a serial port\n"},
        // Refused before any file is read: the problem, then the usage line.
        {{"fw.hex", "/dev/null", "115200"}, 2,
         "qorbin-isp: too few arguments: options, then image, port, baud rate and crystal kHz\n" + usage},
        {{"-wipe", "-verfy", good, "/dev/null", "115200", "12000"}, 2,
         "qorbin-isp: unknown option '-verfy'\n" + usage},
        {{"-wipe", "-bin", good, "/dev/null", "115200", "12000"}, 2,
         "qorbin-isp: " + good + " holds Intel HEX records, not a binary image: use -hex\n" + usage},
        {{"-wipe", good, "/dev/null", "115200x", "12000"}, 2, "qorbin-isp: '115200x' is not a baud rate\n" + usage},
        {{"-wipe", good, "/dev/null", "115200", "abc"}, 2,
         "qorbin-isp: 'abc' is not a crystal frequency in kHz (1 to 99999)\n" + usage},
        {{"-wipe", good, "/dev/null", "115200", "0"}, 2,
         "qorbin-isp: '0' is not a crystal frequency in kHz (1 to 99999)\n" + usage},
        {{"-wipe", good, "/dev/null", "115200", "1200000"}, 2,
         "qorbin-isp: '1200000' is not a crystal frequency in kHz (1 to 99999)\n" + usage},
        {{"-wipe", badSum, "/dev/null", "115200", "12000"}, 2,
         "qorbin-isp: Can`t open file\nqorbin-isp: " + badSum +
             ": record 2 has the checksum 0xDB where its bytes need 0xDE (line 2)\n"},
    };
    for (const auto& c : cases) {
        ToolResult r = RunTool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(IspTool, HelpAndVersion)
{
    TempDir dir;
    for (const char* option : {"-h", "--help"}) {
        ToolResult r = RunTool(dir, {option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: qorbin-isp", 0), 0u) << r.out;
    }
    ToolResult version = RunTool(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "ISP programmer version 1.64\n");
}

TEST(IspTool, MissingImageIsExitTwo)
{
    TempDir dir;
    ToolResult r = RunTool(dir, {"-wipe", "/nonexistent/fw.hex", "/dev/null", "115200", "12000"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Can`t open file"), std::string::npos);
    ToolResult few = RunTool(dir, {"fw.hex", "/dev/null", "115200"});
    EXPECT_EQ(few.status, 2);
}

} // namespace
