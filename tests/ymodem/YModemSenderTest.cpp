// The YModem sender against real receivers over ptys: lrzsz's "rb", the
// simulated device's receiver, and a receiver the test plays by hand.
#include "YModemPeers.h"

#include "Simulator.h"
#include "platform/DiagnosticLog.h"
#include "serial/VaComm.h"
#include "serial/VaYModem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace ymodem_test;
using serial::VaYModem;

namespace {

constexpr int kCom = 7;

QByteArray pseudoRandom(qint64 size, quint32 seed)
{
    QByteArray data(size, '\0');
    quint32 x = seed;
    for (char &c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return data;
}

// The empty block 0 that ends a batch: no name, CRC 0.
QByteArray endOfBatchBlock()
{
    return QByteArray("\x01\x00\xFF", 3) + QByteArray(130, '\0');
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class YModemSender : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        QDir(m_work.path()).mkpath(QStringLiteral("out"));
        QDir(m_work.path()).mkpath(QStringLiteral("in"));
        ym.setComm(&comm);
        QObject::connect(&ym, &VaYModem::transferEnd, [this](int code) {
            ++ends;
            endCode = code;
        });
        QObject::connect(&ym, &VaYModem::packetEvent, [this](int packet, qint64 bytes) {
            counts.append(bytes);
            if (onPacket)
                onPacket(packet);
        });
    }
    void TearDown() override { comm.close(); }

    QString makeFile(const QString &name, qint64 size, quint32 seed)
    {
        const QString path = m_work.path() + QStringLiteral("/out/") + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(pseudoRandom(size, seed));
        return path;
    }
    QString received(const QString &name) const { return m_work.path() + QStringLiteral("/in/") + name; }
    std::string inFolder() const { return (m_work.path() + QStringLiteral("/in")).toStdString(); }

    void openPort()
    {
        comm.setPortNum(kCom);
        comm.open();
    }

    bool start(const QStringList &files)
    {
        ym.clearFiles();
        for (const QString &f : files)
            ym.addFile(f);
        return ym.Execute();
    }

    bool waitEnd(int ms) { return waitFor([this] { return ends > 0; }, ms); }

    struct RbRun {
        int code = -1;
        int rbStatus = -1;
        qsizetype naks = 0; // blocks rb refused
    };

    // Sends the files to "rb --ymodem <extra>" through a bridge. `action`
    // runs at the given packet of the transfer.
    RbRun sendToRb(const QStringList &files, const std::vector<std::string> &extra = {}, int actionAt = 0,
                   std::function<void(PtyBridge &, PeerProcess &)> action = {}, int rbWaitMs = 20000)
    {
        RbRun r;
        PtyBridge bridge(home.path(), kCom);
        EXPECT_TRUE(bridge.ok());
        std::vector<std::string> args = {"rb", "--ymodem"};
        args.insert(args.end(), extra.begin(), extra.end());
        PeerProcess rb(args, bridge.peerEnd(), inFolder());
        bridge.closePeerEnd();
        // The device's first 'C' waits in the port when the tool starts.
        EXPECT_TRUE(waitFor([&] { return bridge.fromPeer.contains('C'); }, 10000));
        openPort();
        bool done = false;
        onPacket = [&](int packet) {
            if (action && !done && packet >= actionAt) {
                done = true;
                action(bridge, rb);
            }
        };
        EXPECT_TRUE(start(files));
        EXPECT_TRUE(waitEnd(180000));
        r.code = endCode;
        r.rbStatus = rb.wait(rbWaitMs);
        r.naks = bridge.fromPeer.count('\x15');
        onPacket = {};
        comm.close();
        return r;
    }

    void expectDelivered(const RbRun &r, const QStringList &files)
    {
        EXPECT_EQ(r.code, VaYModem::Success);
        EXPECT_EQ(r.rbStatus, 0);
        for (const QString &f : files)
            EXPECT_TRUE(contents(received(QFileInfo(f).fileName())) == contents(f)) << f.toStdString();
    }

    ProgramHome home;
    serial::VaComm comm;
    VaYModem ym;
    int ends = 0;
    int endCode = -1;
    QList<qint64> counts;
    std::function<void(int)> onPacket;

private:
    QTemporaryDir m_work;
};

// Block 0, the choice of block sizes, the padding, a refused block, the
// EOT handshake and the end of the batch, byte for byte; the progress
// counts file bytes; the port's receive handler is given back.
TEST_F(YModemSender, FramesOneFileByteForByte)
{
    ScriptedReceiver rx(home.path(), kCom);
    ASSERT_TRUE(rx.ok());
    const QString path = makeFile(QStringLiteral("fw.bin"), 1025, 1);
    const QByteArray data = contents(path);
    openPort();
    QByteArray afterwards;
    comm.setRxHandler([&](const QByteArray &b) { afterwards += b; });
    ASSERT_TRUE(start({path}));

    EXPECT_EQ(rx.drain(200), QByteArray()) << "nothing before the receiver asks";
    rx.send("C");
    const QByteArray h = rx.read(133);
    ASSERT_EQ(h.size(), 133);
    EXPECT_EQ(h.left(3), QByteArray("\x01\x00\xFF", 3));
    const QByteArray mtime =
        QByteArray::number(QFileInfo(path).lastModified().toSecsSinceEpoch(), 8);
    const QByteArray info = QByteArray("fw.bin\0" "1025 ", 12) + mtime;
    EXPECT_EQ(h.mid(3, info.size()), info);
    EXPECT_EQ(h.mid(3 + info.size(), 128 - info.size()), QByteArray(128 - info.size(), '\0'));
    EXPECT_EQ(quint16(quint8(h[131]) << 8 | quint8(h[132])), crc16(h.mid(3, 128)));

    rx.send("\x06" "C");
    const QByteArray b1 = rx.read(1029);
    ASSERT_EQ(b1.size(), 1029);
    EXPECT_EQ(b1.left(3), QByteArray("\x02\x01\xFE", 3));
    EXPECT_EQ(b1.mid(3, 1024), data.left(1024));
    EXPECT_EQ(quint16(quint8(b1[1027]) << 8 | quint8(b1[1028])), crc16(data.left(1024)));

    rx.send("\x15"); // refused: the same block again
    EXPECT_EQ(rx.read(1029), b1);
    rx.send("\x06"); // one byte left: a short block, padded
    const QByteArray b2 = rx.read(133);
    ASSERT_EQ(b2.size(), 133);
    EXPECT_EQ(b2.left(3), QByteArray("\x01\x02\xFD", 3));
    const QByteArray last = data.mid(1024) + QByteArray(127, '\x1A');
    EXPECT_EQ(b2.mid(3, 128), last);
    EXPECT_EQ(quint16(quint8(b2[131]) << 8 | quint8(b2[132])), crc16(last));

    rx.send("\x06");
    EXPECT_EQ(rx.read(1), "\x04");
    rx.send("\x15");
    EXPECT_EQ(rx.read(1), "\x04");
    rx.send("\x06" "C");
    EXPECT_EQ(rx.read(133), endOfBatchBlock());
    EXPECT_EQ(ends, 0) << "not done before the end is acknowledged";
    rx.send("\x06");
    ASSERT_TRUE(waitEnd(5000));
    EXPECT_EQ(endCode, VaYModem::Success);
    EXPECT_EQ(counts, (QList<qint64>{1024, 1025}));

    rx.send("ok\r\n");
    EXPECT_TRUE(waitFor([&] { return afterwards == "ok\r\n"; }, 3000));
    EXPECT_EQ(ends, 1);
}

// Files around the block sizes, an empty one and a large one.
class ToRb : public YModemSender, public ::testing::WithParamInterface<qint64> {};

TEST_P(ToRb, FileArrivesWhole)
{
    const QString f = makeFile(QStringLiteral("f%1.bin").arg(GetParam()), GetParam(), quint32(GetParam()));
    const RbRun r = sendToRb({f});
    expectDelivered(r, {f});
}

INSTANTIATE_TEST_SUITE_P(Sizes, ToRb, ::testing::Values(0, 1, 127, 128, 1023, 1024, 1025, 5 * 1024 * 1024),
                         [](const auto &info) { return std::to_string(info.param); });

TEST_F(YModemSender, BatchOfThreeToRb)
{
    const QStringList files = {makeFile(QStringLiteral("a.txt"), 3000, 1),
                               makeFile(QStringLiteral("b.dat"), 0, 2),
                               makeFile(QStringLiteral("c.bin"), 70001, 3)};
    const RbRun r = sendToRb(files);
    expectDelivered(r, files);
    EXPECT_EQ(QDir(QString::fromStdString(inFolder())).entryList(QDir::Files).size(), 3);
}

// rb --errors N spoils a block every N bytes it receives: now and then a
// block is repeated once (within MaxErrors); at every block, the first
// data block never gets through and the receiver is told to stop.
TEST_F(YModemSender, CrcErrorsFromRb)
{
    struct Case {
        int every;
        int code;
    };
    for (const Case &k : {Case{8000, VaYModem::Success}, Case{1000, VaYModem::TooManyErrors}}) {
        SCOPED_TRACE(k.every);
        ends = 0;
        const QString f = makeFile(QStringLiteral("e%1.bin").arg(k.every), 40000, 5);
        const RbRun r = sendToRb({f}, {"--errors", std::to_string(k.every)});
        EXPECT_EQ(r.code, k.code);
        if (k.code == VaYModem::Success) {
            expectDelivered(r, {f});
            EXPECT_GT(r.naks, 0) << "blocks were repeated";
        } else {
            EXPECT_GT(r.rbStatus, 0) << "rb ends by itself: it got the cancel";
            EXPECT_FALSE(QFileInfo::exists(received(QFileInfo(f).fileName())) &&
                         contents(received(QFileInfo(f).fileName())) == contents(f));
        }
    }
}

// The receiver goes away in the middle of a file: by its cancel sequence
// (CAN CAN on the line, or rb's own when it is told to stop), silently
// (killed), or with the port (the device vanishes).
TEST_F(YModemSender, ReceiverStopsMidFile)
{
    struct Case {
        const char *name;
        std::function<void(PtyBridge &, PeerProcess &)> action;
        int code;
    };
    const Case cases[] = {
        {"CAN CAN", [](PtyBridge &b, PeerProcess &) { b.injectToHost("\x18\x18"); }, VaYModem::CancelledByReceiver},
        {"rb terminated", [](PtyBridge &, PeerProcess &p) { p.signal(SIGTERM); }, VaYModem::CancelledByReceiver},
        {"rb killed", [](PtyBridge &, PeerProcess &p) { p.signal(SIGKILL); }, VaYModem::TimedOut},
        {"port vanishes", [](PtyBridge &b, PeerProcess &) { b.cutHost(); }, VaYModem::PortError},
    };
    ym.setTimeout(1000);
    int n = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ends = 0;
        const QString f = makeFile(QStringLiteral("s%1.bin").arg(++n), 300000, 6);
        const RbRun r = sendToRb({f}, {}, 20, k.action, 0);
        EXPECT_EQ(r.code, k.code);
        EXPECT_EQ(ends, 1);
    }
}

