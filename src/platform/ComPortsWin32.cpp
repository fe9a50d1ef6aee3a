// On Windows COMn is the port itself: no links, no device mapping.
#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"

#include <QMap>
#include <QRegularExpression>
#include <QSerialPortInfo>

namespace platform {

QString portsFolder() { return programFolder() + QStringLiteral("/ports"); }

// \\.\COMn opens every port, COM10 and above included.
QString comDevicePath(int n)
{
    if (n < 1 || n > kMaxComNumber)
        return {};
    return QStringLiteral("\\\\.\\COM%1").arg(n);
}

int comNumberForDevice(const QString &device)
{
    static const QRegularExpression name(QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM(\\d+)$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const auto m = name.match(device);
    if (!m.hasMatch())
        return 0;
    const int n = m.captured(1).toInt();
    return n >= 1 && n <= kMaxComNumber ? n : 0;
}

QList<SystemPort> listSystemPorts()
{
    QMap<int, SystemPort> byNumber;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        const int n = comNumberForDevice(info.portName());
        // The USB product and serial number, where the driver tells them.
        if (n > 0)
            byNumber.insert(n, {n, comDevicePath(n), info.description(), info.description(), info.serialNumber()});
    }
    return byNumber.values();
}

// A vanished device fails its reads and writes with an error of its own.
bool portHungUp(qintptr) { return false; }

} // namespace platform
