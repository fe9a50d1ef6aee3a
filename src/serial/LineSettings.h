#pragma once
#include "platform/DeviceModel.h"

#include <QString>
#include <QStringList>

namespace serial {

class VaComm;

// The models' names by index (the model table's): the entries of the model box.
inline const QStringList &modelNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const platform::DeviceModel &m : platform::kDeviceModels)
            list << QString::fromLatin1(m.name);
        return list;
    }();
    return names;
}

// Index of a model name compared exactly, -1 when none matches.
inline int modelIndexOf(const QString &name) { return platform::deviceModelIndex(name); }

// The eleven baud rates a stored number may set; any other number leaves the
// component's rate unchanged. Returns whether the rate was applied.
bool isMappedBaudRate(int baud);
bool applyStoredBaudRate(VaComm &comm, int baud);

// 57600 baud, 8 data bits, no parity, one stop bit.
bool hasFactoryLineSettings(const VaComm &comm);

// Where Label_PortSettings sits and how it looks for a baud rate text.
struct LineSettingsLabel {
    QString text;
    bool bold = false;
    int leftOfButton = 84; // pixels from the label's left edge to the button's
};
LineSettingsLabel lineSettingsLabel(const QString &text, bool factorySettings);

} // namespace serial
