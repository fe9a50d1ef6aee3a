// libFuzzer target: the YModem sender's reaction to whatever the receiver
// sends, delivered in chunks through the port's receive handler, on a real
// port (a pseudo-terminal whose other side only drains). Every transfer ends
// exactly once with a known code and gives the port's handler back; the
// progress never passes the file; and "success" needs at least the answers
// a receiver must give for that batch.
#include "FuzzCheck.h"
#include "FuzzTemp.h"
#include "FuzzInput.h"

#include "platform/ProgramFolder.h"
#include "serial/VaComm.h"
#include "serial/VaYModem.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>

namespace {

constexpr int kCom = 9;
// File sizes: empty, short, one short block, just over the long-block
// threshold, several blocks.
constexpr std::array<qint64, 5> kSizes = {0, 1, 128, 7 * 128 + 1, 3000};

struct Port {
    QTemporaryDir temp{fuzz::TempFolderTemplate(QStringLiteral("ymodem-fuzz"))};
    int master = -1;
    serial::VaComm comm;
    QStringList files;
};
Port *port = nullptr;

void drain()
{
    char buffer[4096];
    while (::read(port->master, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "ymodem_sender_fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static Port p;
    port = &p;
    const QString home = p.temp.path();
    platform::setProgramFolderOverride(home);
    termios tio{};
    cfmakeraw(&tio);
    int slave = -1;
    char slaveName[256] = {};
    if (::openpty(&p.master, &slave, slaveName, &tio, nullptr) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        std::abort();
    }
    ::fcntl(p.master, F_SETFL, ::fcntl(p.master, F_GETFL) | O_NONBLOCK);
    QDir(home).mkpath(QStringLiteral("ports"));
    QFile::link(QString::fromLocal8Bit(slaveName), home + QStringLiteral("/ports/COM%1").arg(kCom));
    for (size_t i = 0; i < kSizes.size(); ++i) {
        const QString path = home + QStringLiteral("/file%1.bin").arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        QByteArray bytes(kSizes[i], '\0');
        for (qsizetype k = 0; k < bytes.size(); ++k)
            bytes[k] = char(k * 7 + i);
        f.write(bytes);
        p.files << path;
    }
    p.comm.setPortNum(kCom);
    p.comm.open();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t choice = in.byte();

    serial::VaYModem sender;
    sender.setComm(&port->comm);
    sender.setTimeout(60000); // no time-out within one input
    sender.setMaxErrors(choice & 3);
    // One to three files of the batch.
    QList<qint64> sizes;
    for (int i = 0, n = 1 + (choice >> 2) % 3; i < n; ++i) {
        const int which = (choice >> (4 + i)) % int(kSizes.size());
        sender.addFile(port->files[which]);
        sizes << kSizes[size_t(which)];
    }

    bool handlerBack = false;
    port->comm.setRxHandler([&handlerBack](const QByteArray &) { handlerBack = true; });
    QList<int> ends;
    QObject::connect(&sender, &serial::VaYModem::transferEnd, [&ends](int code) { ends << code; });
    QObject::connect(&sender, &serial::VaYModem::packetEvent, [&](int packet, qint64 bytes) {
        const qint64 fileSize = sizes.value(sender.currentFile(), -1);
        FUZZ_CHECK(packet >= 1 && bytes > 0 && bytes <= fileSize, "packet %d, %lld of %lld bytes", packet,
                   (long long)bytes, (long long)fileSize);
    });

    FUZZ_CHECK(sender.Execute(), "a transfer was already running");
    QCoreApplication::processEvents();
    int acks = 0, cs = 0;
    while (!in.atEnd() && ends.isEmpty()) {
        const QByteArray bytes = in.chunk();
        acks += bytes.count(char(0x06));
        cs += bytes.count('C');
        const serial::VaComm::RxHandler handler = port->comm.rxHandler();
        handler(bytes);
        drain();
        QCoreApplication::processEvents();
    }
    if (sender.running()) {
        sender.Cancel();
        // A cancel waits for the receiver's answer to the block on the line
        // (or the sender's time-out): the receiver answers once more.
        if (sender.running() && port->comm.rxHandler()) {
            const serial::VaComm::RxHandler handler = port->comm.rxHandler();
            handler(QByteArray(1, char(0x15)));
        }
    }
    const QDeadlineTimer deadline(10000);
    while (ends.isEmpty() && !deadline.hasExpired()) {
        drain();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    drain();
    QCoreApplication::processEvents();

    FUZZ_CHECK(ends.size() == 1, "%d transfer ends", int(ends.size()));
    const int code = ends.front();
    FUZZ_CHECK(code >= serial::VaYModem::Success && code <= serial::VaYModem::FileError, "exit code %d", code);
    FUZZ_CHECK(!sender.running(), "still running after its end");
    // The handler the port had before is back.
    handlerBack = false;
    port->comm.rxHandler()(QByteArray("x"));
    FUZZ_CHECK(handlerBack, "the port's receive handler was not given back");
    if (code == serial::VaYModem::Success) {
        // A 'C' and an ACK for each block 0, an ACK for each data block, a
        // 'C' before each file's data, and the ACK of the empty block 0 (an
        // EOT may be taken by the next 'C', so it is not counted).
        int blocks = 0;
        for (const qint64 fileSize : sizes)
            blocks += int((fileSize + 1023) / 1024);
        const int files = int(sizes.size());
        FUZZ_CHECK(acks >= files + blocks + 1 && cs >= 2 * files + 1,
                   "success after %d ACKs and %d Cs for %d files of %d blocks", acks, cs, files, blocks);
    }
    port->comm.setRxHandler({});
    return 0;
}
