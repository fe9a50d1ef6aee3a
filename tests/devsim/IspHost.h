#pragma once
// A small scripted ISP host for tests, written from NXP's protocol
// description: it checks every answer byte for byte.

#include "PtyClient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace devsim_test {

constexpr uint32_t kRamBuffer = 0x40000200; // 1073742336

inline std::string uuLine(const uint8_t *d, size_t n)
{
    auto ch = [](unsigned v) { return v == 0 ? '`' : char(v + 32); };
    std::string s(1, ch(unsigned(n)));
    for (size_t i = 0; i < n; i += 3) {
        uint32_t g = 0;
        for (size_t k = 0; k < 3; ++k)
            g = g << 8 | (i + k < n ? d[i + k] : 0);
        for (int sh = 18; sh >= 0; sh -= 6)
            s += ch((g >> sh) & 63);
    }
    return s + "\r\n";
}

// Little vector table with a valid (or broken) checksum plus filler.
inline std::vector<uint8_t> testImage(size_t size, bool validVectors = true, uint8_t seed = 1)
{
    std::vector<uint8_t> img(size);
    uint32_t x = seed * 2654435761u;
    for (auto &b : img) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t w = 0xE59FF018u;
        if (i == 5)
            continue;
        for (int k = 0; k < 4; ++k)
            img[size_t(i * 4 + k)] = uint8_t(w >> (8 * k));
        sum += w;
    }
    uint32_t w5 = validVectors ? 0u - sum : 0x12345678u;
    for (int k = 0; k < 4; ++k)
        img[size_t(20 + k)] = uint8_t(w5 >> (8 * k));
    return img;
}

class IspHost {
public:
    explicit IspHost(PtyClient &c) : c_(c) {}

    // Sends and expects exactly `expected` back.
    void exchange(const std::string &out, const std::string &expected)
    {
        c_.send(out);
        EXPECT_EQ(c_.readBytes(expected.size()), expected) << "after sending " << out;
    }

    void sync(const std::string &crystal = "12000")
    {
        exchange("?", "Synchronized\r\n");
        exchange("Synchronized\r\n", "Synchronized\r\nOK\r\n");
        exchange(crystal + "\r\n", crystal + "\r\nOK\r\n");
    }

    // A command whose answer is the echo and a result line; returns the code
    // (-1 when the echo is wrong or no answer came).
    int command(const std::string &cmd)
    {
        c_.send(cmd + "\r\n");
        const std::string got = c_.readLines(2);
        const std::string echo = cmd + "\r\n";
        if (got.rfind(echo, 0) != 0 || got.size() < echo.size() + 3)
            return -1;
        return std::atoi(got.c_str() + echo.size());
    }

    // Write to RAM with the whole protocol; checks every answer exactly.
    void writeRam(uint32_t addr, const std::vector<uint8_t> &data)
    {
        ASSERT_EQ(data.size() % 4, 0u);
        const std::string cmd = "W " + std::to_string(addr) + " " + std::to_string(data.size()) + "\r\n";
        exchange(cmd, cmd + "0\r\n");
        size_t pos = 0;
        while (pos < data.size()) {
            uint32_t sum = 0;
            size_t start = pos;
            for (int l = 0; l < 20 && pos < data.size(); ++l) {
                const size_t n = std::min<size_t>(45, data.size() - pos);
                const std::string line = uuLine(&data[pos], n);
                exchange(line, line); // echoed
                for (size_t i = 0; i < n; ++i)
                    sum += data[pos + i];
                pos += n;
            }
            const std::string s = std::to_string(sum) + "\r\n";
            c_.send(s);
            const std::string got = c_.readLines(2);
            if (got == s + "RESEND\r\n") {
                pos = start; // the block again
                ++resends;
                continue;
            }
            ASSERT_EQ(got, s + "OK\r\n");
        }
    }

    // Programs an image from address 0 the way NXP describes it: prepare,
    // erase, write to RAM, prepare, copy, compare; sector 0 last.
    void program(const std::vector<uint8_t> &image, const std::vector<uint32_t> &sectorSizes)
    {
        ASSERT_EQ(command("U 23130"), 0);
        uint32_t start = 0;
        std::vector<std::pair<int, uint32_t>> order;
        for (size_t s = 0; s < sectorSizes.size() && start < image.size(); ++s) {
            order.push_back({int(s), start});
            start += sectorSizes[s];
        }
        std::rotate(order.begin(), order.begin() + 1, order.end());
        for (auto [sector, base] : order) {
            const std::string range = std::to_string(sector) + " " + std::to_string(sector);
            ASSERT_EQ(command("P " + range), 0);
            ASSERT_EQ(command("E " + range), 0);
            const uint32_t end = std::min<uint32_t>(base + sectorSizes[size_t(sector)], uint32_t(image.size()));
            for (uint32_t a = base; a < end; a += 4096) {
                const uint32_t n = std::min<uint32_t>(4096, end - a);
                const uint32_t copy = n <= 256 ? 256 : n <= 512 ? 512 : n <= 1024 ? 1024 : 4096;
                std::vector<uint8_t> chunk(copy, 0xFF);
                std::copy(image.begin() + a, image.begin() + a + n, chunk.begin());
                writeRam(kRamBuffer, chunk);
                ASSERT_EQ(command("P " + range), 0);
                ASSERT_EQ(command("C " + std::to_string(a) + " " + std::to_string(kRamBuffer) + " " +
                                  std::to_string(copy)),
                          0);
                const uint32_t skip = a < 64 ? 64 - a : 0; // the boot block's vectors show at 0..63
                ASSERT_EQ(command("M " + std::to_string(a + skip) + " " + std::to_string(kRamBuffer + skip) + " " +
                                  std::to_string(copy - skip)),
                          0);
            }
        }
    }

    int resends = 0;

private:
    PtyClient &c_;
};

} // namespace devsim_test
