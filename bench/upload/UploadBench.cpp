// Helper for bench/upload/run: the job's YModem transfers on their own.
//   upload-bench ymodem <COM number> <item>...
// An item is rcv:<file> (the device stores it) or unz:<ABC>:<archive> (the
// device unpacks it into ABC and reports until "del"). Each item is its
// command and its transfer, nothing else; prints the seconds of all.
#include "serial/VaComm.h"
#include "upload/YModemFileSender.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args[0] != QLatin1String("ymodem")) {
        std::fputs("usage: upload-bench ymodem <COM number> rcv:<file>|unz:<ABC>:<archive>...\n", stderr);
        return 2;
    }
    serial::VaComm comm;
    comm.setPortNum(args[1].toInt());
    comm.setBaudRate(115200);
    try {
        comm.open();
    } catch (const serial::SerialError &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    upload::YModemFileSender sender(comm);
    QElapsedTimer clock;
    clock.start();
    for (const QString &item : args.mid(2)) {
        const bool unpack = item.startsWith(QLatin1String("unz:"));
        const QString path = unpack ? item.section(QLatin1Char(':'), 2) : item.mid(4);
        const QByteArray command = unpack ? "SYST:FILE:UNZ " + item.section(QLatin1Char(':'), 1, 1).toLatin1() + "\\\r\n"
                                          : QByteArray("SYST:FILE:RCV\r\n");
        comm.setRxHandler({});
        comm.writeText(command);
        QEventLoop loop;
        int exitCode = -1;
        QObject::connect(&sender, &upload::FileSender::transferEnd, &loop, [&](int code) {
            exitCode = code;
            loop.quit();
        });
        sender.sendFile(path);
        loop.exec();
        if (exitCode != 0) {
            std::fprintf(stderr, "transfer of %s ended with %d\n", qPrintable(path), exitCode);
            return 1;
        }
        if (unpack) {
            QByteArray reports;
            QEventLoop unpacked;
            comm.setRxHandler([&](const QByteArray &data) {
                reports += data;
                if (reports.contains("del\r\n"))
                    unpacked.quit();
            });
            QTimer::singleShot(30000, &unpacked, &QEventLoop::quit);
            unpacked.exec();
            if (!reports.contains("del\r\n")) {
                std::fprintf(stderr, "no unpack report for %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    std::printf("seconds %.3f\n", clock.elapsed() / 1000.0);
    return 0;
}