// Stop: the receiver is told (it ends by itself), the code says so, and
// the port's receive handler is back.
TEST_F(YModemSender, CancelByUser)
{
    const QString f = makeFile(QStringLiteral("u.bin"), 300000, 7);
    const RbRun r = sendToRb({f}, {}, 20, [this](PtyBridge &, PeerProcess &) { ym.Cancel(); });
    EXPECT_EQ(r.code, VaYModem::CancelledByUser);
    EXPECT_GT(r.rbStatus, 0) << "rb ends by itself: it got the cancel";
    EXPECT_FALSE(comm.rxHandler());
}

// A receiver that never asks, or asks once and then stays silent: the
// transfer ends with the time-out; block 0 only after a request, and then
// once plus MaxErrors repeats, which the log counts truly.
TEST_F(YModemSender, SilentReceiverTimesOut)
{
    const QString logPath = home.path() + QStringLiteral("/ymodem.log");
    ASSERT_TRUE(platform::DiagnosticLog::open(logPath));
    for (const bool asksOnce : {false, true}) {
        SCOPED_TRACE(asksOnce);
        ScriptedReceiver rx(home.path(), kCom);
        const QString f = makeFile(QStringLiteral("t.bin"), 500, 8);
        ends = 0;
        ym.setTimeout(300);
        openPort();
        if (asksOnce)
            rx.send("C");
        ASSERT_TRUE(start({f}));
        ASSERT_TRUE(waitEnd(30000));
        EXPECT_EQ(endCode, VaYModem::TimedOut);
        const QByteArray sent = rx.drain(200);
        EXPECT_EQ(sent.count(QByteArray("\x01\x00\xFF" "t.bin", 8)), asksOnce ? 1 + ym.MaxErrors() : 0);
        EXPECT_TRUE(sent.endsWith("\x18\x18")) << "the receiver is told to stop";
        comm.close();
    }
    platform::DiagnosticLog::close();
    const QString log = QString::fromUtf8(contents(logPath));
    const int max = ym.MaxErrors();
    for (int k = 1; k <= max; ++k)
        EXPECT_EQ(log.count(QStringLiteral("block 0 again (%1 of %2 retries)").arg(k).arg(max)), 1) << k;
    EXPECT_FALSE(log.contains(QStringLiteral("(%1 of %2 retries)").arg(max + 1).arg(max))) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("block 0 given up after %1 retries").arg(max)), 1) << log.toStdString();
}

