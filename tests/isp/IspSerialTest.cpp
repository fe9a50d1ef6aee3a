// The serial access layer over an in-memory port.

#include "FakePort.h"
#include "IspTestUtil.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspPort.h"
#include "isp/IspSerial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace isptest;

namespace {

// Opens a port over a FakeLine before each test and closes it afterwards. Tests script the line's
// input, call the serial functions on context and then look at what the line recorded.
class SerialLayer : public testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before IspOpenPort, which would otherwise look for a real device called
        // "fake".
        UseFakePort(context, line);
        context.portName = "fake";
        context.baudRate = "115200";
        IspOpenPort(context);
        // The changes made by opening are set aside and the record is emptied, so a test sees only
        // the line changes it causes itself.
        opened = line.lines;
        line.lines.clear();
    }
    void TearDown() override { IspClosePort(context); }

    // Declared before context and so destroyed after it: the fake line is still there while the
    // context goes away.
    FakeLine line;
    IspContext context;
    std::vector<std::pair<char, bool>> opened; // line changes made by IspOpenPort
};

// 'D' stands for DTR and 'R' for RTS, and false is low. The order of the entries counts too: DTR
// is set before RTS.
TEST_F(SerialLayer, OpeningLeavesBothControlLinesLow)
{
    const std::vector<std::pair<char, bool>> low = {{'D', false}, {'R', false}};
    EXPECT_EQ(opened, low);
    EXPECT_EQ(context.IspPortClosed, 0);
}

TEST_F(SerialLayer, EmptyReadsCountTheTimeOutDown)
{
    char buffer[128];
    // Starts at a wrong value to show that the count is reset even when nothing arrives.
    size_t count = 99;
    IspReadAnswer(context, buffer, 127, count, 1, 100);
    EXPECT_EQ(count, 0u);
    // Each read that brings nothing uses up one unit of the time-out, so 100 units make exactly
    // 100 empty reads.
    EXPECT_EQ(line.emptyReads, 100);
    EXPECT_STREQ(buffer, "");
}

TEST_F(SerialLayer, AnswerEndsAtTheWantedLineFeed)
{
    // One byte per read makes the function put the answer together from many pieces and stop
    // between two of them.
    line.maxChunk = 1;
    line.deliver("P 0 0\r\n0\r\nmore\r\n");
    char buffer[128];
    size_t count = 0;
    IspReadAnswer(context, buffer, 127, count, 2, 5000);
    // Two line feeds were asked for, so the answer is "P 0 0\r\n" with 7 bytes and "0\r\n" with 3,
    // ten in all. The text after them is not part of it.
    EXPECT_STREQ(buffer, "P 0 0\r\n0\r\n");
    EXPECT_EQ(count, 10u);
}

// A byte of 0x80 or above ends the answer although three line feeds were wanted and none came. The
// byte itself is stored and counted, and no empty read shows that nothing was waited for.
TEST_F(SerialLayer, HighBitEndsTheAnswerAtOnce)
{
    line.deliver("ab\x80");
    char buffer[128];
    size_t count = 0;
    IspReadAnswer(context, buffer, 127, count, 3, 5000);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(line.emptyReads, 0);
}

TEST_F(SerialLayer, AnswerStoresAtMostSizeMinusOneAndTerminates)
{
    line.deliver(std::string(300, 'x'));
    char buffer[128];
    // Fills the buffer with a marker. The function is told 127 of the 128 bytes, so the last one
    // shows whether it writes past its limit.
    std::memset(buffer, 'Z', sizeof buffer);
    size_t count = 0;
    IspReadAnswer(context, buffer, 127, count, 1, 50);
    // Of 300 bytes 126 are stored, and index 126 takes the terminating zero.
    EXPECT_EQ(count, 126u);
    EXPECT_EQ(buffer[126], 0);
    EXPECT_EQ(buffer[127], 'Z');
}

