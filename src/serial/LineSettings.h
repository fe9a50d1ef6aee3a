#pragma once
#include <QString>
#include <QStringList>

namespace serial {

class VaComm;

// The five models, by index; the entries of the model box.
inline const QStringList &modelNames()
{
    static const QStringList names{
        QStringLiteral("Field Service Unit"), QStringLiteral("Lab Standard 2x30"),
        QStringLiteral("Lab Standard 2x20"), QStringLiteral("Gauge Standard 2x20"),
        QStringLiteral("Vorsil 5280")};
    return names;
}

// Index of a model name compared exactly, -1 when none matches.
inline int modelIndexOf(const QString &name) { return int(modelNames().indexOf(name)); }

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
