// Sends one file with VaYModem to the device on a tty, as the tool does:
// "SYST:FILE:RCV", then the transfer. Prints
//   code <exit code> seconds <transfer time> sent <bytes written> text <exit text>
// The time runs from the command to the end event.
//   ymodem-bench <tty path> <file> [baud]
#include "platform/ProgramFolder.h"
#include "serial/VaComm.h"
#include "serial/VaYModem.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: ymodem-bench <tty> <file> [baud]\n");
        return 2;
    }
    // The port is reached as COM1 through a link in a program folder of its own.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("ports"));
    QFile::link(QString::fromLocal8Bit(argv[1]), home.path() + QStringLiteral("/ports/COM1"));
    platform::setProgramFolderOverride(home.path());

    serial::VaComm comm;
    comm.setPortNum(1);
    comm.setBaudRate(argc > 3 ? std::atoi(argv[3]) : 115200);
    try {
        comm.open();
    } catch (const serial::SerialError &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message));
        return 2;
    }
    serial::VaYModem ym;
    ym.setComm(&comm);
    ym.addFile(QString::fromLocal8Bit(argv[2]));

    qint64 sent = 0;
    QObject::connect(&comm.port(), &QSerialPort::bytesWritten, [&](qint64 n) { sent += n; });
    QElapsedTimer clock;
    int code = -1;
    QObject::connect(&ym, &serial::VaYModem::transferEnd, [&](int c) {
        code = c;
        app.quit();
    });
    QTimer::singleShot(0, [&] {
        clock.start();
        comm.port().write("SYST:FILE:RCV\r\n");
        sent = -qint64(sizeof "SYST:FILE:RCV\r\n" - 1); // the command is not part of the transfer
        ym.Execute();
    });
    app.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("code %d seconds %.3f sent %lld text %s\n", code, seconds, (long long)sent,
                qPrintable(serial::YModemExitText(code)));
    comm.close();
    return code == 0 ? 0 : 1;
}
