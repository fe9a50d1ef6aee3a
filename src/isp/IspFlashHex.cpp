/*
 * Turns the flash ranges that were read into Intel HEX text, built completely in memory, and then
 * puts it on disk under a temporary name that is renamed at the end. Record formats each line;
 * IspWriteFlashHex decides where lines start and end. With no ranges the file holds just the end
 * record.
 */
#include "isp/IspFlashHex.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The checksum byte makes all bytes of the line add up to 0 modulo 256: the end record has the sum
// 01 and so becomes ":00000001FF".
void Record(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count)
{
    static const char Hex[] = "0123456789ABCDEF";
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    auto byte = [&out](uint8_t b) {
        out += Hex[b >> 4];
        out += Hex[b & 15];
    };
    out += ':';
    byte(static_cast<uint8_t>(count));
    byte(static_cast<uint8_t>(address >> 8));
    byte(static_cast<uint8_t>(address));
    byte(type);
    for (size_t i = 0; i < count; ++i) {
        byte(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    byte(static_cast<uint8_t>(-sum));
    out += "\r\n";
}

} // namespace

bool IspWriteFlashHex(const std::string& path, const IspFlashRead& flash, std::string& error)
{
    std::string text;
    // No address shifted right by 16 can equal this value, so the first data record is always
    // preceded by a type 04 record. The value is kept across ranges, so one in the same 64 KiB
    // does not repeat it.
    uint32_t upper = 0xFFFFFFFF;
    for (const IspFlashRead::Range& range : flash.ranges) {
        // The hidden bytes are counted from address 0: a range starting at 0 begins at 64, later
        // ones are unaffected, and one that ends within them writes nothing.
        uint32_t at = std::max(range.start, flash.hiddenBytes);
        const uint32_t end = range.start + range.length;
        while (at < end) {
            if ((at >> 16) != upper) {
                upper = at >> 16;
                const uint8_t value[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
                Record(text, 4, 0, value, 2);
            }
            // A record never crosses a 64 KiB boundary.
            const uint32_t count = std::min({end - at, 16u, 0x10000 - (at & 0xFFFF)});
            // The record holds the low 16 address bits. At 0x1FFF8 at most 8 bytes go out, and the
            // next record follows a new type 04 with value 2.
            Record(text, 0, static_cast<uint16_t>(at), flash.bytes.data() + at, count);
            at += count;
        }
    }
    Record(text, 1, 0, nullptr, 0);

    const std::string temporary = path + ".part";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f) {
        error = temporary + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Closing flushes buffered data, so a full disk may show up only here.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        error = temporary + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
#ifdef _WIN32
    std::remove(path.c_str()); // rename does not replace on Windows
#endif
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
