#pragma once
#include "serial/SerialSession.h"

#include <QStringList>
#include <QTextStream>

namespace protocol {

// "--identify -comN": the device check without a window. Prints
// "IDN: ...", "FW: ...", "SN: ..." and "Model: ..." (the model the answer
// selects, "unknown" when none) and returns 0; prints
// "DEVICE DOES NOT RESPOND" or the port's error on err and returns 1; a
// device in programmable mode prints the first line of that message and
// returns 2. Writes no settings. Needs a QCoreApplication.
int RunIdentify(serial::SerialState &session, int comPort, QTextStream &out, QTextStream &err,
                int timeoutMs = 10000);

// True when the arguments (without the program name) ask for "--identify".
bool isIdentifyRequest(const QStringList &arguments);

// Takes the port from "-comN" among the arguments (without the program
// name), else the session's current port, and runs RunIdentify on standard
// output and standard error with the session's line settings.
int IdentifyMain(const QStringList &arguments, serial::SerialState &session, bool json = false);

} // namespace protocol
