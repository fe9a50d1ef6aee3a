/*
 * Prints the system's serial ports or the rows of a package, as text or JSON. For the ports two
 * lists are joined: platform::listSystemPorts() gives the COM numbers and devices, and
 * QSerialPortInfo adds USB ids and descriptions where both paths resolve to the same file. The
 * package listing takes a single flag from the settings and leaves the rows to
 * packages::RunListPackage.
 */
#include "run/Listings.h"

#include "packages/ListPackage.h"
#include "settings/Session.h"
#include "settings/Settings.h"
#include "platform/ComPorts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QFileInfo>
#include <QSerialPortInfo>
#include <cstdio>

namespace {
// The USB side of a port, found by the device the path resolves to, so a
// link such as ports/COM3 -> /dev/serial/by-id/usb-... shows it too.
const QSerialPortInfo *usbInfoFor(const QString &device, const QList<QSerialPortInfo> &infos)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    // A path that does not exist, or a dangling link, resolves to an empty string. Without this
    // return it would match the first listed port that resolves to nothing as well.
    if (target.isEmpty())
        return nullptr;
    for (const QSerialPortInfo &info : infos)
        if (QFileInfo(info.systemLocation()).canonicalFilePath() == target)
            return &info;
    return nullptr;
}

QString usbId(const QSerialPortInfo &info)
{
    if (!info.hasVendorIdentifier() || !info.hasProductIdentifier())
        return {};
    // Four lower-case hex digits each, padded with zeros: 0x2E and 0xAB12 give "002e:ab12".
    return QStringLiteral("%1:%2")
        .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
        .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'));
}
} // namespace

bool IsListPortsRequest(const QStringList &args)
{
    return !args.isEmpty() && args.first().compare(QLatin1String("--list-ports"), Qt::CaseInsensitive) == 0;
}

int RunListPorts(QTextStream &out, QTextStream &err, bool json)
{
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    const QList<platform::SystemPort> ports = platform::listSystemPorts();
    QJsonArray rows;
    if (!json)
        out << "port\tdevice\tusb-id\tdescription\n";
    for (const platform::SystemPort &p : ports) {
        const QSerialPortInfo *info = usbInfoFor(p.device, infos);
        QString id, description = p.description;
        if (info) {
            id = usbId(*info);
            if (!info->description().isEmpty())
                description = info->description();
        }
        const bool isLink = QFileInfo(p.device).isSymLink();
        // Replaces even a description found above: a link to /dev/ttyS0 without USB ids reads
        // "link to /dev/ttyS0".
        if (isLink && (!info || id.isEmpty()))
            description = QStringLiteral("link to %1").arg(QFileInfo(p.device).symLinkTarget());
        if (json) {
            rows.append(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM%1").arg(p.number)},
                                    {QStringLiteral("device"), p.device},
                                    {QStringLiteral("usbId"), id},
                                    {QStringLiteral("description"), description}});
            continue;
        }
        // A link's target or a description may hold any character: one
        // line, one column each.
        out << "COM" << p.number << '\t' << packages::EscapedText(p.device) << '\t' << id << '\t'
            << packages::EscapedText(description) << '\n';
    }
    if (json)
        out << QJsonDocument(QJsonObject{{QStringLiteral("ports"), rows}}).toJson(QJsonDocument::Compact) << '\n';
    // The listing goes out before the message on err, so the two keep their order on a shared
    // terminal.
    out.flush();
    if (ports.isEmpty()) {
        err << "No serial ports found. COM1-COM32 are /dev/ttyACM0-31, COM33-COM64 /dev/ttyUSB0-31, "
               "COM65-COM96 /dev/ttyS0-31; any COMn can be a link in "
            << platform::portsFolder() << ".\n";
        err.flush();
    }
    // Finding no port is a valid result, not a failure; the JSON form is then {"ports":[]}.
    return 0;
}

int ListPortsMain(bool json)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    return RunListPorts(out, err, json);
}

int ListPackageMain(const QStringList &arguments, bool json)
{
    Session session; // the settings as the window would read them; never saved
    BindAndLoadSettings(session, SettingsFilePath());
    QTextStream out(stdout), err(stderr);
    // The status is kept in a variable so that the settings are released before the return,
    // whatever the outcome.
    const int status = packages::RunListPackage(arguments, session.FPrimaryFwAsFirst, out, err, json);
    ReleaseSettings(session);
    return status;
}
