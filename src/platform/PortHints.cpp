/*
 * Builds a hint for a silent port when ModemManager may be taking its data. The hint depends on
 * the port being a ttyACM device and on whether the service runs, which a replaceable probe or the
 * system bus tells.
 */
#include "platform/PortHints.h"

#include <QFileInfo>
#ifdef QORBIN_WITH_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#endif

namespace platform {
namespace {

// Empty until one is set, which means the system bus is asked.
std::function<bool()> &probe()
{
    static std::function<bool()> p;
    return p;
}

bool modemManagerOnSystemBus()
{
#ifndef QORBIN_WITH_DBUS
    return false; // no system bus here, so no ModemManager to ask
#else
    QDBusConnection bus = QDBusConnection::systemBus();
    // A failed query yields false, so it counts as not running.
    return bus.isConnected() && bus.interface() &&
           bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.ModemManager1")).value();
#endif
}

} // namespace

QString ModemManagerHint(const QString &portPath, bool modemManagerRunning)
{
    if (!modemManagerRunning)
        return {};
    // Links (ports/COMn, /dev/serial/by-id) lead to the device itself.
    const QString device = QFileInfo(portPath).canonicalFilePath();
    // The canonical path is empty when the device no longer exists; the name then comes from the
    // path as given.
    const QString name = QFileInfo(device.isEmpty() ? portPath : device).fileName();
    if (!name.startsWith(QLatin1String("ttyACM")))
        return {};
    return QStringLiteral("ModemManager is running and may be taking the bytes of /dev/%1: "
                          "tell it to ignore the device (ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a udev rule, "
                          "see docs/ports.md beside the README), then plug the device in again")
        .arg(name);
}

QString PortSilenceHint(const QString &portPath)
{
    // A probe that is set replaces the bus query entirely.
    return ModemManagerHint(portPath, probe() ? probe()() : modemManagerOnSystemBus());
}

void setModemManagerProbe(std::function<bool()> p) { probe() = std::move(p); }

} // namespace platform