// The result is a flag and not a count: 1 when fewer bytes than asked for came in time, here three
// of four, and 0 when the block is complete.
TEST_F(SerialLayer, ReadBlockReportsShortReads)
{
    line.deliver("ADu");
    uint8_t buffer[24];
    EXPECT_EQ(IspReadBlock(context, buffer, 4, 20), 1);
    line.deliver("ADuC");
    EXPECT_EQ(IspReadBlock(context, buffer, 4, 20), 0);
}

TEST_F(SerialLayer, SwappedAndInvertedLines)
{
    context.linesSwapped = 1;
    context.linesInverted = 1;
    IspSetLines(context, 1, 0);
    // Inverted: DTR 0, RTS 1; swapped: DTR 1, RTS 0. DTR is always set first.
    ASSERT_EQ(line.lines.size(), 2u);
    EXPECT_EQ(line.lines[0], std::make_pair('D', true));
    EXPECT_EQ(line.lines[1], std::make_pair('R', false));
}

// Without the control option neither sequence may touch the lines, since a board might be wired to
// them for other uses.
TEST_F(SerialLayer, LineSequenceIdleWithoutControlOption)
{
    IspLineSequence(context, 0);
    IspLineSequence(context, 1);
    EXPECT_TRUE(line.lines.empty());
    context.controlLines = 1;
    IspLineSequence(context, 1);
    // Two settings of both lines, each with DTR first: DTR high with RTS low, then both low. The
    // sequence ends in the same state that opening leaves.
    const std::vector<std::pair<char, bool>> run = {{'D', true}, {'R', false}, {'D', false}, {'R', false}};
    EXPECT_EQ(line.lines, run);
}

// The second call finds the port marked as closed and leaves it alone. The fixture relies on this,
// as TearDown closes once more.
TEST_F(SerialLayer, ClosingTwiceClosesOnce)
{
    IspClosePort(context);
    IspClosePort(context);
    EXPECT_EQ(line.closed, 1);
    EXPECT_EQ(context.IspPortClosed, 1);
}

TEST_F(SerialLayer, HalfDuplexEchoIsDeliveredFirst)
{
    context.halfDuplex = 1;
    line.echo = true;
    // The answer is queued only when a line feed is written by itself, so the test counts on the
    // text's last byte going out as a write of its own.
    line.onWrite = [](FakeLine& l, const std::string& text) {
        if (text == "\n")
            l.deliver("0\r\n");
    };
    IspWriteText(context, "OK\r\n");
    EXPECT_EQ(line.written, "OK\r\n");
    EXPECT_TRUE(line.incoming.size() == 3); // the answer, not yet read
    uint8_t buffer[16];
    size_t count = 0;
    // In half duplex the device's echo comes back on the same wire. The write collects those four
    // bytes and keeps them, and the first read hands them out without asking the port; the answer
    // follows with the next read.
    IspReadChunk(context, buffer, sizeof buffer, count);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "OK\r\n");
    EXPECT_EQ(line.incoming.size(), 3u); // the port was not read
    IspReadChunk(context, buffer, sizeof buffer, count);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "0\r\n");
}

// A single "?" is the exception to echo reading. The 14 bytes of "Synchronized\r\n" must all still
// be waiting afterwards, because taking one as the echo would spoil the answer.
TEST_F(SerialLayer, HalfDuplexLoneProbeReadsNoEcho)
{
    context.halfDuplex = 1;
    line.deliver("Synchronized\r\n");
    IspWriteText(context, "?");
    EXPECT_EQ(line.incoming.size(), 14u);
}

TEST_F(SerialLayer, HalfDuplexMissingEchoGivesUp)
{
    context.halfDuplex = 1;
    ReportLog log;
    log.attach(context);
    try {
        IspWriteText(context, "J\n");
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Unexpected exception.");
    }
    // The wait for a missing echo is bounded: after IspEchoTimeout empty reads the write gives up
    // and raises the error.
    EXPECT_EQ(line.emptyReads, int(IspEchoTimeout));
}

TEST(IspPort, MissingDeviceIsUnexpectedException)
{
    IspContext context;
    context.portName = "/nonexistent/ttyQORBIN";
    context.baudRate = "115200";
    try {
        IspOpenPort(context);
        FAIL() << "no error raised";
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Unexpected exception.");
    }
    // This path exists and can be opened, so the refusal has to come from the check for a
    // terminal.
    context.portName = "/dev/null"; // not a terminal
    EXPECT_THROW(IspOpenPort(context), IspError);
}

