/*
 * Exercises the engine that gathers serial bytes into lines, passes complete lines on and reads
 * answers directly from the port. The ReceiveEvent tests push chunks into VaCommRxBuf() with no
 * port open, while the PortEngineTest cases run over a pseudo-terminal with PtyDevice at the far
 * end. In both, a recording hook takes the place of the identification chain. A complete line
 * reaches that hook when FPendingQuery names a query and no line listener has taken the line
 * first.
 */
#include "protocol/CommandEngine.h"
#include "serial/SerialView.h"
#include "serial/VaComm.h"
#include "../serial/PtyDevice.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace protocol;
using testing_pty::PtyDevice;
using testing_pty::ProgramHome;
using testing_pty::waitFor;

namespace {

// The engine is built from comm and view, so these must stay declared before it: members are
// constructed in declaration order.
struct Engine {
    serial::VaComm comm;
    serial::SerialViewState view;
    CommandEngine engine{comm, view};
    QList<QByteArray> stepBuffers; // FRxBuffer seen by each identification step
    QList<int> stepQueries;

    Engine()
    {
        // Records the query and the text, then empties the buffer as a real step would; otherwise
        // the next line would be appended to this one.
        engine.identificationStep = [this](int q) {
            stepQueries << q;
            stepBuffers << engine.FRxBuffer;
            engine.FRxBuffer.clear();
        };
    }
    void feed(const QList<QByteArray> &chunks)
    {
        for (const QByteArray &c : chunks)
            engine.VaCommRxBuf(c);
    }
};

} // namespace

TEST(ReceiveEvent, LineSplitOverManyChunksIsHandledOnceWhenComplete)
{
    Engine e;
    e.engine.FPendingQuery = 2;
    // The CR alone does not complete a line; the step runs once the LF follows.
    e.feed({"2", ".", "6", "1", "\r"});
    EXPECT_TRUE(e.stepQueries.isEmpty());
    e.feed({"\n"});
    ASSERT_EQ(e.stepQueries, QList<int>{2});
    EXPECT_EQ(e.stepBuffers[0], QByteArray("2.61\r\n"));
}

TEST(ReceiveEvent, NothingAwaitedKeepsTheText)
{
    Engine e;
    e.feed({"late answer\r\n"});
    EXPECT_TRUE(e.stepQueries.isEmpty());
    EXPECT_EQ(e.engine.FRxBuffer, QByteArray("late answer\r\n"));
}

// The upload job's unpack report is the job's: while the listener takes
// the lines, the identification chain does not see them (the job's own
// steps are tested with the job).
TEST(ReceiveEvent, TheListenerTakesCompleteLinesFirst)
{
    Engine e;
    QList<QByteArray> heard;
    bool taking = true;
    // The listener gets the receive buffer itself, not a copy. It clears what it has used and
    // returns true; with false the line goes on to the identification step.
    e.engine.lineListener = [&](QByteArray &rx) {
        if (!taking)
            return false;
        heard << rx;
        rx.clear();
        return true;
    };
    e.engine.FPendingQuery = 1;
    e.feed({"1", "2\r\n"});
    // One entry proves that the listener was not called for the unfinished "1".
    EXPECT_EQ(heard, QList<QByteArray>{"12\r\n"});
    EXPECT_TRUE(e.stepQueries.isEmpty());
    taking = false;
    e.feed({"LS 2x20\r\n"});
    EXPECT_EQ(e.stepQueries, QList<int>{1});
}

TEST(SendCommand, ClosedPortReportsCommunicationError)
{
    Engine e;
    EXPECT_FALSE(e.engine.SendCommand("*IDN?"));
    EXPECT_EQ(e.view.status1.text, QStringLiteral("COMMUNICATION ERROR"));
    EXPECT_EQ(e.view.status1.image, serial::kImageError);
}

class PortEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.ok());
        e.comm.setPortNum(7);
        e.comm.open();
    }
    ProgramHome home;
    // The number must match setPortNum(7) in SetUp(), and home must come first because its path is
    // used here.
    PtyDevice device{home.path(), 7};
    Engine e;
};