// What cannot start: a closed port, a file that cannot be read.
TEST_F(YModemSender, EndsWithoutTransfer)
{
    ScriptedReceiver rx(home.path(), kCom);
    ASSERT_TRUE(start({makeFile(QStringLiteral("p.bin"), 10, 9)}));
    EXPECT_EQ(ends, 0) << "the end is reported from the event loop";
    ASSERT_TRUE(waitEnd(5000));
    EXPECT_EQ(endCode, VaYModem::PortError);

    ends = 0;
    openPort();
    rx.send("C");
    ASSERT_TRUE(start({received(QStringLiteral("no-such-file"))}));
    ASSERT_TRUE(waitEnd(5000));
    EXPECT_EQ(endCode, VaYModem::FileError);
}

// One file to the simulated device's receiver (which answers the first EOT
// with NAK), also with a block spoilt once, and on a line paced at 2400
// baud, where a long block takes 4.3 s, longer than the time-out the
// receiver has to answer once it has the block; the port's receive handler
// gets the device's answers again afterwards.
TEST_F(YModemSender, ToDeviceSimulator)
{
    const struct {
        int corrupt;
        int lineRate; // 0: the pty's own pace
        qint64 size;
        int timeoutMs;
    } cases[] = {{0, 0, 3001, 5000}, {2, 0, 3001, 5000}, {0, 2400, 1100, 1000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.corrupt);
        SCOPED_TRACE(c.lineRate);
        devsim::Options o;
        o.bootDelayMs = 50;
        o.faults.ymodemCorruptBlock = c.corrupt;
        o.lineRate = c.lineRate;
        devsim::Simulator sim(o);
        ASSERT_TRUE(sim.start());
        ASSERT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 5000));
        ASSERT_FALSE(sim.linkAsCom(kCom, home.path().toStdString()).empty());
        const QString f = makeFile(QStringLiteral("notes.txt"), c.size, 10);
        ends = 0;
        comm.setBaudRate(c.lineRate > 0 ? c.lineRate : 57600);
        ym.setTimeout(c.timeoutMs);
        openPort();
        QByteArray answers;
        ASSERT_TRUE(comm.writeText("SYST:FILE:RCV\r\n"));
        QThread::msleep(200);
        ASSERT_TRUE(start({f}));
        ASSERT_TRUE(waitEnd(60000));
        EXPECT_EQ(endCode, VaYModem::Success);
        ASSERT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 5000));
        const auto files = sim.receivedFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, "notes.txt");
        EXPECT_TRUE(contents(QString::fromStdString(sim.storageFolder()) + QStringLiteral("/notes.txt")) ==
                    contents(f));

        comm.setRxHandler([&](const QByteArray &b) { answers += b; });
        QThread::msleep(600); // the device drops what follows a receive until the line is quiet
        comm.writeText("*IDN?\r\n");
        EXPECT_TRUE(waitFor([&] { return answers.contains("\r\n"); }, 5000));
        EXPECT_EQ(answers, "LS 7330\r\n");
        comm.setRxHandler({});
        comm.close();
    }
}

} // namespace
