#pragma once
// Analog Devices ADuC7000 flash download through its serial boot loader:
// binary packets 07 0E len cmd addr[4] data[n] checksum, acknowledged 0x06.

#include <cstdint>

struct IspContext;

inline constexpr int AducPacketSize = 260;

int AducProgram(IspContext& context);
void AducSync(IspContext& context);
// Builds one packet; returns `data` advanced past the n data bytes.
const uint8_t* FormPacket(IspContext& context, char command, int n, uint32_t address,
                          const uint8_t* data, uint8_t* packet);
void AducSendPacket(IspContext& context, const uint8_t* packet);
void AducErase(IspContext& context);
void AducWrite(IspContext& context, const uint8_t* data, uint32_t address, uint32_t count);
