/*
 * Simulates the serial ISP dialogue of an LPC2000 boot loader on top of in-memory flash and RAM.
 * Characters enter through feed, which handles synchronisation and echo and hands complete lines
 * to line, where state_ selects the handler. A W command moves uuencoded blocks into RAM through
 * dataLine and checksumLine, and R sends memory out through sendReadBlock, paced by readAck. Flash
 * is only reached from RAM: a host unlocks with U, prepares sectors with P, erases with E, and
 * prepares again before C copies the data over. Several counters and flags inject faults so that a
 * host's retry paths can be exercised.
 */
#include "LpcBootLoader.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace devsim {
namespace {

// The sector count alone fixes the flash size: 28 sectors give 32 + 448 + 24 = 504 KiB, 27 give
// 500 KiB.
std::vector<uint32_t> layoutLpc2000(int sectors)
{
    // 8 x 4 KiB, 14 x 32 KiB, then 4 KiB sectors up to the boot block.
    std::vector<uint32_t> s;
    for (int i = 0; i < sectors; ++i)
        s.push_back(i < 8 ? 4096u : i < 22 ? 32768u : 4096u);
    return s;
}

// In ISP mode the first 64 bytes at address 0 show the boot block's vectors,
// not the user flash. Any fixed content different from typical user code.
const uint8_t kBootVectors[64] = {
    0x18, 0xF0, 0x9F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5,
    0x18, 0xF0, 0x9F, 0xE5, 0xB8, 0x9E, 0x00, 0xB9, 0xF0, 0xFF, 0x1F, 0xE5, 0x18, 0xF0, 0x9F, 0xE5,
    0x00, 0xE0, 0x7F, 0x00, 0x40, 0xE0, 0x7F, 0x00, 0x80, 0xE0, 0x7F, 0x00, 0xC0, 0xE0, 0x7F, 0x00,
    0x00, 0xE1, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0xE1, 0x7F, 0x00, 0x80, 0xE1, 0x7F, 0x00,
};

// Accepts plain decimal digits only, so signs, spaces and hex are refused. Ten characters are
// enough for 4294967295 and keep strtoull far from its own overflow; larger ten-digit values fail
// the range test. On failure out is left untouched.
bool parseNumber(const std::string &t, uint32_t &out)
{
    if (t.empty() || t.size() > 10)
        return false;
    for (char c : t)
        if (c < '0' || c > '9')
            return false;
    unsigned long long v = std::strtoull(t.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull)
        return false;
    out = uint32_t(v);
    return true;
}

std::vector<std::string> tokens(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string t;
    while (in >> t)
        out.push_back(t);
    return out;
}

// Zero becomes a backtick instead of a space, so no encoded line contains blanks. The decoder's
// mask of 63 maps both characters back to 0.
char uuChar(unsigned v) { return v == 0 ? '`' : char(v + 32); }

} // namespace

// The entries are function-local statics, so the reference stays valid for the rest of the
// program; the constructor keeps a pointer to it.
const LpcChipInfo &lpcChipInfo(LpcChip chip)
{
    static const LpcChipInfo lpc2468{"LPC2468", 0x1600FF35u, layoutLpc2000(28), 64 * 1024, 3, 4};
    static const LpcChipInfo lpc2138{"LPC2138", 0x0002FF25u, layoutLpc2000(27), 32 * 1024, 2, 11};
    return chip == LpcChip::Lpc2468 ? lpc2468 : lpc2138;
}

// One count character, then four characters for each three bytes, with a short last group padded
// by zero bits. The single byte 0x41 becomes "!00``": '!' is the count 1, and the two top six-bit
// groups are both 16, which is '0'. The count has to fit in six bits, so n must not exceed 63.
std::string uuEncodeLine(const uint8_t *data, size_t n)
{
    std::string s(1, uuChar(unsigned(n)));
    for (size_t i = 0; i < n; i += 3) {
        uint32_t g = 0;
        for (size_t k = 0; k < 3; ++k)
            g = (g << 8) | (i + k < n ? data[i + k] : 0);
        s += uuChar((g >> 18) & 63);
        s += uuChar((g >> 12) & 63);
        s += uuChar((g >> 6) & 63);
        s += uuChar(g & 63);
    }
    return s;
}

