#pragma once
// Entry of a programming run, driven like a command-line tool:
//   argv[0] (ignored), options..., image, port, baud rate, crystal kHz
// e.g. {"isp", "-hex", "-wipe", "-verify", "fw.hex", "/dev/ttyACM0", "115200", "12000"}.
// Returns 0 or a result code (IspResultText); fatal errors raise IspError.

#include "isp/IspContext.h"
#include "isp/IspHost.h"

inline constexpr const char* IspVersionText = "ISP programmer version 1.64\n";

int IspMain(int argc, const char* const argv[]);
void IspParseOptions(IspContext& context, int argc, const char* const argv[]);
int IspPerform(IspContext& context);