// A port that cannot be opened or set says which port and why, beside the
// fixed text.
TEST(IspPort, OpenErrorsNameThePortAndTheCause)
{
    TempDir dir;
    const std::string file = dir.file("file", "x");
    // The four causes share code 2 and the fixed text, and only the detail tells them apart.
    // Configuration errors carry code 3.
    const struct {
        std::string port;
        std::string baud;
        int code;
        std::string detail;
    } cases[] = {
        {"/nonexistent/ttyQORBIN", "115200", 2, "/nonexistent/ttyQORBIN: no such port (No such file or directory)"},
        {file, "115200", 2, file + " is a regular file, not a serial port"},
        {dir.path().string(), "115200", 2, dir.path().string() + ": Is a directory"},
        {"/dev/null", "115200", 2, "/dev/null is not a serial port"},
    };
    for (const auto& c : cases) {
        IspContext context;
        context.portName = c.port;
        context.baudRate = c.baud;
        try {
            IspOpenPort(context);
            ADD_FAILURE() << c.port << ": no error raised";
        } catch (const IspError& e) {
            EXPECT_STREQ(e.what(), "Unexpected exception.");
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.detail(), c.detail);
        }
    }
}

// Any positive rate goes to the port as its own number; one that is no
// number, or that the driver refuses, ends the run with a clear message.
TEST(IspPort, RatesTheDriverRefusesAreNamed)
{
    const struct {
        const char* baud;
        std::string detail;
    } cases[] = {
        {"fast", "'fast' is not a baud rate"},
        {"0", "'0' is not a baud rate"},
        {"-9600", "'-9600' is not a baud rate"},
        {"14400", "fake cannot be set to 14400 baud: not supported by the driver"},
    };
    for (const auto& c : cases) {
        FakeLine line;
        // Set for each row but met only by the last one. The first three rates are refused as text
        // before the driver is asked.
        line.refusedBaud = 14400;
        IspContext context;
        UseFakePort(context, line);
        context.portName = "fake";
        context.baudRate = c.baud;
        try {
            IspOpenPort(context);
            ADD_FAILURE() << c.baud << ": no error raised";
        } catch (const IspError& e) {
            EXPECT_STREQ(e.what(), "Unexpected exception.");
            EXPECT_EQ(e.code(), 3);
            EXPECT_EQ(e.detail(), c.detail);
        }
        // The port is open by the time the rate is refused, so the failed opening has to close it
        // again, and exactly once.
        EXPECT_EQ(line.closed, 1) << c.baud;
    }
}

