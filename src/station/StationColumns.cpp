/*
 * Turns one device run into the text of a single table cell. CellText picks the run's fields by
 * column and sends port, model, serial and reason through DeviceText, so escaping happens in one
 * place.
 */
#include "station/StationColumns.h"

#include "platform/EscapedText.h"
#include "station/DeviceRun.h"

namespace station {

QString DeviceText(const QString &text) { return platform::EscapedText(text); }

QString CellText(Column column, const DeviceRun &r)
{
    switch (column) {
    case Column::Port: return DeviceText(r.port);
    case Column::Model: return DeviceText(r.model);
    case Column::Serial: return DeviceText(r.serial);
    case Column::Item: return r.items > 0 ? QStringLiteral("%1/%2").arg(r.item).arg(r.items) : QStringLiteral("-");
    case Column::Percent: return QString::number(int(r.uploadPercent())); // the whole upload
    case Column::Rate:
        return r.state == DeviceRun::State::Running ? QString::number(r.bytesPerSecond) : QString();
    case Column::State: {
        QString state = r.stateText();
        // A reason is held back while the run is still going; afterwards it follows the state, and
        // the exit code comes last.
        if (!r.reason.isEmpty() && r.state != DeviceRun::State::Running)
            state += QStringLiteral(": ") + DeviceText(r.reason);
        if (r.hasExitCode && r.ended())
            state += QStringLiteral(" (exit code %1)").arg(r.exitCode);
        return state;
    }
    }
    return {};
}

} // namespace station
