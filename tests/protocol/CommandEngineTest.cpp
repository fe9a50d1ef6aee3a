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

struct Engine {
    serial::VaComm comm;
    serial::SerialViewState view;
    CommandEngine engine{comm, view};
    QList<QByteArray> stepBuffers; // FRxBuffer seen by each identification step
    QList<int> stepQueries;
    // Transfer side
    bool cancel = false;
    QList<int> finishRestarts; // intervals
    int finishDisabled = 0;
    int xmlEnabled = 0;
    QList<float> progress;
    int sendCount = 1;

    Engine()
    {
        engine.identificationStep = [this](int q) {
            stepQueries << q;
            stepBuffers << engine.FRxBuffer;
            engine.FRxBuffer.clear();
        };
        engine.transfer.cancelRequested = [this] { return cancel; };
        engine.transfer.restartFinishUpload = [this](int ms) { finishRestarts << ms; };
        engine.transfer.disableFinishUpload = [this] { ++finishDisabled; };
        engine.transfer.enableXMLUpload = [this] { ++xmlEnabled; };
        engine.transfer.setUnpackProgress = [this](float p) { progress << p; };
        engine.transfer.sendCount = [this] { return sendCount; };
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

TEST(ReceiveEvent, UnpackReportsInStateTwo)
{
    struct Case {
        QList<QByteArray> chunks;
        int sendCount;
        QList<float> progress;
        QList<int> restarts;
        int stateAfter;
        QByteArray bufferAfter;
    };
    const Case cases[] = {
        // A count raises the row to 70 + 0.3 * count * 100 / FSendCount and
        // restarts the 10 s watchdog.
        {{"3\r\n"}, 1, {float(3 * 100.0 / 1 * 0.3 + 70)}, {10000}, 2, ""},
        {{"3\r\n"}, 4, {float(3 * 100.0 / 4 * 0.3 + 70)}, {10000}, 2, ""},
        {{"1", "2\r", "\n"}, 20, {float(12 * 100.0 / 20 * 0.3 + 70)}, {10000}, 2, ""},
        // Not a count: the watchdog fires at once; the text stays for the message.
        {{"0\r\n"}, 1, {}, {1}, 2, "0\r\n"},
        {{"error\r\n"}, 1, {}, {1}, 2, "error\r\n"},
        // Every line is examined (the end of the buffer alone once was):
        // the count is shown, then "unz" leads on.
        {{"12\r\nunz\r\n"}, 1, {float(12 * 100.0 / 1 * 0.3 + 70)}, {10000}, 3, ""},
        // An error line before "unz" in the same chunk is the unpack error.
        {{"Error: disk full\r\nunz\r\n"}, 1, {}, {1}, 2, "Error: disk full\r\nunz\r\n"},
        {{"1\r\nError: disk full\r\nunz\r\n"}, 1, {float(1 * 100.0 / 1 * 0.3 + 70)}, {10000, 1}, 2,
         "Error: disk full\r\nunz\r\n"},
    };
    for (const Case &c : cases) {
        Engine e;
        e.sendCount = c.sendCount;
        e.engine.FTransferState = 2;
        e.feed(c.chunks);
        EXPECT_EQ(e.progress, c.progress) << c.chunks.join("|").toStdString();
        EXPECT_EQ(e.finishRestarts, c.restarts) << c.chunks.join("|").toStdString();
        EXPECT_EQ(e.engine.FTransferState, c.stateAfter);
        EXPECT_EQ(e.engine.FRxBuffer, c.bufferAfter);
        EXPECT_TRUE(e.stepQueries.isEmpty()); // transfers come before identification
    }
}

TEST(ReceiveEvent, UnzThenDelContinuesTheSequence)
{
    Engine e;
    e.engine.FTransferState = 2;
    e.engine.FPendingQuery = 1; // must not see these lines
    e.feed({"1\r\n", "2\r\n", "un", "z\r\n"});
    EXPECT_EQ(e.engine.FTransferState, 3);
    EXPECT_EQ(e.finishDisabled, 1);
    // unz leads to state 3 but state 3's test waits for the next event
    EXPECT_EQ(e.xmlEnabled, 0);
    e.feed({"deleting archive\r\nd", "el\r\n"});
    EXPECT_EQ(e.xmlEnabled, 1);
    EXPECT_TRUE(e.engine.FRxBuffer.isEmpty());
    EXPECT_TRUE(e.stepQueries.isEmpty());
}

TEST(ReceiveEvent, OtherLineInStateThreeIsAnUnpackError)
{
    Engine e;
    e.engine.FTransferState = 3;
    e.feed({"oops\r\n"});
    EXPECT_EQ(e.finishRestarts, QList<int>{1});
    EXPECT_EQ(e.xmlEnabled, 0);
    EXPECT_EQ(e.engine.FRxBuffer, QByteArray("oops\r\n"));
}

TEST(ReceiveEvent, CancelEndsTheTransferStates)
{
    for (int state : {2, 3}) {
        Engine e;
        e.cancel = true;
        e.engine.FTransferState = state;
        e.feed({"5\r\n"});
        EXPECT_EQ(e.engine.FTransferState, 0);
        EXPECT_TRUE(e.engine.FRxBuffer.isEmpty());
        EXPECT_EQ(e.finishDisabled, 1);
        EXPECT_EQ(e.xmlEnabled, 1);
    }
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
        e.comm.purge();
        device.send(c.sent);
        char buffer[64];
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
    EXPECT_EQ(e.engine.ReadAnswer(buffer, 16, "\r\n", 1000), 6);
    e.engine.FPendingQuery = 5;
    ASSERT_TRUE(waitFor([&] { return !e.stepQueries.isEmpty(); }));
    EXPECT_EQ(e.stepBuffers[0], QByteArray("rest\r\n"));
}

TEST_F(PortEngineTest, CommandsGoOutWithLineEnd)
{
    EXPECT_TRUE(e.engine.SendCommand("SYST:VERS?"));
    ASSERT_TRUE(waitFor([&] { return device.received.size() >= 12; }));
    EXPECT_EQ(device.received, QByteArray("SYST:VERS?\r\n"));
}

TEST_F(PortEngineTest, DetachedPortDeliversNothingUntilAttached)
{
    ASSERT_TRUE(e.engine.DetachReceiver());
    EXPECT_FALSE(bool(e.comm.rxHandler()));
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