// Returns false for an empty line or one shorter than its count character demands. In the short
// case out still receives the announced number of bytes, with missing characters read as 0, so a
// caller has to look at the result or at a checksum to notice the damage.
bool uuDecodeLine(std::string_view line, std::vector<uint8_t> &out)
{
    out.clear();
    if (line.empty())
        return false;
    const size_t n = size_t((line[0] - 32) & 63);
    const size_t groups = (n + 2) / 3;
    bool ok = line.size() >= 1 + groups * 4;
    for (size_t gi = 0; gi < groups; ++gi) {
        uint32_t g = 0;
        for (size_t k = 0; k < 4; ++k) {
            size_t pos = 1 + gi * 4 + k;
            unsigned v = pos < line.size() ? unsigned((line[pos] - 32) & 63) : 0;
            g = (g << 6) | v;
        }
        // The size test drops the padding of the last group: a count of 4 needs two groups, but
        // only one byte of the second is kept.
        for (size_t k = 0; k < 3 && out.size() < n; ++k)
            out.push_back(uint8_t(g >> (16 - 8 * k)));
    }
    return ok;
}

LpcBootLoader::LpcBootLoader(LpcChip chip, Sink sink) : info_(&lpcChipInfo(chip)), sink_(std::move(sink))
{
    uint32_t total = 0;
    for (uint32_t s : info_->sectorSizes)
        total += s;
    flash_.assign(total, 0xFF);
    ram_.resize(info_->ramBytes);
    // RAM holds no defined content after reset; a fixed noise pattern makes
    // copies of unwritten RAM visible.
    uint32_t x = 0x12345678;
    // The seed is constant, so every instance starts with the same RAM content. Bits 16 to 23 are
    // used because the low bits of such a generator repeat after very few steps.
    for (auto &b : ram_) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    reset();
}

// Returns the dialogue to its start but keeps flash and RAM contents, as well as programmed_. The
// transfer addresses and counts need no clearing, because W and R set them before entering a state
// that uses them.
void LpcBootLoader::reset()
{
    state_ = State::Autobaud;
    lineBuf_.clear();
    echo_ = true;
    unlocked_ = false;
    prepared_.assign(info_->sectorSizes.size(), false);
    go_.reset();
    block_.clear();
    blockLines_ = 0;
}

// Hands out the address of an accepted G command once; a second call returns nothing until the
// next G.
std::optional<uint32_t> LpcBootLoader::takeGo()
{
    auto g = go_;
    go_.reset();
    return g;
}

// Passing the sector count itself is valid and gives the flash size, which the blank check relies
// on for the end of the last sector.
uint32_t LpcBootLoader::sectorStart(int sector) const
{
    uint32_t a = 0;
    for (int i = 0; i < sector; ++i)
        a += info_->sectorSizes[size_t(i)];
    return a;
}

// Address 0x9000 lies past the eight 4 KiB sectors, which end at 0x8000, so it gives sector 8.
// Addresses beyond the flash give -1, so callers that use the result as an index must check the
// range first.
int LpcBootLoader::sectorOf(uint32_t addr) const
{
    uint32_t a = 0;
    for (size_t i = 0; i < info_->sectorSizes.size(); ++i) {
        if (addr < a + info_->sectorSizes[i])
            return int(i);
        a += info_->sectorSizes[i];
    }
    return -1;
}

// The first eight little-endian words must add up to 0 modulo 2^32. They come straight from
// flash_, because readByte would deliver the boot block's vectors here. Erased flash fails: eight
// times 0xFFFFFFFF gives 0xFFFFFFF8.
bool LpcBootLoader::vectorsValid() const
{
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const uint8_t *p = &flash_[size_t(i) * 4];
        sum += uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return sum == 0;
}

// The 64-bit parameters keep the sum from wrapping: 0xFFFFFFFC plus 8 stays above the flash size
// instead of becoming 4.
bool LpcBootLoader::inFlash(uint64_t addr, uint64_t count) const { return addr + count <= flash_.size(); }