// A pseudo-terminal stands in for a serial port here.
struct Pty {
    // If openpty fails, path stays empty. A constructor cannot use ASSERT, so the tests check the
    // path before they go on.
    Pty()
    {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = name;
    }
    ~Pty()
    {
        // A test may close an end itself and set it to -1. The check keeps the descriptor from
        // being closed a second time, when its number could already belong to another file.
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

TEST(IspPort, RatesOutsideTheUsualListAreSet)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto port = IspOpenSystemPort(pty.path, error);
    ASSERT_TRUE(port) << error;
    // Rates with and without a constant of their own in the usual termios list take turns, so the
    // switch is tried in both directions on one open port.
    for (long baud : {14400L, 250000L, 115200L, 9600L})
        EXPECT_TRUE(port->configure(baud, error)) << baud << ": " << error;
}

TEST(IspPort, HangUpIsALostPort)
{
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto port = IspOpenSystemPort(pty.path, error);
    ASSERT_TRUE(port) << error;
    ASSERT_TRUE(port->configure(115200, error));
    uint8_t buffer[16];
    // A quiet port gives 0 bytes. Lost has to be a different value, or a reader would go on
    // waiting for a device that is gone.
    EXPECT_EQ(port->read(buffer, sizeof buffer), 0u);
    ::close(pty.master); // the device goes away
    pty.master = -1;
    ::close(pty.slave);
    pty.slave = -1;
    EXPECT_EQ(port->read(buffer, sizeof buffer), IspPort::Lost);
    EXPECT_FALSE(port->lostReason().empty());
}

// A device that stops taking bytes does not hold a write for ever (this
// waits for the bound, about 15 s).
TEST(IspPort, StalledWriteEndsAsALostPort)
{
    Pty pty; // nobody reads the master side
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto port = IspOpenSystemPort(pty.path, error);
    ASSERT_TRUE(port) << error;
    ASSERT_TRUE(port->configure(115200, error));
    // 1 MiB is far more than a pseudo-terminal buffers, so the write fills it and then stalls.
    std::vector<uint8_t> block(1 << 20, 'x');
    EXPECT_FALSE(port->write(block.data(), block.size()));
    EXPECT_EQ(port->lostReason(), "it took no byte for 15 s");
}

// Without the rights to the device the message names the group to join.
TEST(IspPort, PermissionNamesTheGroup)
{
    // Only root may change to another user id, and the test needs a user without rights to the
    // device.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    // Takes the rights of other users away and leaves owner and group, so the child below is
    // refused and the group is what would help.
    ASSERT_EQ(::chmod(pty.path.c_str(), 0660), 0);
    struct stat info {};
    ASSERT_EQ(::stat(pty.path.c_str(), &info), 0);
    const group* g = ::getgrgid(info.st_gid);
    ASSERT_TRUE(g);
    const std::string expected = "no permission for " + pty.path + " (" + pty.path +
                                 "); add your user to the group \"" + g->gr_name + "\" and log in again";
    // The child has its own copy of memory, so the error text has to come back through a pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    // The child drops its groups and group id before its user id, since after setuid it would lack
    // the right to change them. Its exit code tells the parent what happened: 0 for the expected
    // refusal, 1 if the port opened, 3 if the rights could not be dropped.
    if (pid == 0) {
        ::close(fds[0]);
        // nobody, in no group that may open the device
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            _exit(3);
        std::string error;
        auto port = IspOpenSystemPort(pty.path, error);
        (void)!::write(fds[1], error.data(), error.size());
        // _exit ends the child at once, without the test program's exit handlers, which belong to
        // the parent.
        _exit(port ? 1 : 0);
    }
    ::close(fds[1]);
    std::string error;
    char buffer[512];
    // Reads until the pipe ends. That works because the parent has closed its own write end; with
    // it open, read would keep waiting after the child is gone.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(error, expected);
}

// Progress counts from byte 4096 and treats what lies below as the last part. 99000 - 4096 = 94904
// of 100000 gives 94.904, while 0 wraps round: 0 - 4096 + 100000 = 95904, or 95.904.
TEST(IspHostTest, ProgressMapping)
{
    EXPECT_FLOAT_EQ(IspProgressPercent(4096, 100000), 0.0f);
    EXPECT_NEAR(IspProgressPercent(0, 100000), 95.904f, 0.001f);
    EXPECT_FLOAT_EQ(IspProgressPercent(99000, 100000), 94.904f);
    EXPECT_FLOAT_EQ(IspProgressPercent(4095, 100000), 99.0f); // capped: 100 only when finished
    EXPECT_FLOAT_EQ(IspProgressPercent(0, 1000), 0.0f);     // negative shown as 0
    // A length of zero has to give 0 and not a division by zero.
    EXPECT_FLOAT_EQ(IspProgressPercent(0, 0), 0.0f);
}

// Code 1 has a text of its own. The others share one text, so a caller can tell them apart only by
// code().
TEST(IspHostTest, FatalTexts)
{
    try {
        IspFatal(1);
    } catch (const IspError& e) {
        EXPECT_STREQ(e.what(), "Can`t open file");
    }
    for (int code : {-1, 2, 3, 4}) {
        try {
            IspFatal(code);
        } catch (const IspError& e) {
            EXPECT_STREQ(e.what(), "Unexpected exception.");
            EXPECT_EQ(e.code(), code);
        }
    }
}

} // namespace
