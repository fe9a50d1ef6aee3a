#pragma once
// The flash as the boot loader read it out, and its Intel HEX file.

#include <cstdint>
#include <string>
#include <vector>

struct IspFlashRead {
    std::vector<uint8_t> bytes; // index = flash address
    // The address ranges that were read; blank sectors are not among them.
    struct Range {
        uint32_t start;
        uint32_t length;
    };
    std::vector<Range> ranges;
    // In ISP mode the first bytes of the flash show the boot loader's own
    // interrupt vectors, not the user's: they are not what the chip holds.
    uint32_t hiddenBytes = 64;
};

// Writes the ranges read (without the hidden first bytes) as Intel HEX
// records of 16 bytes with CR LF line ends, through a temporary file that
// takes the name only when complete. False with `error` set otherwise.
bool IspWriteFlashHex(const std::string& path, const IspFlashRead& flash, std::string& error);
