#pragma once
#include <QList>
#include <QString>

namespace platform {

// A port the system knows, identified by its COM number.
struct SystemPort {
    int number = 0;        // n of "COMn"
    QString device;        // path that opens it, e.g. /dev/ttyACM0 or ports/COM7
    QString description;   // USB description or empty (a link: its target)
    // The USB device behind it (also behind a link), where it is one.
    QString product;       // its product name
    QString serialNumber;  // its serial number
};

constexpr int kMaxComNumber = 256;

// The folder of COMn links beside the settings file.
QString portsFolder();

// The path that opens COMn: ports/COMn when that link exists, else the
// mapped device (/dev/ttyACM0.. for 1-32, /dev/ttyUSB0.. for 33-64,
// /dev/ttyS0.. for 65-96). Empty when n has no mapping.
QString comDevicePath(int n);

// The COM number for a device path (inverse of the mapping), 0 when none.
int comNumberForDevice(const QString &device);

// The ports that exist now: the links in ports/ and the mapped devices the
// system lists, sorted by number, each number once (a link wins).
QList<SystemPort> listSystemPorts();

// True when the open port behind this handle has been hung up: the device
// is gone (a pty whose master closed reads as end of file, not as an error).
bool portHungUp(qintptr handle);

} // namespace platform
