/*
 * Feeds a simulated flash from a serial byte stream: feed collects bytes in pkt_ until the length
 * byte says the packet is complete, and packet then checks it, applies its command to flash_ and
 * answers through the sink. An empty pkt_ is the idle state, the only one in which a backspace
 * gets the identification. A refused packet leaves the flash unchanged.
 */
#include "AducLoader.h"

#include <algorithm>

namespace devsim {

void AducLoader::feed(uint8_t b)
{
    if (pkt_.empty()) {
        if (b == 0x08) { // backspace: synchronise
            std::string id = "ADuC7026    62  I31";
            id.resize(22, ' ');
            sink_(id + "\r\n");
            return;
        }
        if (b != 0x07)
            return;
    }
    pkt_.push_back(b);
    if (pkt_.size() == 2 && pkt_[1] != 0x0E) {
        pkt_.clear();
        return;
    }
    if (pkt_.size() < 3 || pkt_.size() < size_t(pkt_[2]) + 4)
        return;
    // The swap empties pkt_ before the command runs, so a callback that calls reset does not
    // disturb the packet in hand.
    std::vector<uint8_t> p;
    p.swap(pkt_);
    packet(p);
}

void AducLoader::packet(const std::vector<uint8_t> &p)
{
    const size_t len = p[2];
    uint8_t sum = 0;
    // Length through checksum must add up to 0 modulo 256: 06 45 00 00 00 00 01 gives 0x4C, so the
    // checksum is 0xB4.
    for (size_t i = 2; i < len + 4; ++i)
        sum = uint8_t(sum + p[i]);
    if (sum != 0 || len < 5)
        return reply(false);
    const char cmd = char(p[3]);
    uint32_t addr = uint32_t(p[4]) << 24 | uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
    if (addr >= kMirror)
        addr -= kMirror;
    const uint8_t *data = &p[8];
    const size_t n = len - 5;
    if (onCommand)
        onCommand(std::string(1, cmd) + " " + std::to_string(addr) + " " + std::to_string(n));
    switch (cmd) {
    case 'E': // one data byte: 0 mass erase, else that many 512-byte pages
        if (n != 1)
            return reply(false);
        if (data[0] == 0) {
            std::fill(flash_.begin(), flash_.end(), 0xFF);
        } else {
            // Address 0x250 with a count of 2 erases 0x200 to 0x5FF.
            const size_t from = addr & ~511u;
            if (from >= flash_.size())
                return reply(false);
            const size_t to = std::min(flash_.size(), from + size_t(data[0]) * 512);
            std::fill(flash_.begin() + long(from), flash_.begin() + long(to), 0xFF);
        }
        return reply(true);
    case 'W': // programming only clears bits
        if (addr + n > flash_.size())
            return reply(false);
        for (size_t i = 0; i < n; ++i)
            flash_[addr + i] &= data[i];
        return reply(true);
    case 'V':
        for (size_t i = 0; i < n; ++i)
            if (addr + i >= flash_.size() || flash_[addr + i] != data[i])
                return reply(false);
        return reply(true);
    case 'R':
        reply(true);
        if (onRun)
            onRun();
        return;
    default:
        return reply(false);
    }
}

} // namespace devsim
