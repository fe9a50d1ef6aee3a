#pragma once
// A compact NXP LPC ISP boot loader for the programmer's unit tests, driven
// through FakeLine::onWrite (the programmer writes whole lines). It keeps a
// flash and RAM image, the commands it received, and can refuse checksums.

#include "FakePort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace isptest {

struct NxpModel {
    uint32_t partId = 0x1600FF35;
    std::vector<uint32_t> sectorSizes; // flash layout
    std::vector<uint8_t> flash;
    std::vector<uint8_t> ram = std::vector<uint8_t>(64 * 1024, 0);
    std::vector<std::string> commands; // every command line, without the line end
    int refuseChecksums = 0;           // answer this many checksums with "RESEND"
    bool silent = false;               // never answers "?"
    std::string probeAnswer = "Synchronized\r\n";
    std::string goAnswer = "0\r\n";
    // Sees every line first (the raw text written); true when it answered.
    std::function<bool(FakeLine&, const std::string&)> intercept;
    // Half duplex: the line itself echoes (FakeLine::echo), bytes come one
    // at a time, and the boot loader echoes nothing.
    bool halfDuplex = false;
    std::string pending;

    // state of a "W" in progress
    uint32_t writeAddress = 0, writeLeft = 0, blockSum = 0;
    std::vector<uint8_t> blockBytes;
    int blockLines = 0;
    bool synchronized = false;
    int stage = 0; // 0 wait "?", 1 wait "Synchronized", 2 wait crystal, 3 commands

    explicit NxpModel(uint32_t id = 0x1600FF35) : partId(id)
    {
        for (int i = 0; i < 8; ++i) sectorSizes.push_back(4096);
        for (int i = 0; i < 14; ++i) sectorSizes.push_back(32768);
        for (int i = 0; i < 6; ++i) sectorSizes.push_back(4096);
        flash.assign(512 * 1024, 0xFF);
    }

    void attach(FakeLine& line)
    {
        line.onWrite = [this](FakeLine& l, const std::string& text) { onWrite(l, text); };
    }

    uint32_t sectorStart(uint32_t s) const
    {
        uint32_t a = 0;
        for (uint32_t i = 0; i < s; ++i) a += sectorSizes[i];
        return a;
    }

    static int Decode(char c) { return (c - 32) & 0x3F; }

    void onWrite(FakeLine& l, const std::string& bytes)
    {
        std::string text = bytes;
        if (halfDuplex) {
            pending += bytes;
            if (pending != "?" && pending.back() != '\n')
                return;
            text.swap(pending);
            pending.clear();
        }
        if (intercept && intercept(l, text))
            return;
        if (stage == 0) {
            if (text == "?" && !silent) {
                l.deliver(probeAnswer);
                stage = 1;
            }
            return;
        }
        if (!halfDuplex)
            l.deliver(text); // echo on
        std::string cmd = text.substr(0, text.find_first_of("\r\n"));
        if (stage == 1) {
            if (cmd == "Synchronized") { l.deliver("OK\r\n"); stage = 2; }
            return;
        }
        if (stage == 2) { l.deliver("OK\r\n"); stage = 3; return; }
        if (writeLeft > 0 || blockLines > 0) {
            if (!cmd.empty() && cmd[0] == 'M' && cmd.size() == 61) {
                int n = Decode(cmd[0]);
                for (int i = 1; i + 3 < int(cmd.size()); i += 4) {
                    uint32_t g = Decode(cmd[i]) << 18 | Decode(cmd[i + 1]) << 12 | Decode(cmd[i + 2]) << 6 | Decode(cmd[i + 3]);
                    for (int k = 2; k >= 0; --k) blockBytes.push_back(uint8_t(g >> (8 * k)));
                }
                (void)n;
                ++blockLines;
                return;
            }
            // the block checksum
            commands.push_back("#" + cmd);
            uint32_t sum = 0;
            for (uint8_t b : blockBytes) sum += b;
            if (refuseChecksums > 0 || std::to_string(sum) != cmd) {
                if (refuseChecksums > 0) --refuseChecksums;
                l.deliver("RESEND\r\n");
            } else {
                size_t n = std::min<size_t>(blockBytes.size(), writeLeft);
                std::memcpy(ram.data() + (writeAddress - 0x40000000), blockBytes.data(), n);
                writeAddress += uint32_t(n);
                writeLeft -= uint32_t(n);
                l.deliver("OK\r\n");
            }
            blockBytes.clear();
            blockLines = 0;
            return;
        }
        commands.push_back(cmd);
        std::istringstream in(cmd);
        char c = 0;
        in >> c;
        long a = 0, b = 0, n = 0;
        switch (c) {
        case 'U': l.deliver("0\r\n"); break;
        case 'K': l.deliver("0\r\n2\r\n1\r\n"); break;
        case 'J': l.deliver("0\r\n" + std::to_string(partId) + "\r\n"); break;
        case 'P': l.deliver("0\r\n"); break;
        case 'E':
            in >> a >> b;
            for (long s = a; s <= b; ++s)
                std::memset(flash.data() + sectorStart(uint32_t(s)), 0xFF, sectorSizes[size_t(s)]);
            l.deliver("0\r\n");
            break;
        case 'W':
            in >> a >> n;
            writeAddress = uint32_t(a);
            writeLeft = uint32_t(n);
            l.deliver("0\r\n");
            break;
        case 'C':
            in >> a >> b >> n;
            for (long i = 0; i < n; ++i)
                flash[size_t(a + i)] &= ram[size_t(b - 0x40000000 + i)];
            l.deliver("0\r\n");
            break;
        case 'M':
            in >> a >> b >> n;
            l.deliver(std::memcmp(flash.data() + a, ram.data() + (b - 0x40000000), size_t(n)) == 0 ? "0\r\n" : "10\r\n");
            break;
        case 'G': l.deliver(goAnswer); break;
        default: l.deliver("1\r\n"); break;
        }
    }
};

} // namespace isptest