bool LpcBootLoader::inRam(uint64_t addr, uint64_t count) const
{
    return addr >= kRamBase && addr + count <= uint64_t(kRamBase) + ram_.size();
}

uint8_t LpcBootLoader::readByte(uint32_t addr) const
{
    if (addr < 64)
        return kBootVectors[addr];
    if (addr < flash_.size())
        return flash_[addr];
    return ram_[addr - kRamBase];
}

void LpcBootLoader::result(int code) { send(std::to_string(code) + "\r\n"); }

void LpcBootLoader::feed(char c)
{
    switch (state_) {
    case State::Autobaud:
        // The autobaud character starts synchronisation only as the first
        // character of a line; anything else is a foreign line.
        if (c == '?' && lineBuf_.empty()) {
            send("Synchronized\r\n");
            state_ = State::AwaitSync;
            return;
        }
        if (c == '\n') {
            if (!lineBuf_.empty()) {
                if (foreignLineAnswer == ForeignLineAnswer::Echo)
                    send(lineBuf_ + "\r\n");
                else if (foreignLineAnswer == ForeignLineAnswer::Resend)
                    send("RESEND\r\n");
            }
            lineBuf_.clear();
        } else if (c != '\r' && c != '\0') {
            lineBuf_ += c;
        }
        return;
    // A question mark counts as a probe only at the start of a line; later in the line it is
    // ordinary text.
    case State::AwaitSync:
        if (c == '?' && lineBuf_.empty()) { // a repeated probe
            send("Synchronized\r\n");
            return;
        }
        break;
    default:
        break;
    }
    // The echo goes out before the line is processed, so it precedes any reply. The two
    // synchronisation states echo even after "A 0", since G returns to autobaud without touching
    // echo_. The corrupted character is the 31st of a data line, and as dataLine counts
    // corruptEcho down, a value of 3 hits the third line.
    if (echo_ || state_ == State::AwaitSync || state_ == State::AwaitFrequency) {
        // Line noise on the way back only: the loader itself took c.
        const bool noise = corruptEcho == 1 && state_ == State::WriteData && lineBuf_.size() == 30;
        const char e = noise ? char(c ^ 0x01) : c;
        send(std::string_view(&e, 1));
    }
    if (c == '\n') {
        // The swap empties lineBuf_ before the handler runs, so the next line starts clean
        // whatever state the handler chooses.
        std::string l;
        l.swap(lineBuf_);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        line(std::move(l));
    } else if (c != '\0' || !lineBuf_.empty()) {
        lineBuf_ += c;
    }
}

void LpcBootLoader::line(std::string text)
{
    switch (state_) {
    case State::AwaitSync:
        if (text == "Synchronized") {
            send("OK\r\n");
            state_ = State::AwaitFrequency;
        } else {
            state_ = State::Autobaud; // autobaud again
        }
        return;
    // Any positive number is accepted and the value is not used further. Anything else gets no
    // answer beyond the echo, and the loader keeps waiting.
    case State::AwaitFrequency: {
        uint32_t khz = 0;
        if (parseNumber(text, khz) && khz > 0) {
            send("OK\r\n");
            state_ = State::Command;
        }
        return;
    }
    case State::Command:
        if (!text.empty())
            command(text);
        return;
    case State::WriteData:
        dataLine(text);
        return;
    case State::WriteChecksum:
        checksumLine(text);
        return;
    case State::ReadAck:
        readAck(text);
        return;
    case State::Autobaud:
        return;
    }
}

