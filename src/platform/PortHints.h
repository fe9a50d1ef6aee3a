#pragma once
#include <QString>
#include <functional>

namespace platform {

// A hint for a device that does not answer: ModemManager probes USB CDC
// ports (ttyACM) as modems and eats the bytes of a device it does not know.
// Empty when the hint does not apply.
QString ModemManagerHint(const QString &portPath, bool modemManagerRunning);

// The hint for a port on this machine (asks the system bus whether
// ModemManager runs; tests replace that question).
QString PortSilenceHint(const QString &portPath);
void setModemManagerProbe(std::function<bool()> probe); // empty: the system bus

} // namespace platform
