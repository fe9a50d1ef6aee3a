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
#include "isp/IspResult.h"

inline constexpr const char* IspVersionText = "ISP programmer version 1.64\n";

int IspMain(int argc, const char* const argv[], const IspHost& host = {}, int expectedPart = 0,
            std::atomic<int>& abortRequest = IspAbortRequest);
void IspParseOptions(IspContext& context, int argc, const char* const argv[]);
int IspPerform(IspContext& context);

// A run as a program calls it: what to write where, already typed.
struct IspOptions {
    std::string image;        // image path
    bool hexFile = true;      // Intel HEX; false: binary
    std::string port;         // serial device
    int baudRate = 115200;
    int crystalKHz = 12000;
    bool wipe = false;        // erase the whole flash once
    bool verify = false;      // compare flash with RAM after each copy
    bool pipeline = false;    // a block's data lines without waiting for each echo
    // Intel HEX file that the flash is read out to before anything is
    // erased (a backup); empty for none. A refused read-out (code read
    // protection) is said in IspResult::backupNote and programming goes on.
    std::string backupPath;
    int expectedPart = 0;     // LPC part number the chip must have; 0 accepts any
};

// One NXP programming run. Never throws: an IspError (file, port) or any
// other exception comes back as IspCode::Exception with its text. A failed
// run's text is the programmer's own reason: the result's meaning and the
// last error it reported (e.g. the address of a refused compare).
IspResult IspRun(const IspOptions& options, const IspHost& host = {},
                 std::atomic<int>& abortRequest = IspAbortRequest);

// Reads the flash out to `path` as Intel HEX without writing anything; the
// argument list as for IspMain, its image position holding `path`.
int IspReadMain(int argc, const char* const argv[], const IspHost& host = {}, int expectedPart = 0,
                std::atomic<int>& abortRequest = IspAbortRequest);
