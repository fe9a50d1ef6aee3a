#pragma once
// Board images written by the tests: code-like words behind a vector table
// whose checksum word is wrong on purpose, as Intel HEX.
#include <QByteArray>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace flowtest {

// A board image: eight vector words whose checksum word (0x14) is wrong on
// purpose (the programmer patches it), then code-like words.
inline std::vector<uint8_t> BoardImage(size_t size, uint32_t seed)
{
    std::vector<uint8_t> b(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i += 4) {
        x = x * 1103515245u + 12345u;
        const uint32_t w = i < 32 ? 0xE59FF018u : (x | 0xE0000000u);
        for (size_t k = 0; k < 4 && i + k < size; ++k)
            b[i + k] = uint8_t(w >> (8 * k));
    }
    b[0x14] = 0x12; // not the checksum
    return b;
}

// The image as the boot ROM needs it: the vector words add up to 0.
inline std::vector<uint8_t> Patched(std::vector<uint8_t> image)
{
    uint32_t sum = 0;
    for (int i = 0; i < 32; i += 4)
        if (i != 0x14)
            sum += uint32_t(image[i]) | uint32_t(image[i + 1]) << 8 | uint32_t(image[i + 2]) << 16 |
                   uint32_t(image[i + 3]) << 24;
    const uint32_t word = 0u - sum;
    for (int k = 0; k < 4; ++k)
        image[0x14 + k] = uint8_t(word >> (8 * k));
    return image;
}

inline QByteArray IntelHex(const std::vector<uint8_t> &data)
{
    QByteArray out;
    const auto record = [&out](int type, uint16_t address, const uint8_t *bytes, int n) {
        QByteArray raw;
        raw.append(char(n)).append(char(address >> 8)).append(char(address & 0xFF)).append(char(type));
        raw.append(reinterpret_cast<const char *>(bytes), n);
        uint8_t sum = 0;
        for (char c : raw)
            sum = uint8_t(sum + uint8_t(c));
        raw.append(char(uint8_t(0u - sum)));
        out += ':' + raw.toHex().toUpper() + "\r\n";
    };
    int upper = -1;
    for (size_t off = 0; off < data.size(); off += 16) {
        if (int(off >> 16) != upper) {
            upper = int(off >> 16);
            const uint8_t u[2] = {uint8_t(upper >> 8), uint8_t(upper)};
            record(4, 0, u, 2);
        }
        record(0, uint16_t(off & 0xFFFF), data.data() + off, int(std::min<size_t>(16, data.size() - off)));
    }
    record(1, 0, nullptr, 0);
    return out;
}

} // namespace flowtest
