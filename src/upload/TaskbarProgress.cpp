#include "upload/TaskbarProgress.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QVariantMap>

namespace upload {

namespace {
// A desktop session names its bus (or keeps it in the runtime folder).
// Without one the bus library would try to start a bus on the X display,
// which an unattended run must not do (and a display that does not answer
// would hold it up).
bool hasSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}
} // namespace

TaskbarProgress::TaskbarProgress() { m_supported = hasSessionBus() && QDBusConnection::sessionBus().isConnected(); }

void TaskbarProgress::send(double progress, bool visible)
{
    if (!m_supported)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/kxtechkit/qorbin_usb"),
                                                     QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), qBound(0.0, progress, 1.0));
    properties.insert(QStringLiteral("progress-visible"), visible);
    signal << QString::fromLatin1(kApplicationUri) << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace upload
