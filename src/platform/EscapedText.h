#pragma once
#include <QString>

namespace platform {

// Control characters written as "\n", "\t" or "\xNN", so that a text from
// outside (a package's member name, a device's answer) prints on one line
// and in one column, and cannot steer the terminal it is shown on.
QString EscapedText(const QString &text);

// The same for each line of a text whose line ends are its own (a message
// that quotes a device's answer): the line ends stay.
QString EscapedLines(const QString &text);

} // namespace platform
