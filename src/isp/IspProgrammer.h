#pragma once
// Entry of a programming run, driven like a command-line tool:
//   argv[0] (ignored), options..., image, port, baud rate, crystal kHz
// e.g. {"isp", "-hex", "-wipe", "-verify", "fw.hex", "/dev/ttyACM0", "115200", "12000"}.
// Returns 0 or a result code (IspResultText); fatal errors raise IspError.
//
// A run owns its state: it takes the host callbacks, the part number the
// chip must have (0 accepts any) and the abort flag it polls, so runs on
// different threads share nothing else.

#include "isp/IspContext.h"
#include "isp/IspHost.h"

inline constexpr const char* IspVersionText = "ISP programmer version 1.64\n";

int IspMain(int argc, const char* const argv[], const IspHost& host = {}, int expectedPart = 0,
            std::atomic<int>& abortRequest = IspAbortRequest);
void IspParseOptions(IspContext& context, int argc, const char* const argv[]);
int IspPerform(IspContext& context);
