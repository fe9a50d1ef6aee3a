/*
 * Reads port numbers out of names and uses them to order a list numerically.
 */
#include "serial/PortNames.h"

#include <QMap>

namespace serial {

int PortNumberFromName(const QString &name)
{
    if (!name.startsWith(QLatin1String("COM")))
        return 0;
    bool ok = false;
    const int n = name.mid(3).toInt(&ok);
    return ok && n >= 1 && n <= kMaxPortNumber ? n : 0;
}

QStringList sortPortNames(const QStringList &names)
{
    // The map sorts by key, so COM2 precedes COM10, and COM07 merges with COM7.
    QMap<int, QString> byNumber;
    for (const QString &name : names)
        if (const int n = PortNumberFromName(name))
            byNumber.insert(n, QStringLiteral("COM%1").arg(n));
    return byNumber.values();
}

} // namespace serial
