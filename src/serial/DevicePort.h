#pragma once
// The device's serial port as the tool's port layer (VaComm) and the file
// transfer use it. On Linux and other POSIX systems it is QSerialPort, which
// reads a tty or a pseudo-terminal through the event loop's own notifier.
// On Windows it is DevicePortWin32: the programmer's Win32 port (one layer
// for both programs) behind the subset of QSerialPort's interface used here,
// with a thread that polls what the driver has queued. QSerialPort's Windows
// half waits on WaitCommEvent, which Wine cannot serve for a pseudo-terminal,
// so the tool could not be tested there against the simulator.
#include <QtGlobal>

#ifdef Q_OS_WIN
#include "serial/DevicePortWin32.h"
#else
#include <QSerialPort>
namespace serial {
using DevicePort = QSerialPort;
}
#endif
