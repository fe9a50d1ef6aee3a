#pragma once
// The programmer's serial access on top of IspPort: blocks written and
// traced, reads whose time-outs are counted in milliseconds of silence (an
// empty IspReadChunk counts as one), answers of a number of lines, DTR/RTS
// sequences and the half-duplex echo. All state lives in the run's
// IspContext.

#include "isp/IspHost.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct IspContext;

// Raised by a read when nothing has arrived for IspContext::IspSilenceLimit
// empty reads in a row; the NXP download turns it into its result
// NxpTargetSilent.
class IspTargetSilent : public IspError {
public:
    explicit IspTargetSilent(const std::string& port)
        : IspError(7, "Unexpected exception.", "the target on " + port + " stopped answering") {}
};

// Empty reads a half-duplex write waits for the echo of one byte before it
// gives up (fatal): the usual answer time-out.
inline constexpr uint32_t IspEchoTimeout = 5000;

void IspOpenPort(IspContext& context);
void IspClosePort(IspContext& context);
void IspPurgePort(IspContext& context);
void IspWriteBytes(IspContext& context, const void* bytes, size_t count);
void IspWriteText(IspContext& context, const char* text);
void IspReadChunk(IspContext& context, uint8_t* buffer, size_t capacity, size_t& count);
// Reads until enough line feeds, a byte with bit 7 set, a full buffer or
// the time-out. `expected`: bytes the answer is known to have at least (an
// echo), which the port may then take in one call.
void IspReadAnswer(IspContext& context, char* buffer, size_t size, size_t& count,
                   int wantedLineFeeds, uint32_t timeout, size_t expected = 0);
// 0 when `count` bytes arrived before the time-out, else 1.
int IspReadBlock(IspContext& context, uint8_t* buffer, size_t count, uint32_t timeout);
// Reads until `count` bytes arrived or the time-out expired; how many did.
size_t IspReadUpTo(IspContext& context, uint8_t* buffer, size_t count, uint32_t timeout);
void IspSetLines(IspContext& context, int dtr, int rts);
void IspLineSequence(IspContext& context, int mode);
void IspArmTimeout(IspContext& context, uint32_t count);
bool IspTimeoutExpired(const IspContext& context);
