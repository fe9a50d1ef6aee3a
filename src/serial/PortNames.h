#pragma once
#include <QString>
#include <QStringList>

namespace serial {

// Port numbers index the per-port tables 1..256; 0 means no port.
constexpr int kMaxPortNumber = 256;

// "COMn" -> n. 0 when the text does not begin with "COM", the rest is not a
// number, or the number lies outside 1..256 (treated as no port selected).
int PortNumberFromName(const QString &name);

// Keeps the names with a number in 1..256, ordered by that number, each once.
QStringList sortPortNames(const QStringList &names);

} // namespace serial
