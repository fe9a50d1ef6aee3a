#pragma once
// The serial ISP boot loader of an NXP LPC2000 chip (LPC2468 or LPC2138),
// as NXP's user manuals describe it: autobaud on "?", the "Synchronized"
// and crystal handshake, echo, unlock, prepare/erase/blank check, write to
// RAM with UU-encoded lines and block checksums, copy RAM to flash, compare,
// read memory and go. Pure state machine: bytes in through feed(), bytes
// out through the sink; no threads, no clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

enum class LpcChip { Lpc2468, Lpc2138 };

// ISP result codes.
enum LpcResult : int {
    CMD_SUCCESS = 0,
    INVALID_COMMAND = 1,
    SRC_ADDR_ERROR = 2,
    DST_ADDR_ERROR = 3,
    SRC_ADDR_NOT_MAPPED = 4,
    DST_ADDR_NOT_MAPPED = 5,
    COUNT_ERROR = 6,
    INVALID_SECTOR = 7,
    SECTOR_NOT_BLANK = 8,
    SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION = 9,
    COMPARE_ERROR = 10,
    BUSY = 11,
    PARAM_ERROR = 12,
    ADDR_ERROR = 13,
    ADDR_NOT_MAPPED = 14,
    CMD_LOCKED = 15,
    INVALID_CODE = 16,
    INVALID_BAUD_RATE = 17,
    INVALID_STOP_BIT = 18,
    CODE_READ_PROTECTION_ENABLED = 19,
};

struct LpcChipInfo {
    const char *name;
    uint32_t partId;
    std::vector<uint32_t> sectorSizes; // user flash sectors from address 0; the boot block follows
    uint32_t ramBytes;                 // local SRAM at 0x40000000
    int bootMajor, bootMinor;
};
const LpcChipInfo &lpcChipInfo(LpcChip chip);

// What the loader answers to a text line before it is synchronised (the
// device's "programmable mode" as the tool sees it).
enum class ForeignLineAnswer { Echo, Resend, Silent };

class LpcBootLoader {
public:
    using Sink = std::function<void(std::string_view)>;

    static constexpr uint32_t kRamBase = 0x40000000;
    static constexpr uint32_t kIspRamEnd = 0x40000200; // the loader's own RAM below this
    static constexpr uint32_t kUnlockCode = 23130;

    LpcBootLoader(LpcChip chip, Sink sink);

    // Reset into ISP: waits for "?", locked, echo on, nothing prepared.
    void reset();
    void feed(char c);

    // A successful "G": the address the chip jumped to (taken once).
    std::optional<uint32_t> takeGo();

    const LpcChipInfo &chip() const { return *info_; }
    std::vector<uint8_t> &flash() { return flash_; }
    const std::vector<uint8_t> &flash() const { return flash_; }
    uint32_t sectorStart(int sector) const;
    int sectorCount() const { return int(info_->sectorSizes.size()); }

    // Sum of the eight vector words is 0: the boot ROM starts the user code.
    bool vectorsValid() const;
    // Flash was written or erased since the last clearProgrammed().
    bool programmed() const { return programmed_; }
    void clearProgrammed() { programmed_ = false; }
    bool synchronised() const { return state_ != State::Autobaud && state_ != State::AwaitSync; }

    // Faults and behaviour switches.
    int refuseChecksums = 0;       // the next N block checksums are answered "RESEND"
    bool refuseCompare = false;    // every compare answers COMPARE_ERROR
    // Code read protection: the memory cannot be read out. (The real CRP
    // levels also limit erasing and copying; the download never needs more
    // than a whole-chip erase, so only the read-out is refused here.)
    bool codeReadProtection = false;
    int resendBlock = 0;           // the k-th correct block checksum from now is answered "RESEND" once
    int corruptEcho = 0;           // the echo of the k-th data line from now has one character changed
    ForeignLineAnswer foreignLineAnswer = ForeignLineAnswer::Echo;

    // Called after a successful "B": the line's new baud rate.
    std::function<void(uint32_t)> onBaudRate;

    // Called with every command line the loader executed (for tests and logs).
    std::function<void(const std::string &)> onCommand;

private:
    enum class State { Autobaud, AwaitSync, AwaitFrequency, Command, WriteData, WriteChecksum, ReadAck };

    void send(std::string_view s) { sink_(s); }
    void result(int code);
    void line(std::string text);
    void command(const std::string &text);
    void dataLine(const std::string &text);
    void checksumLine(const std::string &text);
    void readAck(const std::string &text);
    void sendReadBlock();

    bool inFlash(uint64_t addr, uint64_t count) const;
    bool inRam(uint64_t addr, uint64_t count) const;
    bool mapped(uint64_t addr, uint64_t count) const { return inFlash(addr, count) || inRam(addr, count); }
    uint8_t readByte(uint32_t addr) const; // as the chip sees its memory in ISP mode
    int sectorOf(uint32_t addr) const;

    const LpcChipInfo *info_;
    Sink sink_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> ram_;
    std::vector<bool> prepared_;
    State state_ = State::Autobaud;
    std::string lineBuf_;
    bool echo_ = true;
    bool unlocked_ = false;
    bool programmed_ = false;
    std::optional<uint32_t> go_;

    // Write to RAM in progress.
    uint32_t wAddr_ = 0, wLeft_ = 0;
    std::vector<uint8_t> block_;
    int blockLines_ = 0;

    // Read memory in progress.
    uint32_t rAddr_ = 0, rLeft_ = 0, rBlockBytes_ = 0;
};

// UU-encoding of one line as the ISP uses it: length character, groups of
// four characters, value 0 written as '`'.
std::string uuEncodeLine(const uint8_t *data, size_t n);
// Decodes one line (without its line end); false when it is malformed.
bool uuDecodeLine(std::string_view line, std::vector<uint8_t> &out);

} // namespace devsim
