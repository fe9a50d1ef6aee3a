#pragma once
// The listings without a window: "--list-ports" (which device each COMn
// is) and "--list-package" (the rows a package gives).
#include <QStringList>
#include <QTextStream>

// True when argument 1 is "--list-ports" (any letter case).
bool IsListPortsRequest(const QStringList &args);

// Prints the ports that exist now under the header
// "port device usb-id description", tab separated, one line per port
// (usb-id is VVVV:PPPP, empty where the port is no USB device; a link in
// ports/ names its target where it is no USB device). With no port the
// header stands alone and err says where ports come from. With json, one
// object {"ports": [{"port", "device", "usbId", "description"}...]}
// instead of the table. Returns 0.
int RunListPorts(QTextStream &out, QTextStream &err, bool json = false);

// RunListPorts on standard output and standard error.
int ListPortsMain(bool json = false);

// "qorbin-usb --list-package PATH [-comN]" (arguments after the switch):
// loads PATH as the window would, with PrimaryFwAsFirst from the settings
// file, and prints the rows. No window. Returns the exit status.
int ListPackageMain(const QStringList &arguments, bool json = false); // --json: one JSON object