TEST_F(PortEngineTest, ReadAnswerCases)
{
    struct Case {
        QByteArray sent;
        int capacity;
        QByteArray expected;
        int result;
        QByteArray stored;
    };
    // A capacity of 15 stores at most 14 bytes and a closing NUL. In the fourth row the 14th byte
    // is the CR, so the LF is never read and the result is 0. On success the result is the count
    // of bytes read, 18 in the fifth row.
    const Case cases[] = {
        {"2.61\r\n", 15, "\r\n", 6, "2.61\r\n"},
        // The search starts only with more bytes than the expected text.
        {"\r\n", 15, "\r\n", 0, "\r\n"},
        // A full buffer stops the read; the expected text was not among the bytes.
        {"12345678901234567890", 15, "\r\n", 0, "12345678901234"},
        {"1234567890123\r\n7890", 15, "\r\n", 0, "1234567890123\r"},
        {"Synchronized\r\nOK\r\n", 64, "OK\r\n", 18, "Synchronized\r\nOK\r\n"},
        {"", 15, "\r\n", 0, ""},
    };
    for (const Case &c : cases) {
        // The rows that fill the buffer leave bytes unread, which would otherwise open the next
        // row's answer.
        e.comm.purge();
        device.send(c.sent);
        char buffer[64];
        // With no zero byte in the buffer beforehand, a missing terminator shows up as trailing
        // Z's, even in the row where nothing arrives.
        std::memset(buffer, 'Z', sizeof buffer);
        const int n = e.engine.ReadAnswer(buffer, c.capacity, c.expected, 300);
        EXPECT_EQ(n, c.result) << c.sent.toStdString();
        EXPECT_EQ(QByteArray(buffer), c.stored) << c.sent.toStdString();
    }
}

TEST_F(PortEngineTest, BytesLeftAfterReadAnswerReachTheReceiveEvent)
{
    device.send("2.61\r\nrest\r\n");
    char buffer[16];
    // The read stops right after the expected text: six bytes for "2.61" with its line end. The
    // second line stays for the receive event.
    EXPECT_EQ(e.engine.ReadAnswer(buffer, 16, "\r\n", 1000), 6);
    e.engine.FPendingQuery = 5;
    ASSERT_TRUE(waitFor([&] { return !e.stepQueries.isEmpty(); }));
    EXPECT_EQ(e.stepBuffers[0], QByteArray("rest\r\n"));
}

TEST_F(PortEngineTest, CommandsGoOutWithLineEnd)
{
    EXPECT_TRUE(e.engine.SendCommand("SYST:VERS?"));
    // Ten characters of command plus CR and LF make 12 bytes.
    ASSERT_TRUE(waitFor([&] { return device.received.size() >= 12; }));
    EXPECT_EQ(device.received, QByteArray("SYST:VERS?\r\n"));
}

TEST_F(PortEngineTest, DetachedPortDeliversNothingUntilAttached)
{
    ASSERT_TRUE(e.engine.DetachReceiver());
    EXPECT_FALSE(bool(e.comm.rxHandler()));
    // A query is pending on purpose: if the detached engine still got the line, the step would run
    // and be recorded.
    e.engine.FPendingQuery = 1;
    device.send("for the transfer\r\n");
    ASSERT_TRUE(waitFor([&] { return e.comm.port().bytesAvailable() > 0 || e.comm.port().waitForReadyRead(10); }));
    EXPECT_TRUE(e.stepQueries.isEmpty());
    EXPECT_EQ(e.comm.port().readAll(), QByteArray("for the transfer\r\n"));

    ASSERT_TRUE(e.engine.AttachReceiver());
    device.send("ls 7330\r\n");
    ASSERT_TRUE(waitFor([&] { return !e.stepQueries.isEmpty(); }));
    EXPECT_EQ(e.stepBuffers[0], QByteArray("ls 7330\r\n"));
}
