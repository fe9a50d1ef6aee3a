/*
 * Translates between COM numbers and Linux device paths and lists the ports that are present. One
 * table of device families serves both directions, so the two mappings change together. A COMn
 * link in the ports folder takes precedence over the table, both when a path is looked up and when
 * the list is built.
 */
#include "platform/ComPorts.h"
#include "platform/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <poll.h>

namespace platform {
namespace {
// firstCom is the number given to the family's device 0; the device's own index is added to it.
struct DeviceRange {
    int firstCom;
    const char *prefix;
};
constexpr DeviceRange kRanges[] = {
    {1, "/dev/ttyACM"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyS"},
};
// /dev/ttyUSB5 is 33 + 5 = COM38. The firstCom values must stay at least this far apart, or two
// devices would share a number.
constexpr int kRangeSize = 32;
} // namespace

QString portsFolder() { return programFolder() + QStringLiteral("/ports"); }

QString comDevicePath(int n)
{
    if (n < 1 || n > kMaxComNumber)
        return {};
    const QString link = portsFolder() + QStringLiteral("/COM%1").arg(n);
    // exists() follows a link, so isSymLink() is needed to keep a dangling COMn from falling
    // through to the mapped device of the same number.
    if (QFileInfo(link).isSymLink() || QFileInfo::exists(link))
        return link;
    for (const auto &r : kRanges)
        if (n >= r.firstCom && n < r.firstCom + kRangeSize)
            return QString::fromLatin1(r.prefix) + QString::number(n - r.firstCom);
    return {};
}

int comNumberForDevice(const QString &device)
{
    static const QRegularExpression linkName(QStringLiteral("(?:^|/)COM(\\d+)$"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (auto m = linkName.match(device); m.hasMatch() && device.startsWith(portsFolder())) {
        const int n = m.captured(1).toInt();
        return n >= 1 && n <= kMaxComNumber ? n : 0;
    }
    for (const auto &r : kRanges) {
        const QString prefix = QString::fromLatin1(r.prefix);
        if (!device.startsWith(prefix))
            continue;
        bool ok = false;
        // A suffix that is no plain number, such as "AC0" in /dev/ttySAC0, leaves ok false, and
        // the device gets no number.
        const int idx = device.mid(prefix.size()).toInt(&ok);
        if (ok && idx >= 0 && idx < kRangeSize)
            return r.firstCom + idx;
    }
    return 0;
}

QList<SystemPort> listSystemPorts()
{
    QMap<int, SystemPort> byNumber;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        const int n = comNumberForDevice(info.systemLocation());
        if (n > 0)
            byNumber.insert(n, {n, info.systemLocation(), info.description(), info.description(), info.serialNumber()});
    }
    // Links name their number themselves; a dangling link is a vanished port.
    static const QRegularExpression linkName(QStringLiteral("^COM(\\d+)$"));
    const QDir dir(portsFolder());
    for (const QFileInfo &fi : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const auto m = linkName.match(fi.fileName());
        if (!m.hasMatch() || !fi.exists())
            continue;
        const int n = m.captured(1).toInt();
        if (n < 1 || n > kMaxComNumber)
            continue;
        SystemPort port{n, fi.absoluteFilePath(), fi.symLinkTarget(), {}, {}};
        // A link to a USB port (/dev/serial/by-id/...) names that device.
        const QString target = fi.canonicalFilePath();
        // Both paths are resolved first, so a link that leads through other links still matches
        // its device.
        for (const QSerialPortInfo &info : infos)
            if (!target.isEmpty() && QFileInfo(info.systemLocation()).canonicalFilePath() == target) {
                port.product = info.description();
                port.serialNumber = info.serialNumber();
            }
        // insert() replaces an entry of the same number, so the links must come after the mapped
        // devices to win.
        byNumber.insert(n, port);
    }
    return byNumber.values();
}

bool portHungUp(qintptr handle)
{
    if (handle < 0)
        return false;
    // With a timeout of 0 this never waits. The hang-up and error bits are reported without being
    // requested; waiting input alone does not count.
    pollfd p{int(handle), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

} // namespace platform