void LpcBootLoader::command(const std::string &text)
{
    // The callback sees each non-empty command line before validation, so refused commands are
    // reported too.
    if (onCommand)
        onCommand(text);
    const auto t = tokens(text);
    if (t.empty() || t[0].size() != 1) {
        result(INVALID_COMMAND);
        return;
    }
    const char cmd = t[0][0];
    std::vector<uint32_t> n;
    // Demands exactly count arguments and leaves them in n; a missing, surplus or malformed one
    // makes it return false, and n may then be only partly filled.
    auto numbers = [&](size_t count) {
        if (t.size() != count + 1)
            return false;
        n.clear();
        for (size_t i = 1; i <= count; ++i) {
            uint32_t v;
            if (!parseNumber(t[i], v))
                return false;
            n.push_back(v);
        }
        return true;
    };
    const int sectors = sectorCount();

    switch (cmd) {
    case 'U':
        if (!numbers(1))
            return result(PARAM_ERROR);
        if (n[0] != kUnlockCode)
            return result(INVALID_CODE);
        unlocked_ = true;
        return result(CMD_SUCCESS);
    case 'B': {
        if (!numbers(2))
            return result(PARAM_ERROR);
        // The rates the LPC2000 boot loaders take.
        static const uint32_t rates[] = {9600, 19200, 38400, 57600, 115200, 230400};
        if (std::find(std::begin(rates), std::end(rates), n[0]) == std::end(rates))
            return result(INVALID_BAUD_RATE);
        if (n[1] != 1 && n[1] != 2)
            return result(INVALID_STOP_BIT);
        // The success code is sent before the callback, so a rate change made there does not
        // affect this reply.
        result(CMD_SUCCESS);
        if (onBaudRate)
            onBaudRate(n[0]);
        return;
    }
    case 'A':
        if (!numbers(1) || n[0] > 1)
            return result(PARAM_ERROR);
        // The new echo setting applies from the next character on; the characters of this command
        // were already handled in feed.
        result(CMD_SUCCESS);
        echo_ = n[0] == 1;
        return;
    case 'J':
        if (t.size() != 1)
            return result(PARAM_ERROR);
        result(CMD_SUCCESS);
        send(std::to_string(info_->partId) + "\r\n");
        return;
    case 'K':
        if (t.size() != 1)
            return result(PARAM_ERROR);
        result(CMD_SUCCESS);
        send(std::to_string(info_->bootMinor) + "\r\n" + std::to_string(info_->bootMajor) + "\r\n");
        return;
    case 'W':
        if (!numbers(2))
            return result(PARAM_ERROR);
        if (n[0] % 4)
            return result(ADDR_ERROR);
        if (n[1] % 4)
            return result(COUNT_ERROR);
        // RAM below kIspRamEnd is refused as well, although it exists.
        if (n[0] < kIspRamEnd || !inRam(n[0], n[1]))
            return result(ADDR_NOT_MAPPED);
        result(CMD_SUCCESS);
        // A count of 0 succeeds without a data phase; entering WriteData would leave the loader
        // waiting for a block that has no bytes.
        if (n[1] > 0) {
            wAddr_ = n[0];
            wLeft_ = n[1];
            block_.clear();
            blockLines_ = 0;
            state_ = State::WriteData;
        }
        return;
    case 'R':
        if (codeReadProtection)
            return result(CODE_READ_PROTECTION_ENABLED);
        if (!numbers(2))
            return result(PARAM_ERROR);
        if (n[0] % 4)
            return result(ADDR_ERROR);
        if (n[1] % 4)
            return result(COUNT_ERROR);
        if (!mapped(n[0], n[1]))
            return result(ADDR_NOT_MAPPED);
        result(CMD_SUCCESS);
        if (n[1] > 0) {
            rAddr_ = n[0];
            rLeft_ = n[1];
            sendReadBlock();
        }
        return;
    case 'P':
        if (!numbers(2))
            return result(PARAM_ERROR);
        if (n[0] > n[1] || int(n[1]) >= sectors)
            return result(INVALID_SECTOR);
        for (uint32_t s = n[0]; s <= n[1]; ++s)
            prepared_[s] = true;
        return result(CMD_SUCCESS);
    case 'E':
        if (!numbers(2))
            return result(PARAM_ERROR);
        if (!unlocked_)
            return result(CMD_LOCKED);
        if (n[0] > n[1] || int(n[1]) >= sectors)
            return result(INVALID_SECTOR);
        // All sectors are checked before the first one is erased, so a refusal here leaves the
        // flash as it was.
        for (uint32_t s = n[0]; s <= n[1]; ++s)
            if (!prepared_[s])
                return result(SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
        for (uint32_t s = n[0]; s <= n[1]; ++s) {
            uint32_t a = sectorStart(int(s));
            std::fill(flash_.begin() + a, flash_.begin() + a + info_->sectorSizes[s], 0xFF);
            // Erasing uses up the preparation, so a following C needs another P for the same
            // sectors.
            prepared_[s] = false;
        }
        programmed_ = true;
        return result(CMD_SUCCESS);
    case 'I': {
        if (!numbers(2))
            return result(PARAM_ERROR);
        if (n[0] > n[1] || int(n[1]) >= sectors)
            return result(INVALID_SECTOR);
        const uint32_t from = sectorStart(int(n[0]));
        const uint32_t to = sectorStart(int(n[1]) + 1);
        // Words are assembled little-endian, and the reported offset counts from the start of the
        // first sector asked for. A check that includes sector 0 always fails at offset 0, because
        // readByte shows the boot vectors there.
        for (uint32_t a = from; a < to; a += 4) {
            uint32_t w = 0;
            for (int k = 3; k >= 0; --k)
                w = (w << 8) | readByte(a + uint32_t(k));
            if (w != 0xFFFFFFFFu) {
                result(SECTOR_NOT_BLANK);
                send(std::to_string(a - from) + "\r\n" + std::to_string(w) + "\r\n");
                return;
            }
        }
        return result(CMD_SUCCESS);
    }
    case 'C': {
        if (!numbers(3))
            return result(PARAM_ERROR);
        if (!unlocked_)
            return result(CMD_LOCKED);
        const uint32_t dst = n[0], src = n[1], count = n[2];
        if (dst % 256)
            return result(DST_ADDR_ERROR);
        if (src % 4)
            return result(SRC_ADDR_ERROR);
        if (count != 256 && count != 512 && count != 1024 && count != 4096)
            return result(COUNT_ERROR);
        if (!inFlash(dst, count))
            return result(DST_ADDR_NOT_MAPPED);
        if (!inRam(src, count))
            return result(SRC_ADDR_NOT_MAPPED);
        // A copy may cross a sector border: 512 bytes to 0x7F00 end at 0x80FF, so sectors 7 and 8
        // must both be prepared. The inFlash test above guarantees that sectorOf finds both.
        const int first = sectorOf(dst), last = sectorOf(dst + count - 1);
        for (int s = first; s <= last; ++s)
            if (!prepared_[size_t(s)])
                return result(SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION);
        // Programming can only clear bits: unerased flash ends up as the AND.
        for (uint32_t i = 0; i < count; ++i)
            flash_[dst + i] &= ram_[src - kRamBase + i];
        // Each copy uses up the preparation of the sectors it touched, so the next copy into the
        // same sector needs a new P.
        for (int s = first; s <= last; ++s)
            prepared_[size_t(s)] = false;
        programmed_ = true;
        return result(CMD_SUCCESS);
    }
    case 'M': {
        if (!numbers(3))
            return result(PARAM_ERROR);
        const uint32_t a1 = n[0], a2 = n[1], count = n[2];
        if (a1 % 4 || a2 % 4)
            return result(ADDR_ERROR);
        if (count % 4)
            return result(COUNT_ERROR);
        if (!mapped(a1, count) || !mapped(a2, count))
            return result(ADDR_NOT_MAPPED);
        // Injected mismatch: arguments are still validated first, then the compare fails at offset
        // 0 whatever the memory holds.
        if (refuseCompare) {
            result(COMPARE_ERROR);
            send("0\r\n");
            return;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (readByte(a1 + i) != readByte(a2 + i)) {
                result(COMPARE_ERROR);
                // The offset is rounded down to its word: a difference at byte 6 is reported as 4.
                send(std::to_string(i & ~3u) + "\r\n");
                return;
            }
        return result(CMD_SUCCESS);
    }
    case 'G': {
        if (t.size() != 3)
            return result(PARAM_ERROR);
        uint32_t addr;
        if (!parseNumber(t[1], addr) || (t[2] != "A" && t[2] != "T"))
            return result(PARAM_ERROR);
        if (!unlocked_)
            return result(CMD_LOCKED);
        // Mode A needs a multiple of 4, mode T a multiple of 2.
        if (addr % (t[2] == "A" ? 4 : 2))
            return result(ADDR_ERROR);
        if (!mapped(addr, 4))
            return result(ADDR_NOT_MAPPED);
        // The reply goes out first; then the address waits in go_ for takeGo, and the loader
        // listens for a new synchronisation.
        result(CMD_SUCCESS);
        go_ = addr;
        state_ = State::Autobaud;
        lineBuf_.clear();
        return;
    }
    default:
        return result(INVALID_COMMAND);
    }
}

void LpcBootLoader::dataLine(const std::string &text)
{
    if (corruptEcho > 0)
        --corruptEcho;
    std::vector<uint8_t> bytes;
    // The return value is not needed: a short line still yields its announced number of bytes, and
    // the sum in checksumLine decides whether the block stands.
    uuDecodeLine(text, bytes);
    // Surplus bytes are cut off so that block_ never outgrows wLeft_. This keeps the later copy
    // inside the range that W checked.
    const uint32_t room = wLeft_ - uint32_t(block_.size());
    if (bytes.size() > room)
        bytes.resize(room);
    block_.insert(block_.end(), bytes.begin(), bytes.end());
    ++blockLines_;
    // A block ends after 20 lines or once it covers the rest of the transfer. With full 45-byte
    // lines, 1024 bytes arrive as 900 and then 124.
    if (blockLines_ >= 20 || block_.size() >= wLeft_)
        state_ = State::WriteChecksum;
}

// Compares the host's decimal sum with the sum of the decoded bytes. RAM and the write position
// change only when the block is accepted, so after RESEND the same block is expected again.
void LpcBootLoader::checksumLine(const std::string &text)
{
    uint32_t sum = 0;
    for (uint8_t b : block_)
        sum += b;
    uint32_t given = 0;
    const bool match = parseNumber(text, given) && given == sum;
    // Only blocks with a correct sum count down resendBlock. With a value of 2 the first good
    // block passes, the second is refused once, and its repetition goes through because the
    // counter is then 0.
    const bool injectResend = match && resendBlock > 0 && --resendBlock == 0;
    if (match && refuseChecksums <= 0 && !injectResend) {
        std::copy(block_.begin(), block_.end(), ram_.begin() + (wAddr_ - kRamBase));
        wAddr_ += uint32_t(block_.size());
        wLeft_ -= uint32_t(block_.size());
        send("OK\r\n");
        state_ = wLeft_ ? State::WriteData : State::Command;
    } else {
        // Only a good block that was refused on purpose uses up refuseChecksums; a real mismatch
        // or an injected resend leaves it alone.
        if (match && !injectResend)
            --refuseChecksums;
        send("RESEND\r\n");
        state_ = State::WriteData;
    }
    // Cleared on both outcomes: a repeated block must not be appended to the refused one.
    block_.clear();
    blockLines_ = 0;
}

// Sends up to 20 lines of 45 bytes and then their decimal sum; a read of 1000 bytes goes out as
// 900 and then 100 in lines of 45, 45 and 10. The position is not advanced here, only rBlockBytes_
// is noted, so calling it again repeats the same block.
void LpcBootLoader::sendReadBlock()
{
    uint32_t sum = 0, a = rAddr_, left = rLeft_;
    std::string out;
    for (int l = 0; l < 20 && left > 0; ++l) {
        uint8_t buf[45];
        const uint32_t k = std::min<uint32_t>(45, left);
        for (uint32_t i = 0; i < k; ++i) {
            buf[i] = readByte(a + i);
            sum += buf[i];
        }
        out += uuEncodeLine(buf, k) + "\r\n";
        a += k;
        left -= k;
    }
    rBlockBytes_ = rLeft_ - left;
    out += std::to_string(sum) + "\r\n";
    send(out);
    state_ = State::ReadAck;
}

// OK moves past the block just sent and either starts the next one or ends the read. RESEND
// repeats the block, and any other text is ignored while the loader keeps waiting.
void LpcBootLoader::readAck(const std::string &text)
{
    if (text == "OK") {
        rAddr_ += rBlockBytes_;
        rLeft_ -= rBlockBytes_;
        if (rLeft_ == 0)
            state_ = State::Command;
        else
            sendReadBlock();
    } else if (text == "RESEND") {
        sendReadBlock();
    }
}

} // namespace devsim
