#pragma once
// NXP LPC2000 flash programming through the chip's serial ISP boot loader.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "isp/IspResult.h"

struct IspContext;

struct LpcChipInfo {
    uint32_t partId;
    uint32_t partNumber;
    uint32_t flashSize;   // KiB, shown only
    uint32_t ramSize;     // KiB
    uint32_t sectorCount;
    uint32_t maxCopySize; // bytes of one RAM-to-flash copy
    const uint32_t* sectorSizes;
};

inline constexpr int LpcChipCount = 42; // row 0: unknown
extern const LpcChipInfo LpcChipTable[LpcChipCount];

inline constexpr uint32_t NxpRamBuffer = 0x40000200; // "W" target, "C"/"M" source
inline constexpr uint32_t NxpRamStart = 0x40000000;  // images based here or above go to RAM

// Result for a chip whose part ID is not in the table (nothing is programmed).
inline constexpr int NxpUnknownPart = toInt(IspCode::UnknownPart);
// Result of a download stopped by the abort flag while writing: the chip
// holds part of the image, never a success.
inline constexpr int NxpAborted = toInt(IspCode::AbortedWriting);
// Result when the target, once synchronised, sends nothing for
// NxpSilenceLimit empty reads (about 15 s): it was reset or switched off.
inline constexpr int NxpTargetSilent = toInt(IspCode::TargetSilent);
inline constexpr uint32_t NxpSilenceLimit = 15000;
// Result of a pipelined write whose echo differs from the lines sent (or
// stops short): what the chip received cannot be trusted.
inline constexpr int NxpEchoMismatch = toInt(IspCode::EchoMismatch);
// How often a target's own boot loader ("Bootloader") is sent into the ISP
// before the synchronisation gives up.
inline constexpr int NxpOwnLoaderRestarts = 3;

// The local SRAM at NxpRamStart, and how much of it one "W" may fill from
// NxpRamBuffer on: the boot loader's own RAM and stack stay untouched.
uint32_t NxpLocalRamBytes(const LpcChipInfo& chip);
uint32_t NxpWriteBufferBytes(const LpcChipInfo& chip);

// The whole download; 0 or a result code (see IspResultText).
int NxpProgram(IspContext& context);

// Writes `command` and accepts the answer when it is the command's echo
// followed by exactly "0\r\n".
bool IspCommandOk(IspContext& context, const char* command, char* answer, size_t size);
// Boot loader result number in an answer (0..255; 255 when none can be
// read); reports what it found.
int IspErrorNumber(const IspContext& context, const char* answer);
void IspErrorText(const IspContext& context, int result);

// One UU data line of 45 bytes: 'M', 60 characters, "\r\n", zero terminated
// (64 characters); adds the bytes to `checksum`.
void NxpEncodeLine(const uint8_t* bytes, char* line, uint32_t& checksum);
// Appends the `bytes` data bytes of one UU line of a read-out (length
// character, groups, "\r\n") to `out` and adds them to `checksum`; false
// when the line is malformed.
bool NxpDecodeLine(const std::string& line, uint32_t bytes, std::vector<uint8_t>& out, uint32_t& checksum);
// Patches the vector checksum into image bytes 0x14..0x17; returns it.
uint32_t NxpPatchVectorChecksum(uint8_t* image);
