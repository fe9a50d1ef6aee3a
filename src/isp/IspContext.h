#pragma once
// The run record of one programming run. A record lives for one call of
// IspMain (or IspImageSize) and holds everything that run uses: options,
// image, port, host callbacks and the port layer's working state. Two runs
// in one process share nothing but the abort flag they are given.

#include "isp/IspHost.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IspPort;

// Value of the image bytes that no record covers and of the padding: erased flash.
inline constexpr uint8_t IspFillByte = 0xFF;

// Set to 1 (by another thread) to stop a running download; whoever takes
// the request resets it to 0. A run polls the flag it was given, this one
// unless the caller passes another.
extern std::atomic<int> IspAbortRequest;

struct IspContext {
    IspContext();
    ~IspContext();
    IspContext(const IspContext&) = delete;
    IspContext& operator=(const IspContext&) = delete;

    int32_t targetKind = 0;      // 0 NXP LPC, 1 Analog Devices ADuC
    int32_t fileFormat = 1;      // 1 Intel HEX, 0 binary
    uint8_t program = 0;         // load the image and program it
    uint8_t controlLines = 0;    // drive DTR/RTS around the run
    uint8_t linesSwapped = 0;    // exchange DTR and RTS
    uint8_t linesInverted = 0;   // invert DTR and RTS
    uint8_t logFile = 0;         // terminal copies what it receives to "ispterm.log"
    std::string inputFile;       // image path
    std::string portName;        // serial device
    uint8_t termOnly = 0;        // only run the terminal
    uint8_t termAfter = 0;       // run the terminal after programming
    uint8_t localEcho = 0;       // terminal echoes typed keys
    uint8_t halfDuplex = 0;      // the line echoes everything sent
    // "-pipeline": the data lines of a block go out without waiting for
    // each echo; the echoes are checked as they come. Full duplex only.
    uint8_t pipeline = 0;
    uint8_t detectOnly = 0;      // only synchronise and identify the chip
    // Where the flash read out through the boot loader goes as Intel HEX:
    // before programming (a backup), or instead of it when program is 0.
    std::string readOutPath;
    // After the run: the read-out file was written; else why not (a refused
    // read-out before programming, which then goes on).
    uint8_t readOutWritten = 0;
    std::string readOutNote;
    uint8_t wipe = 0;            // erase the whole flash once
    uint8_t verify = 0;          // compare flash with RAM after each copy
    int32_t detectedChip = 0;    // row of LpcChipTable, 0 when unknown
    std::string baudRate;        // decimal baud rate text
    std::string crystal;         // crystal kHz, at most 5 decimal digits

    // Index i holds the byte for address baseAddress + i. Always at least
    // imageLength bytes; bytes no record covered are IspFillByte.
    std::vector<uint8_t> image;
    uint32_t imageLength = 0;    // bytes to program, a multiple of 4 after loading
    uint32_t baseAddress = 0;    // multiple of 0x400000; 0 for binary files
    uint32_t startAddress = 0;   // last type 05 record, else 0

    std::unique_ptr<IspPort> port;  // open between IspOpenPort and IspClosePort
    uint8_t noSync = 0;          // skip the "?" synchronisation
    uint32_t timeoutCounter = 0; // milliseconds of silence left (empty reads)

    // What the run reports to, and how it opens its port.
    IspHost host;
    // 2 at the start of a run; "-debug" sets 4; at 4 or more the loaded image
    // is also written to "debugout.bin". The host decides what it shows.
    int32_t IspDebugLevel = 2;
    // LPC part number the detected chip must have (2468, 2138); 0 accepts any.
    int32_t IspExpectedPart = 0;
    // The flag this run polls; see IspAbortRequest.
    std::atomic<int>* abortRequest = &IspAbortRequest;

    // Port layer: 0 after IspOpenPort, 1 once the port is closed, which
    // makes IspClosePort idempotent.
    uint8_t IspPortClosed = 1;
    // Half duplex: the bytes read back while sending, not yet handed to a
    // reader, and where the next reader takes them from.
    char IspEchoBuffer[257] = {};
    size_t echoCursor = 0;
    // Milliseconds of silence in a row after which the target counts as
    // gone (IspTargetSilent); 0 while silence is normal (synchronising,
    // terminal).
    uint32_t IspSilenceLimit = 0;
    uint32_t silentReads = 0;
};
