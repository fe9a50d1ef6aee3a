// The ADuC download loader: backspace sync, erase and write packets,
// acknowledged with 0x06 or refused with 0x07.
#include "PtyClient.h"
#include "Simulator.h"

#include <gtest/gtest.h>

using namespace devsim;
using namespace devsim_test;

namespace {
// Frames a command as 07 0E, a length, the command, a big-endian address and the data. The length
// counts command, address and data, so 250 data bytes give 255, the most one byte holds.
std::string packet(char cmd, uint32_t addr, const std::string &data)
{
    std::string p = {'\x07', '\x0E', char(data.size() + 5), cmd, char(addr >> 24), char(addr >> 16), char(addr >> 8),
                     char(addr)};
    p += data;
    uint8_t sum = 0;
    for (size_t i = 2; i < p.size(); ++i)
        sum = uint8_t(sum + uint8_t(p[i]));
    // Makes everything from the length byte on add up to 0 modulo 256. For the erase below, 06 +
    // 45 = 4B, so the checksum is B5.
    return p + char(uint8_t(0 - sum));
}
} // namespace

TEST(Aduc, SyncEraseWrite)
{
    Options o;
    o.aduc = true;
    Simulator sim(o);
    ASSERT_TRUE(sim.start());
    PtyClient c(sim.slavePath());
    c.send("\x08");
    // Takes the whole identification, so that the next byte read is an acknowledgement.
    const std::string id = c.readBytes(24);
    ASSERT_EQ(id.size(), 24u);
    EXPECT_EQ(id.substr(0, 4), "ADuC");

    const std::string erase = packet('E', 0, std::string(1, '\0'));
    // The explicit length keeps the zero bytes, which would otherwise end the string.
    EXPECT_EQ(erase, std::string("\x07\x0E\x06\x45\x00\x00\x00\x00\x00\xB5", 10));
    c.send(erase);
    EXPECT_EQ(c.readBytes(1), "\x06");

    std::string data(250, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i);
    std::string bad = packet('W', 0, data);
    bad.back() = char(bad.back() + 1);
    c.send(bad);
    EXPECT_EQ(c.readBytes(1), "\x07");
    c.send(packet('W', 0, data));
    EXPECT_EQ(c.readBytes(1), "\x06");
    // Lands at flash offset 250, right behind the first block: 0x80000 is not part of the offset.
    c.send(packet('W', 0x80000 + 250, "\x11\x22"));
    EXPECT_EQ(c.readBytes(1), "\x06");
    c.send(packet('W', 0x100000, "\x11\x22"));
    EXPECT_EQ(c.readBytes(1), "\x07");

    const auto flash = sim.flash(Board::Aduc);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin(), [](char a, uint8_t b) { return uint8_t(a) == b; }));
    EXPECT_EQ(flash[250], 0x11);
    EXPECT_EQ(flash[251], 0x22);
    EXPECT_EQ(flash[252], 0xFF);
}
