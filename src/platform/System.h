#pragma once
#include <QStringList>
#include <QString>
#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds from a monotonic clock; wraps like a 32-bit tick count.
std::uint32_t tickCount();

// The desktop's beep. The GUI installs its own (the platform layer has no
// GUI module); without one the terminal bell sounds.
void beep();
void setBeepHandler(std::function<void()> handler);

// Keeps the whole process on the first processor.
void restrictToFirstProcessor();

// True when c leads a command-line option. On POSIX only '-' does, since
// '/' starts absolute paths; "/?" is still recognised as a help request.
bool isOptionLeader(QChar c);

// Case sensitivity of paths on this platform's file systems.
Qt::CaseSensitivity pathCaseSensitivity();

// True when a windowing system is reachable: the X server of DISPLAY or the
// Wayland socket of WAYLAND_DISPLAY accepts a connection (within a second),
// or a platform plugin that needs none is chosen (QT_QPA_PLATFORM).
bool hasDisplay();

// Leaves out Qt's notes on what the offscreen platform cannot do and on a
// missing runtime folder, which would bury a report on standard error.
// Installed once, before the application object.
void quietPlatformNotes();

// The program's arguments, argv[0] first. POSIX: argv in the locale's
// encoding; Windows: the wide command line, so that no character outside
// the ANSI code page is lost (argc may count differently there: use size()).
QStringList commandLineArguments(int argc, char **argv);

// Windows: a window program started from a console writes its messages to
// that console (standard output and error that were not redirected).
// Elsewhere nothing to do.
void attachCallerConsole();

} // namespace platform
