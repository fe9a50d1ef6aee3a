#pragma once
// The station's test fixture: a program folder of the test's own, simulated
// Lab Standard 2x20 devices linked as ports/COMn, a small package, and the
// station run as a process to its end.
#include "../packages/ZipMaker.h"
#include "../upload/BoardImage.h"
#include "TestPaths.h"

#include "Simulator.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

QByteArray pattern(int n, int seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31 + seed) & 0xFF);
    return b;
}

// Waits for cond while the caller's process objects get their events.
bool waitFor(const std::function<bool()> &cond, int boundMs)
{
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > boundMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

struct HttpAnswer {
    int status = 0;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// The answer to request (bytes as sent) over a connection of its own,
// bounded, so that a server that never answers fails the test; closed: the
// server closed the connection after its answer.
[[maybe_unused]] HttpAnswer rawHttp(quint16 port, const QByteArray &request, bool head = false, bool *closed = nullptr)
{
    HttpAnswer a;
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return a;
    s.write(request);
    QByteArray in;
    QElapsedTimer t;
    t.start();
    qsizetype headEnd = -1;
    qsizetype length = -1;
    while (t.elapsed() < 10000) {
        if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
            const QList<QByteArray> lines = in.left(headEnd).split('\n');
            a.status = lines.value(0).split(' ').value(1).toInt();
            for (const QByteArray &l : lines.mid(1)) {
                const qsizetype colon = l.indexOf(':');
                if (colon > 0)
                    a.headers.insert(l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed());
            }
            length = head ? 0 : a.headers.value("content-length", "-1").toLongLong();
        }
        if (headEnd >= 0 && length >= 0 && in.size() >= headEnd + 4 + length)
            break;
        if (!s.waitForReadyRead(100) && s.state() != QAbstractSocket::ConnectedState && !s.bytesAvailable())
            break;
        in += s.readAll();
    }
    if (headEnd >= 0)
        a.body = in.mid(headEnd + 4, length >= 0 ? length : -1);
    if (closed)
        *closed = s.state() == QAbstractSocket::UnconnectedState || s.waitForDisconnected(5000);
    return a;
}

// One request as a browser or curl sends it; headers: the lines after the
// request line (a Host header among them).
[[maybe_unused]] HttpAnswer http(quint16 port, const QByteArray &method, const QByteArray &target, const QByteArray &body = {},
                                 const QByteArray &headers = "Host: 127.0.0.1\r\n")
{
    return rawHttp(port,
                   method + ' ' + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n" +
                       (body.isEmpty() ? QByteArray()
                                       : "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n") +
                       "\r\n" + body,
                   method == "HEAD");
}

[[maybe_unused]] quint16 servedPort(QProcess &p, QByteArray &err)
{
    static const QRegularExpression said(QStringLiteral("status page: http://127\\.0\\.0\\.1:([0-9]+)/"));
    QRegularExpressionMatch m;
    waitFor([&] {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        m = said.match(QString::fromLocal8Bit(err));
        return m.hasMatch() || p.state() != QProcess::Running;
    }, 60000);
    return quint16(m.captured(1).toUInt());
}

class StationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The digital flow with short delays; every test port a Lab Standard 2x20.
        QByteArray ini = "[DEVICE]\nDeviceType=Lab Standard 2x20\n[DELAYS]\nDelayAfterDigital=200\nDelayAfterAnalog=200\n[COMNEW]\n";
        for (int n = 11; n <= 14; ++n)
            ini += QStringLiteral("Device%1=2\nBaudRate%1=57600\nDatabits%1=4\nParity%1=0\nStopBit%1=0\n").arg(n).toLatin1();
        QFile f(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
        f.close();
        settings = ini;
        ledger = home.filePath(QStringLiteral("ledger.jsonl"));
    }

    devsim::Simulator &addDevice(int com, const devsim::Faults &faults = {}, int lineRate = 0, const QString &serial = {})
    {
        devsim::Options o;
        o.model = devsim::Model::LabStandard2x20;
        o.bootDelayMs = 50;
        o.faults = faults;
        o.lineRate = lineRate;
        o.texts.serial = (serial.isEmpty() ? QStringLiteral("LS000%1").arg(com * 111) : serial).toStdString();
        sims.push_back(std::make_unique<devsim::Simulator>(o));
        devsim::Simulator &sim = *sims.back();
        EXPECT_TRUE(sim.start());
        EXPECT_TRUE(sim.waitForMode(devsim::Mode::Firmware, 5000));
        return sim;
    }
    void link(devsim::Simulator &sim, int com) { sim.linkAsCom(com, home.path().toStdString()); }

    // A small digital image first, then a user interface the device unpacks
    // and an archive whose file goes on its own.
    QString package()
    {
        const QString gui = home.filePath(QStringLiteral("gui.zip"));
        EXPECT_TRUE(MakeZip(gui, {{"main.bmp", pattern(3000, 1)}}));
        const QString fwx = home.filePath(QStringLiteral("fwx.zip"));
        EXPECT_TRUE(MakeZip(fwx, {{"ls_notes.txt", pattern(1500, 3)}}));
        QFile g(gui), x(fwx);
        EXPECT_TRUE(g.open(QIODevice::ReadOnly) && x.open(QIODevice::ReadOnly));
        const QString path = home.filePath(QStringLiteral("ls_fw_510.zip"));
        EXPECT_TRUE(MakeZip(path, {{"ls_fwd_370.hex", flowtest::IntelHex(image)},
                                   {"ls_gui_50904slk.zip", g.readAll()},
                                   {"ls_fwx_509.zip", x.readAll()}}));
        return path;
    }

    // modifier runs in the station's process before it starts (limits, its output).
    void startStation(QProcess &p, const QStringList &args, std::function<void()> modifier = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QORBIN_HOME"), home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        for (const QString &key : extraEnv.keys())
            env.insert(key, extraEnv.value(key));
        p.setProcessEnvironment(env);
        if (modifier)
            p.setChildProcessModifier(modifier);
        p.start(QString::fromStdString(TestProgramPath("qorbin-station")),
                args.contains(QLatin1String("--ledger")) || extraEnv.contains(QStringLiteral("QORBIN_LEDGER"))
                    ? args
                    : args + QStringList{QStringLiteral("--ledger"), ledger});
        ASSERT_TRUE(p.waitForStarted());
    }

    // Runs the station to its end (bounded) and returns its exit status.
    int runStation(const QStringList &args, QByteArray *out = nullptr, QByteArray *err = nullptr,
                   std::function<void()> modifier = {})
    {
        QProcess p;
        startStation(p, args, modifier);
        if (!p.waitForFinished(180000)) {
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "the station did not end by itself";
            return -1000;
        }
        if (out)
            *out = p.readAllStandardOutput();
        const QByteArray e = p.readAllStandardError();
        if (err)
            *err = e;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -999;
    }

    QList<QJsonObject> ledgerLines() const
    {
        QList<QJsonObject> lines;
        QFile f(ledger);
        if (!f.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        return lines;
    }

    bool programmed(devsim::Simulator &sim) const
    {
        const std::vector<uint8_t> flash = sim.flash(devsim::Board::Digital);
        const std::vector<uint8_t> expected = flowtest::Patched(image);
        if (flash.size() < expected.size() || !std::equal(expected.begin(), expected.end(), flash.begin()))
            return false;
        QFile notes(QString::fromStdString(sim.storageFolder()) + QStringLiteral("/ls_notes.txt"));
        QFile bmp(QString::fromStdString(sim.storageFolder()) + QStringLiteral("/SLK/main.bmp"));
        return notes.open(QIODevice::ReadOnly) && notes.readAll() == pattern(1500, 3) &&
               bmp.open(QIODevice::ReadOnly) && bmp.readAll() == pattern(3000, 1);
    }

    // Older than the simulator's 3.60/2.48: a fit check refuses both members.
    QString olderPackage()
    {
        const QString path = home.filePath(QStringLiteral("ls_fw_500.zip"));
        EXPECT_TRUE(MakeZip(path, {{"ls_fwd_290.hex", flowtest::IntelHex(image)},
                                   {"ls_fwa_240.hex", flowtest::IntelHex(flowtest::BoardImage(3000, 9))}}));
        return path;
    }

    QByteArray sha256(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256) : QByteArray();
    }

    QByteArray settingsNow() const
    {
        QFile f(home.filePath(QStringLiteral("Qorbin_USB.ini")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QProcessEnvironment extraEnv; // more for the station's environment
    QByteArray settings;
    QString ledger;
    std::vector<std::unique_ptr<devsim::Simulator>> sims;
    const std::vector<uint8_t> image = flowtest::BoardImage(4000, 7);
};

[[maybe_unused]] QJsonObject bySerial(const QList<QJsonObject> &lines, const QString &serial)
{
    for (const QJsonObject &o : lines)
        if (o.value(QLatin1String("serial")).toString() == serial)
            return o;
    return {};
}

} // namespace
