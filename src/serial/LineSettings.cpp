/*
 * Screens stored baud rates before they reach the port component, recognises the default line
 * setup, and derives the settings label's weight and position from that result and the rate's
 * text.
 */
#include "serial/LineSettings.h"

#include "serial/VaComm.h"

namespace serial {

bool isMappedBaudRate(int baud)
{
    switch (baud) {
    case 300: case 600: case 1200: case 2400: case 4800: case 9600:
    case 14400: case 19200: case 38400: case 57600: case 115200:
        return true;
    default:
        return false;
    }
}

bool applyStoredBaudRate(VaComm &comm, int baud)
{
    if (!isMappedBaudRate(baud))
        return false;
    comm.setBaudRate(baud);
    return true;
}

bool hasFactoryLineSettings(const VaComm &comm)
{
    // Data bits are a code, not a count: 4 stands for 8 bits, and stop bits 0 for one.
    return comm.baudRate() == 57600 && comm.dataBits() == 4 && comm.parity() == 0
           && comm.stopBits() == 0;
}

LineSettingsLabel lineSettingsLabel(const QString &text, bool factorySettings)
{
    LineSettingsLabel label;
    label.text = text;
    if (factorySettings) {
        label.bold = false;
        label.leftOfButton = 84;
        return label;
    }
    // A changed setting shows in bold, the number kept right-aligned near the button.
    label.bold = true;
    // Text that is no number reads as 0 and gets 89; 115200 gets 80, 9600 gets 86.
    const int v = text.toInt();
    if (v > 100000)
        label.leftOfButton = 80;
    else if (v >= 10001 && v <= 99999)
        label.leftOfButton = 83;
    else if (v >= 1001 && v <= 9999)
        label.leftOfButton = 86;
    else
        label.leftOfButton = 89;
    return label;
}

} // namespace serial
