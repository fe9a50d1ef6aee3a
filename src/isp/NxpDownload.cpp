/*
 * Programs NXP LPC2000-family chips through the boot loader's text commands, or reads their flash
 * out. NxpProgram builds one NxpRun, whose program() takes its steps in a fixed order:
 * synchronise, unlock, identify, check the size, back up, wipe, then write the sectors with sector
 * 0 last. Image data travels as UU-encoded lines with block checksums into a RAM buffer and is
 * copied from there to flash. The steps share one answer buffer, which the next read overwrites,
 * and a private copy of the chip's table row. A nonzero step result ends the run; a silent target
 * is raised as an exception and turned into a result.
 */
#include "isp/NxpDownload.h"

#include "isp/IspContext.h"
#include "isp/IspFlashHex.h"
#include "isp/IspHost.h"
#include "isp/IspSerial.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace {

// Sector layouts, sector 0 first.
const uint32_t LayoutA1[15] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                               8192, 8192, 8192, 8192, 8192, 8192, 8192};
const uint32_t LayoutA2[15] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192,
                               8192, 8192, 8192, 8192, 8192, 8192, 8192};
const uint32_t LayoutB[8] = {4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096};
const uint32_t LayoutC[8] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
// Adds up to 8 x 8 + 2 x 64 + 7 x 8 = 248 KiB, although the rows that use it state 256 KiB of
// flash. checkImageFits sums these entries and ignores the stated size, so 248 KiB is the limit
// for an image.
const uint32_t LayoutD[17] = {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192, 65536,
                              65536, 8192, 8192, 8192, 8192, 8192, 8192, 8192};
// Shared by chips of several sizes: a row's sectorCount says how many leading entries belong to
// it. A count of 9 gives 8 x 4 + 32 = 64 KiB, 11 gives 128 KiB and 28 gives 504 KiB. Changing an
// entry moves the later sectors of the chips that reach it.
const uint32_t LayoutE[28] = {4096,  4096,  4096,  4096,  4096,  4096,  4096,
                              4096,  32768, 32768, 32768, 32768, 32768, 32768,
                              32768, 32768, 32768, 32768, 32768, 32768, 32768,
                              32768, 4096,  4096,  4096,  4096,  4096,  4096};

// 45 bytes are 15 groups of three and become 60 characters; with the length character in front and
// CR LF behind, a line is 63 characters long.
constexpr int LineBytes = 45;
constexpr int GroupBytes = 180;   // 4 lines: the RAM write unit
// 20 lines are 900 bytes, exactly five groups of 180, so a full block ends on a group boundary and
// the line count in writeToRam hits this number exactly.
constexpr int BlockLines = 20;    // lines per block checksum
constexpr size_t AnswerSize = 128;

// 4096 becomes 23 groups, 4140 bytes; a multiple of 180 stays as it is, and 0 stays 0.
uint32_t RoundUpToGroup(uint32_t n) { return (n + GroupBytes - 1) / GroupBytes * GroupBytes; }

// Indexed by the boot loader's result number, so the order must not change. readFlash and
// readRange test two of these numbers directly: 8 for a sector that is not blank and 19 for code
// read protection.
const char* const ErrorTexts[] = {
    "CMD_SUCCESS\n",
    "INVALID_COMMAND\n",
    "SRC_ADDR_ERROR: Source address is not on word boundary.\n",
    "DST_ADDR_ERROR: Destination address is not on a correct boundary.\n",
    "SRC_ADDR_NOT_MAPPED: Source address is not mapped in the memory map.\n"
    "                     Count value is taken into consideration where applicable.\n",
    "DST_ADDR_NOT_MAPPED: Destination address is not mapped in the memory map.\n"
    "                     Count value is taken into consideration where applicable.\n",
    "COUNT_ERROR: Byte count is not multiple of 4 or is not a permitted value.\n",
    "INVALID_SECTOR: Sector number is invalid or end sector number is\n"
    "                greater than start sector number.\n",
    "SECTOR_NOT_BLANK\n",
    "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION:\n"
    "Command to prepare sector for write operation was not executed.\n",
    "COMPARE_ERROR: Source and destination data not equal.\n",
    "BUSY: Flash programming hardware interface is busy.\n",
    "PARAM_ERROR: Insufficient number of parameters or invalid parameter.\n",
    "ADDR_ERROR: Address is not on word boundary.\n",
    "ADDR_NOT_MAPPED: Address is not mapped in the memory map.\n"
    "                 Count value is taken in to consideration where applicable.\n",
    "CMD_LOCKED\n",
    "INVALID_CODE: Unlock code is invalid.\n",
    "INVALID_BAUD_RATE: Invalid baud rate setting.\n",
    "INVALID_STOP_BIT: Invalid stop bit setting.\n",
    "CODE READ PROTECTION ENABLED\n",
};

// Zero is sent as a backquote because its plain code would be a space; NxpDecodeLine masks to six
// bits and so reads both characters as zero.
char UuChar(uint32_t value) { return value == 0 ? '`' : static_cast<char>(value + 32); }

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The arguments are passed as long, so formats must use %ld or %lX. Arguments a format does not
// name are ignored, and text beyond 95 characters is cut off.
std::string Format(const char* format, long a, long b = 0, long c = 0)
{
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

} // namespace

// Row 0 is a placeholder: a detectedChip of 0 means that the part is unknown, so real chips start
// at row 1. A row gives part ID, part number, flash and RAM in KiB, sector count, largest copy
// size and sector layout. Rows with no sectors describe chips without on-chip flash;
// checkImageFits refuses flash images for them, while a RAM image gets a sector of its own in
// identify().
const LpcChipInfo LpcChipTable[LpcChipCount] = {
    {0, 0, 0, 0, 0, 0, nullptr},
    {0x0004FF11, 2103, 32, 8, 8, 4096, LayoutB},
    {0xFFF0FF12, 2104, 128, 16, 15, 8192, LayoutA1},
    {0xFFF0FF22, 2105, 128, 32, 15, 8192, LayoutA1},
    {0xFFF0FF32, 2106, 128, 64, 15, 8192, LayoutA1},
    {0x0201FF01, 2109, 64, 8, 8, 4096, LayoutC},
    {0x0101FF12, 2114, 128, 16, 15, 8192, LayoutA2},
    {0x0201FF12, 2119, 128, 16, 15, 8192, LayoutA2},
    {0x0101FF13, 2124, 256, 16, 17, 8192, LayoutD},
    {0x0201FF13, 2129, 256, 16, 17, 8192, LayoutD},
    {0x0002FF01, 2131, 32, 8, 8, 4096, LayoutE},
    {0x0002FF11, 2132, 64, 16, 9, 4096, LayoutE},
    {0x0002FF12, 2134, 128, 16, 11, 4096, LayoutE},
    {0x0002FF23, 2136, 256, 32, 15, 4096, LayoutE},
    {0x0002FF25, 2138, 512, 32, 27, 4096, LayoutE},
    {0x0402FF01, 2141, 32, 8, 8, 4096, LayoutE},
    {0x0402FF11, 2142, 64, 16, 9, 4096, LayoutE},
    {0x0402FF12, 2144, 128, 16, 11, 4096, LayoutE},
    {0x0402FF23, 2146, 256, 40, 15, 4096, LayoutE},
    {0x0402FF25, 2148, 512, 40, 27, 4096, LayoutE},
    {0x0301FF13, 2194, 256, 16, 17, 8192, LayoutD},
    {0x0301FF12, 2210, 0, 16, 0, 8192, LayoutA2},
    {0x0401FF12, 2212, 128, 16, 15, 8192, LayoutA2},
    {0x0601FF13, 2214, 256, 16, 17, 8192, LayoutD},
    {0x0401FF13, 2292, 256, 16, 17, 8192, LayoutD},
    {0x0501FF13, 2294, 256, 16, 17, 8192, LayoutD},
    {0x00000000, 2361, 128, 34, 11, 4096, LayoutE},
    {0x00000000, 2362, 128, 34, 11, 4096, LayoutE},
    {0x1600F902, 2364, 128, 34, 11, 4096, LayoutE},
    {0x1600E823, 2365, 256, 58, 15, 4096, LayoutE},
    {0x1600F923, 2366, 256, 58, 15, 4096, LayoutE},
    {0x1600E825, 2367, 512, 58, 15, 4096, LayoutE},
    {0x1600F925, 2368, 512, 58, 28, 4096, LayoutE},
    {0x1700E825, 2377, 512, 58, 28, 4096, LayoutE},
    {0x1700FD25, 2378, 512, 58, 28, 4096, LayoutE},
    {0x1800F935, 2387, 512, 98, 28, 4096, LayoutE},
    {0x1800FF35, 2388, 512, 98, 28, 4096, LayoutE},
    {0x1500FF35, 2458, 512, 98, 28, 4096, LayoutE},
    {0x1600FF30, 2460, 0, 98, 0, 4096, LayoutE},
    {0x1600FF35, 2468, 512, 98, 28, 4096, LayoutE},
    {0x1701FF30, 2470, 0, 98, 0, 4096, LayoutE},
    {0x1701FF35, 2478, 512, 98, 28, 4096, LayoutE},
};

uint32_t NxpLocalRamBytes(const LpcChipInfo& chip)
{
    // The LPC23xx/24xx count their USB and Ethernet RAM in; the boot
    // loader's RAM is the local SRAM at 0x40000000: 8, 32 or 64 KiB.
    uint32_t kib = chip.ramSize;
    // The thresholds are tested from the largest down, as a table size of 98 would also satisfy
    // the smaller ones: 98 becomes 64, 58 becomes 32 and 34 becomes 8. Part numbers below 2300
    // keep their table size.
    if (chip.partNumber >= 2300) {
        if (kib >= 98)
            kib = 64;
        else if (kib >= 58)
            kib = 32;
        else if (kib >= 34)
            kib = 8;
    }
    return kib * 1024;
}

uint32_t NxpWriteBufferBytes(const LpcChipInfo& chip)
{
    // The boot loader keeps its variables below the buffer and its stack
    // (256 bytes) and 32 bytes more at the top of the RAM.
    const uint32_t ram = NxpLocalRamBytes(chip);
    const uint32_t reserved = (NxpRamBuffer - NxpRamStart) + 256 + 32;
    // Returns 0 when the reserved part takes the whole RAM, since the unsigned subtraction would
    // otherwise wrap to a huge buffer. programSector still puts one copy into a write when this is
    // 0.
    return ram > reserved ? ram - reserved : 0;
}

void IspErrorText(const IspContext& context, int result)
{
    // 255 is IspErrorNumber's own mark for an answer without a result number; there is no meaning
    // to report for it.
    if (result == 255)
        return;
    if (result >= 0 && result < int(sizeof ErrorTexts / sizeof ErrorTexts[0]))
        IspReport(context, 1, "%s", ErrorTexts[result]);
    else
        IspReport(context, 1, "unknown error %u\n", unsigned(result));
}

// Takes the result from the line after the command's echo: "P 0 0\r\n9\r\n" gives 9. Without a
// line feed, or with no digit after it, the result stays 255. The cast to one byte keeps a
// caller's sum inside its family of codes, for example 0x1200 + 9 = 0x1209, or 0x12FF when no
// number came.
int IspErrorNumber(const IspContext& context, const char* answer)
{
    int result = 255;
    if (const char* lf = std::strchr(answer, '\n')) {
        if (lf[1] >= '0' && lf[1] <= '9')
            result = static_cast<uint8_t>(std::atol(lf + 1));
        else
            IspReport(context, 1, "ErrorString: %s", lf + 1);
    }
    IspErrorText(context, result);
    return result;
}

// `command` must carry its own line ending, because the echo is compared with it character for
// character. The answer is left in the buffer, so that the caller can take the result number of a
// refusal from it.
bool IspCommandOk(IspContext& context, const char* command, char* answer, size_t size)
{
    size_t count = 0;
    IspWriteText(context, command);
    // At least the echo and a one-digit result line come back.
    IspReadAnswer(context, answer, size - 1, count, 2, 5000, std::strlen(command) + 3);
    // The whole answer must be the echo and a zero result; stray bytes before or after them count
    // as a refusal too.
    return StartsWith(answer, command) && std::strcmp(answer + std::strlen(command), "0\r\n") == 0;
}

// Reads exactly 45 bytes and writes 64 characters including the terminating zero, so `line` needs
// that much room. The checksum is the plain sum of the raw bytes and is added to, not reset, so it
// can run over a whole block. The bytes 01 02 03 form 0x010203, split into 0, 16, 8 and 3, and go
// out as "`0(#".
void NxpEncodeLine(const uint8_t* bytes, char* line, uint32_t& checksum)
{
    char* out = line;
    *out++ = 'M';
    // The first character, 'M', is 32 + 45: the number of bytes in the line.
    for (int i = 0; i < LineBytes; i += 3) {
        uint32_t group = 0;
        for (int k = 0; k < 3; ++k) {
            checksum += bytes[i + k];
            group = (group << 8) | bytes[i + k];
        }
        *out++ = UuChar((group >> 18) & 0x3F);
        *out++ = UuChar((group >> 12) & 0x3F);
        *out++ = UuChar((group >> 6) & 0x3F);
        *out++ = UuChar(group & 0x3F);
    }
    *out++ = '\r';
    *out++ = '\n';
    *out = 0;
}

// Undoes NxpEncodeLine for a line that must hold `bytes` bytes, 1 to 45 of them. Length, length
// character and line ending are checked before anything is stored. A bad character further on
// returns false with bytes already appended and summed, so the caller has to discard both.
bool NxpDecodeLine(const std::string& line, uint32_t bytes, std::vector<uint8_t>& out, uint32_t& checksum)
{
    const auto value = [](char ch) { return uint32_t(uint8_t(ch) - 32) & 0x3F; };
    const size_t groups = (bytes + 2) / 3;
    if (line.size() != 1 + 4 * groups + 2 || value(line[0]) != bytes || line.compare(line.size() - 2, 2, "\r\n") != 0)
        return false;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t group = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char ch = line[1 + 4 * g + k];
            // Space to backquote, 32 to 96, is the valid range; without the check the six-bit mask
            // would turn any other character into a plausible value.
            if (ch < 32 || ch > 96)
                return false;
            group = (group << 6) | value(ch);
        }
        for (size_t k = 0; k < 3; ++k) {
            // The last group is padded to three bytes when the count is no multiple of three; a
            // line of 1 byte still has four data characters, and the two padding bytes are dropped
            // here.
            if (g * 3 + k >= bytes)
                break;
            const uint8_t b = uint8_t(group >> (16 - 8 * k));
            out.push_back(b);
            checksum += b;
        }
    }
    return true;
}

// Makes the eight little-endian words of the vector table sum to zero modulo 2^32, which the boot
// loader requires before it starts the code in flash. `image` must hold at least 32 bytes. If the
// other seven words sum to 0x10, the word at 0x14 becomes 0xFFFFFFF0.
uint32_t NxpPatchVectorChecksum(uint8_t* image)
{
    // The old word is cleared first, or it would enter the sum; patching an image a second time
    // therefore gives the same value.
    std::memset(image + 0x14, 0, 4);
    uint32_t sum = 0;
    for (int i = 0; i < 0x20; i += 4)
        sum += uint32_t(image[i]) | uint32_t(image[i + 1]) << 8 | uint32_t(image[i + 2]) << 16 |
               uint32_t(image[i + 3]) << 24;
    uint32_t value = 0u - sum;
    for (int k = 0; k < 4; ++k)
        image[0x14 + k] = static_cast<uint8_t>(value >> (8 * k));
    return value;
}


namespace {

// One download: the protocol's steps in order, sharing the answer buffer,
// the lines of the current checksum block and the detected chip's layout.
// Each step returns 0 to go on or the run's result code.
class NxpRun {
public:
    // The initialiser of `pipelined` reads `hd`, which works because `hd` is declared before it;
    // members are initialised in order of declaration.
    explicit NxpRun(IspContext& context)
        : c(context), hd(context.halfDuplex != 0), pipelined(context.pipeline != 0 && !hd)
    {
    }

    // Runs the steps and passes the first nonzero result straight on. Whatever can refuse the run,
    // such as a wrong part, an image that does not fit or a failed backup, comes before the first
    // erase, so the old firmware is still in place then.
    int program()
    {
        if (c.program)
            prepareImage();
        if (int result = synchronise())
            return result;
        // From here on the boot loader answers every command at once.
        c.IspSilenceLimit = NxpSilenceLimit;
        // Starts the count of silence at zero together with the limit.
        c.silentReads = 0;
        // A boot loader that already takes commands would read "Synchronized" as a command and
        // refuse it.
        if (!alreadySynchronised) {
            if (int result = greet())
                return result;
        }
        if (int result = unlock())
            return result;
        if (int result = identify())
            return result;
        // Detection alone succeeds even for an unknown part, as this return comes before that
        // check.
        if (c.detectOnly)
            return 0;
        if (c.detectedChip == 0) {
            IspReport(c, 1, "Unknown part ID; nothing programmed.\n");
            return NxpUnknownPart;
        }
        if (!c.program)
            return readOutOnly();
        if (int result = checkImageFits())
            return result;
        if (!c.readOutPath.empty()) {
            if (int result = backUp())
                return result;
        }
        if (c.pipeline && hd)
            IspReport(c, 2, "Pipelined writes need a full-duplex line; writing line by line.\n");
        IspReport(c, 2, "Will start programming at Sector 1 if possible, and conclude with Sector 0 to ensure "
                        "that checksum is written last.\n");
        if (c.wipe) {
            if (int result = wipeChip())
                return result;
        }
        // Sector 0 holds the vectors and their checksum: it goes last.
        uint32_t sector = 0;
        uint32_t sectorStart = 0;
        // An image that fits into sector 0 is written in a single pass; otherwise writing starts
        // at sector 1, directly behind sector 0.
        if (chip.sectorCount > 0 && chip.sectorSizes[0] < c.imageLength) {
            sector = 1;
            sectorStart = chip.sectorSizes[0];
        }
        for (;;) {
            uint32_t sectorLength = 0;
            if (int result = programSector(sector, sectorStart, sectorLength))
                return result;
            // Once the sector holding the image's end is written, the loop turns back to sector 0
            // and stops after it. With 4096-byte sectors and 10000 bytes, the order is sector 1,
            // sector 2 with the last 1808 bytes, then sector 0.
            if (sectorStart + sectorLength >= c.imageLength && sector != 0) {
                sector = 0;
                sectorStart = 0;
            } else if (sector == 0) {
                break;
            } else {
                sectorStart += chip.sectorSizes[sector];
                sector += 1;
            }
        }
        return finish();
    }

private:
    // Adds the line ending of the current mode, LF alone in half duplex and CR LF otherwise. The
    // echo checks compare against this same text, so commands should be built here.
    std::string command(const char* format, long a = 0, long b = 0, long cc = 0) const
    {
        return Format(format, a, b, cc) + (hd ? "\n" : "\r\n");
    }

    // Overwrites `answer` and `count`; whatever is still needed from the previous answer must be
    // used or copied before.
    void readAnswer(int lineFeeds, uint32_t timeout, size_t expected = 0)
    {
        IspReadAnswer(c, answer, AnswerSize - 1, count, lineFeeds, timeout, expected);
    }

    // A command that must be accepted: when the boot loader refuses it, the
    // step fails with `failBase` + the boot loader's result number, after
    // `refused` and the meaning of that number are reported.
    int mustAccept(const std::string& text, int failBase, const std::string& refused)
    {
        if (IspCommandOk(c, text.c_str(), answer, AnswerSize))
            return 0;
        IspReport(c, 1, "%s", refused.c_str());
        return failBase + IspErrorNumber(c, answer);
    }

    // Consumes the request: the flag is back at 0 afterwards, so one request ends one step, and
    // the caller must act on a true result.
    bool takeAbort()
    {
        if (*c.abortRequest != 1)
            return false;
        *c.abortRequest = 0;
        return true;
    }

    void prepareImage()
    {
        if (c.imageLength < 0x20) {
            // The vector table alone is 32 bytes; nothing shorter can boot.
            IspReport(c, 1, "Image too short: %lu bytes, the vector table needs 32\n",
                      static_cast<unsigned long>(c.imageLength));
            IspFatal(1);
        }
        // Encoding reads whole 180-byte groups up to the largest copy size
        // past the end (the tail is erased-flash filler), RAM images 512
        // bytes further on.
        const size_t reach = size_t(c.imageLength) + 8192 + GroupBytes + 512;
        // Only filler is added and imageLength stays the same, so the sector arithmetic still ends
        // at the real end of the image.
        if (c.image.size() < reach)
            c.image.resize(reach, IspFillByte);
        uint32_t crc = NxpPatchVectorChecksum(c.image.data());
        IspReport(c, 3, "Position 0x14 patched: ivt_CRC = 0x%08lX\n", static_cast<unsigned long>(crc));
    }

    // "?" until the boot loader answers "Synchronized"; a target's own boot
    // loader that answers "Bootloader" is sent into the ISP under a watchdog.
    int synchronise()
    {
        startTime = std::time(nullptr);
        IspReport(c, 2, "Synchronizing (ESC to abort)");
        if (!c.noSync) {
            bool synchronized = false;
            // Counts attempts that brought back nothing but the echoed "?" and perhaps a result
            // number. Two are needed before the boot loader is taken as already synchronised.
            int echoes = 0;
            for (int attempt = 0; attempt < 10; ++attempt) {
                if (IspSyncAttempt(c, attempt) == 0)
                    return toInt(IspCode::AbortedSynchronising);
                if (takeAbort()) {
                    IspClosePort(c);
                    return toInt(IspCode::AbortedSynchronising);
                }
                IspStatusText(c, "Synchronizing...");
                IspReport(c, 2, ".");
                IspWriteText(c, "?");
                std::memset(answer, 0, sizeof answer);
                readAnswer(1, 100);
                const char* rest = answer;
                // Skips echoed question marks and zero bytes: "?Synchronized\r\n" leaves `rest` at
                // "Synchronized\r\n".
                while (rest < answer + count && (*rest == '?' || *rest == 0))
                    ++rest;
                if (std::strcmp(rest, "Bootloader\r\n") == 0 && !c.termOnly) {
                    // A target that comes back with its own boot loader every
                    // time would be restarted for ever.
                    if (ownLoaderRestarts == NxpOwnLoaderRestarts) {
                        IspReport(c, 1, "The target's own boot loader answered again after %d restarts\n",
                                  ownLoaderRestarts);
                        break;
                    }
                    ++ownLoaderRestarts;
                    if (int result = enterIspFromOwnLoader())
                        return result;
                    // The loop's increment makes this 1, so nine attempts follow a restart.
                    // ownLoaderRestarts is not reset, which keeps the total bounded.
                    attempt = 0;
                    continue;
                }
                // Moves the start of the timing to the latest attempt, so waiting for a target to
                // appear does not count as download time.
                startTime = std::time(nullptr);
                if (std::strcmp(rest, "Synchronized\r\n") == 0) {
                    synchronized = true;
                    break;
                }
                // A boot loader that a run before left synchronised echoes
                // the "?" as the start of a command line (and may refuse it):
                // it listens to commands already.
                if (!hd && rest > answer && answerIsEchoOnly(rest) && ++echoes >= 2) {
                    // Ends that line; its echo and refusal are not wanted.
                    IspWriteText(c, "\r\n");
                    // Takes the echo and the refusal of the half-typed line out of the input; left
                    // there, they would be read as the answer to the unlock command.
                    readAnswer(2, 500);
                    IspPurgePort(c);
                    IspReport(c, 2, " already synchronised by an earlier run");
                    alreadySynchronised = true;
                    synchronized = true;
                    break;
                }
                // With control lines enabled this pulses DTR and RTS, takes about 700 ms and
                // throws away pending input before the next "?"; otherwise it does nothing.
                IspLineSequence(c, 0);
            }
            if (!synchronized) {
                IspReport(c, 1, " no answer on '?'\n");
                IspStatusText(c, "Can`t synchronize");
                return toInt(IspCode::NoSyncAnswer);
            }
        }
        IspSyncAttempt(c, -1);
        IspReport(c, 2, " OK\n");
        return 0;
    }

    // What is left after the echoed "?"s: nothing, or a result number line.
    static bool answerIsEchoOnly(const char* rest)
    {
        if (*rest == 0)
            return true;
        const char* p = rest;
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        // At least one digit and then exactly CR LF: "1\r\n" passes, while "\r\n" alone or any
        // word does not.
        return p > rest && std::strcmp(p, "\r\n") == 0;
    }

    // Sets the target's watchdog to outlast the download, then jumps into the ISP. The time is 17
    // bit times per image byte plus 10 seconds: 100000 bytes at 115200 baud give 14 + 10 = 24
    // seconds. One second counts as a sixteenth of the crystal frequency in ticks, so 12000 kHz
    // gives 750000 x 24 = 18000000. An invalid baud rate is replaced by 1 to avoid dividing by
    // zero. On success the caller has to synchronise again.
    int enterIspFromOwnLoader()
    {
        long t = (long(c.imageLength) * 17 + 1) / 10;
        long baud = std::atol(c.baudRate.c_str());
        long seconds = (t * 10 + 5) / (baud > 0 ? baud : 1) + 10;
        unsigned long ticks = (std::strtoul(c.crystal.c_str(), nullptr, 10) * 1000 + 15) / 16 * seconds;
        IspReport(c, 2, "Entering ISP; re-synchronizing (watchdog = %ld seconds)\n", seconds);
        char text[48];
        std::snprintf(text, sizeof text, "T %lu\r\n", ticks);
        IspWriteText(c, text);
        readAnswer(1, 100);
        if (std::strcmp(answer, "OK\r\n") != 0) {
            IspReport(c, 2, "No answer on 'watchdog timer set'\n");
            return toInt(IspCode::NoWatchdogAnswer);
        }
        IspWriteText(c, "G 10356\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Makes finish() leave the restart to the watchdog and tell the seconds left instead of
        // sending the go command.
        watchdogMode = true;
        watchdogSeconds = seconds;
        return 0;
    }

    // "Synchronized" and the crystal frequency.
    int greet()
    {
        IspWriteText(c, (std::string("Synchronized") + (hd ? "\n" : "\r\n")).c_str());
        readAnswer(2, 1000);
        // The echo may end in CR LF, CR or LF. The CR form holds only one line feed in all, so the
        // read for two of them runs into its one-second time-out before the answer is accepted
        // here.
        if (std::strcmp(answer, "Synchronized\r\nOK\r\n") != 0 && std::strcmp(answer, "Synchronized\rOK\r\n") != 0 &&
            std::strcmp(answer, "Synchronized\nOK\r\n") != 0) {
            IspReport(c, 1, "No answer on 'Synchronized'\n");
            return toInt(IspCode::NoSynchronizedAnswer);
        }
        IspReport(c, 3, "Synchronized 1\n");
        IspStatusText(c, "Synchronized");
        IspReport(c, 3, "Setting oscillator\n");

        IspWriteText(c, (c.crystal + (hd ? "\n" : "\r\n")).c_str());
        readAnswer(2, 1000);
        // The echoed frequency must match as well as the "OK"; a damaged number would leave the
        // boot loader with a wrong clock for its flash timing.
        if (c.crystal + (hd ? "\nOK\r\n" : "\r\nOK\r\n") != answer) {
            IspReport(c, 1, "No answer on Oscillator-Command\n");
            return toInt(IspCode::NoOscillatorAnswer);
        }
        return 0;
    }

    int unlock()
    {
        IspReport(c, 3, "Unlock\n");
        return mustAccept(command("U 23130"), toInt(IspCode::UnlockRefused), "Unlock-Command:\n");
    }

    // Boot code version and part ID; the chip's row of LpcChipTable.
    int identify()
    {
        IspReport(c, 2, "Read bootcode version: ");
        const std::string k = command("K");
        IspWriteText(c, k.c_str());
        readAnswer(4, 5000);
        if (!StartsWith(answer, k.c_str())) {
            IspReport(c, 1, "no answer on Read Boot Code Version\n");
            return toInt(IspCode::NoBootCodeAnswer);
        }
        // A refused version request does not end the run: the version is only shown, and no later
        // step depends on it.
        if (StartsWith(answer + k.size(), "0\r\n"))
            IspReport(c, 2, "%s", answer + k.size() + 3);
        else
            IspReport(c, 2, "unknown\n");

        IspReport(c, 2, "Read part ID: ");
        const std::string j = command("J");
        IspWriteText(c, j.c_str());
        readAnswer(3, 5000);
        if (!StartsWith(answer, j.c_str())) {
            IspReport(c, 1, "no answer on Read Part Id\n");
            return toInt(IspCode::NoPartIdAnswer);
        }
        const char* okPrefix = hd ? "J\n0\r\n" : "J\r\n0\r\n";
        const char* number = StartsWith(answer, okPrefix) ? answer + std::strlen(okPrefix) : answer;
        // The ID arrives in decimal, while the table holds hexadecimal: "196369" is 0x0002FF11,
        // the LPC2132.
        const uint32_t partId = static_cast<uint32_t>(std::strtoul(number, nullptr, 10));
        c.detectedChip = 0;
        for (int row = LpcChipCount - 1; row >= 1; --row) {
            if (LpcChipTable[row].partId == partId) {
                c.detectedChip = row;
                break;
            }
        }
        // The run works on its own copy of the row: a RAM image must not
        // change the sector layout that later flash runs see.
        chip = LpcChipTable[c.detectedChip];
        if (c.detectedChip == 0) {
            IspReport(c, 2, "unknown");
        } else {
            IspReport(c, 2, "LPC%d, %d kiB ROM / %d kiB SRAM", int(chip.partNumber), int(chip.flashSize),
                      int(chip.ramSize));
            // Checked only for parts found in the table; an unknown one keeps detectedChip at 0
            // and is turned away in program() before anything is written.
            if (c.IspExpectedPart != 0 && int(chip.partNumber) != c.IspExpectedPart) {
                IspWrongDevice(c);
                return toInt(IspCode::WrongDevice);
            }
        }
        IspReport(c, 2, " (0x%X)\n", unsigned(partId));

        ramBufferBytes = NxpWriteBufferBytes(chip);
        ramImage = c.baseAddress >= NxpRamStart;
        if (ramImage && c.detectedChip != 0) {
            // A RAM image is treated as one sector of the RAM size less 512 bytes, 32256 for 32
            // KiB. As copy size and sector size are equal, programSector sends it in a single
            // write.
            chip.sectorCount = 1;
            chip.maxCopySize = chip.ramSize * 1024 - 512;
            RamSectorTable[0] = chip.maxCopySize;
            chip.sectorSizes = RamSectorTable;
        }
        return 0;
    }

    // Refused before anything is erased or written: a wiped chip, or new
    // sectors beside an old sector 0, would leave the device without
    // working firmware.
    int checkImageFits()
    {
        uint64_t room = 0;
        // Sums the sectors the chip really has, in 64 bits, instead of using the table's flash
        // size; for count 9 of LayoutE that is 65536 bytes.
        for (uint32_t i = 0; i < chip.sectorCount; ++i)
            room += chip.sectorSizes[i];
        if (c.imageLength <= room)
            return 0;
        IspReport(c, 1, "The image of %lu bytes does not fit the %llu bytes of the LPC%d; nothing erased or written.\n",
                  static_cast<unsigned long>(c.imageLength), static_cast<unsigned long long>(room),
                  int(chip.partNumber));
        IspReport(c, 1, "Program too large; running out of Flash sectors.\n");
        return toInt(IspCode::ImageTooLarge);
    }

    int wipeChip()
    {
        IspStatusText(c, "Erasing Device");
        IspReport(c, 2, "Wiping Device. ");
        const long last = long(chip.sectorCount) - 1;
        // The boot loader erases only sectors that were prepared just before, so "P" must come
        // first with the same range.
        if (int result = mustAccept(command("P %ld %ld", 0, last), toInt(IspCode::PrepareRefused), "Wrong answer on Prepare-Command\n"))
            return result;
        if (int result = mustAccept(command("E %ld %ld", 0, last), toInt(IspCode::EraseRefused), "Wrong answer on Erase-Command\n"))
            return result;
        IspReport(c, 2, "OK \n");
        IspStatusText(c, "Erasing OK");
        return 0;
    }

    // One sector: prepared and erased (flash), then written chunk by chunk.
    int programSector(uint32_t sector, uint32_t sectorStart, uint32_t& sectorLength)
    {
        IspStatusText(c, "Uploading...");
        // Keeps the layout array from being read past the chip's last sector.
        if (sector >= chip.sectorCount) {
            IspReport(c, 1, "Program too large; running out of Flash sectors.\n");
            return toInt(IspCode::ImageTooLarge);
        }
        IspReport(c, 2, "Sector %ld: ", long(sector));
        if (!ramImage) {
            if (int result = mustAccept(command("P %ld %ld", sector, sector), toInt(IspCode::PrepareRefused),
                                        Format("Wrong answer on Prepare-Command (1) (Sector %ld)\n", long(sector))))
                return result;
            IspReport(c, 2, ".");
            // After a wipe the sector is blank already, and erasing it again would only cost time
            // and wear.
            if (!c.wipe) {
                if (int result = mustAccept(command("E %ld %ld", sector, sector), toInt(IspCode::EraseRefused),
                                            Format("Wrong answer on Erase-Command (Sector %ld)\n", long(sector))))
                    return result;
                IspReport(c, 2, ".");
            }
        }
        sectorLength = chip.sectorSizes[sector];
        // The unsigned difference relies on sectorStart not lying beyond the image; program()
        // moves to the next sector only while image bytes are left. For the last sector the length
        // becomes the rest: 10000 - 8192 = 1808.
        if (c.imageLength - sectorStart < sectorLength)
            sectorLength = c.imageLength - sectorStart;

        for (uint32_t offset = 0; offset < sectorLength;) {
            if (offset > 0)
                IspReport(c, 2, "|");
            if (ramImage) {
                const uint32_t copyLength = std::min(sectorLength - offset, chip.maxCopySize);
                if (int result = writeToRam(sectorStart + offset, RoundUpToGroup(copyLength)))
                    return result;
                offset += copyLength;
                continue;
            }
            // As many copy chunks as the RAM buffer holds go in one "W";
            // each is then copied from its own place in the buffer.
            struct Copy {
                uint32_t offset; // from the start of this write, in flash and in RAM
                uint32_t size;
            };
            std::vector<Copy> copies;
            uint32_t ramLength = 0;
            uint32_t taken = 0;
            while (offset + taken < sectorLength) {
                // `taken` counts image bytes already planned for this write, so the chunks follow
                // each other without gaps, in flash as in the buffer.
                const uint32_t copyLength = std::min(sectorLength - offset - taken, chip.maxCopySize);
                // The copy command moves whole 512/1024/4096/8192-byte blocks,
                // so for the last chunk of a sector it takes more than the
                // image holds. The RAM write covers the whole block with
                // filler, or the copy would carry stale RAM contents into the
                // flash past the image.
                const uint32_t chunkRam = RoundUpToGroup(copyLength);
                // Picks a block size the copy command accepts, then limits it to the chip's
                // maximum. A last sector of 1808 bytes rounds to 1980 for RAM and gives 4096 here;
                // 300 bytes round to 360 and give 512. A full 4096-byte sector first gives 8192,
                // and the limit brings it back to 4096 on chips with that maximum.
                uint32_t copySize = chunkRam < 512 ? 512 : sectorLength < 1024 ? 1024 : sectorLength < 4096 ? 4096 : 8192;
                if (copySize > chip.maxCopySize)
                    copySize = chip.maxCopySize;
                // The end of this copy within the buffer, rounded to whole groups: with 4096-byte
                // copies that is 4140 for one, 8280 for two and 12420 for three. A buffer of 10000
                // bytes would thus take two.
                const uint32_t need = RoundUpToGroup(taken + std::max(chunkRam, copySize));
                // The first copy is accepted whatever its size; otherwise a small buffer would
                // leave `taken` at 0 and the outer loop would never advance.
                if (!copies.empty() && need > ramBufferBytes)
                    break;
                copies.push_back({taken, copySize});
                ramLength = std::max(ramLength, need);
                taken += copyLength;
            }
            const uint32_t writeStart = sectorStart + offset;
            if (int result = writeToRam(writeStart, ramLength))
                return result;
            for (const Copy& copy : copies) {
                // Flash and RAM address move by the same offset, since the write laid the chunks
                // out in the buffer exactly as they lie in flash.
                if (int result = copyToFlash(sector, writeStart + copy.offset, NxpRamBuffer + copy.offset, copy.size))
                    return result;
            }
            // Advances by image bytes, not by copy size, which may include filler behind the end
            // of the image.
            offset += taken;
        }
        IspReport(c, 2, "\n");
        return 0;
    }

    // "W" and the UU-encoded lines of one chunk, with a block checksum after
    // every 20 lines and after the last.
    int writeToRam(uint32_t chunkStart, uint32_t ramLength)
    {
        // The data goes to the start of the RAM buffer in each write, so an earlier write's copies
        // must be finished before the next one begins. ramLength has to be a multiple of 180: the
        // loop below sends whole groups, and the boot loader expects exactly the announced number
        // of bytes.
        if (int result = mustAccept(command("W %ld %ld", long(NxpRamBuffer), long(ramLength)), toInt(IspCode::WriteRefused),
                                    "Wrong answer on Write-Command\n"))
            return result;
        IspReport(c, 2, ".");

        uint32_t checksum = 0;
        int lines = 0;
        // `p` is an offset into the image, not an address in RAM. 4140 bytes are 23 groups or 92
        // lines: four full blocks of 20 and a last one of 12.
        for (uint32_t p = chunkStart; p < chunkStart + ramLength; p += GroupBytes) {
            if (takeAbort()) {
                IspClosePort(c);
                return NxpAborted;
            }
            // Filler groups past the image are not progress: reporting them
            // would push the bar above where sector 0 takes it back.
            if (p < c.imageLength)
                IspProgress(c, p);
            for (int b = 0; b < 4; ++b) {
                IspReport(c, 2, ".");
                IspBytesWritten(c, LineBytes);
                // For a RAM image the data is taken 512 bytes further into the image than `p`
                // says; this is why prepareImage keeps 512 bytes more filler at the end.
                size_t index = size_t(p) + size_t(LineBytes) * b + (ramImage ? 512 : 0);
                NxpEncodeLine(c.image.data() + index, UuLineBuffers[lines], checksum);
                // Pipelined, the block's lines go out together with its checksum.
                if (!pipelined)
                    writeLine(lines);
                ++lines;
                IspReport(c, 3, "Line = %d\n", lines);
            }
            if (lines == BlockLines) {
                // 1 only says that the block was refused three times and is turned into a code of
                // its own here; other nonzero values are results already and pass through.
                if (int result = checksumExchange(checksum, lines)) {
                    if (result != 1)
                        return result;
                    IspReport(c, 1, "Error on writing block_CRC (1)\n");
                    return toInt(IspCode::BlockChecksumRefused);
                }
                lines = 0;
                checksum = 0;
            }
        }
        if (lines > 0) {
            if (int result = checksumExchange(checksum, lines)) {
                if (result != 1)
                    return result;
                IspReport(c, 1, "Error on writing block_CRC (2)\n");
                return toInt(IspCode::LastBlockChecksumRefused);
            }
        }
        return 0;
    }

    // One data line and its echo, which is not examined.
    void writeLine(int line)
    {
        IspWriteText(c, UuLineBuffers[line]);
        // Waiting for the echo keeps the sender from running ahead of the boot loader. A damaged
        // line shows up when the block's checksum is refused.
        readAnswer(1, 5000, std::strlen(UuLineBuffers[line]));
    }

    // Sends the checksum of the block held in UuLineBuffers; on any other
    // answer than the exact checksum-and-OK text the block's lines go again.
    // 0 when accepted, 1 when refused three times, else the run's result.
    int checksumExchange(uint32_t checksum, int lines)
    {
        const std::string text = Format(hd ? "%ld\n" : "%ld\r\n", long(checksum));
        // The checksum is echoed before the verdict, so a sum of 12345 is accepted only as
        // "12345\r\nOK\r\n" in full duplex. "RESEND", a damaged echo and a time-out all lead to
        // another attempt.
        const std::string accepted = Format(hd ? "%ld\nOK\r\n" : "%ld\r\nOK\r\n", long(checksum));
        for (int attempt = 0; attempt < 3; ++attempt) {
            // Pipelined, the data lines go out here on each attempt, the first included, because
            // writeToRam has only encoded them. Line by line they have been sent already, and just
            // the checksum follows.
            if (pipelined) {
                if (int result = sendBlockPipelined(lines, text))
                    return result;
            } else {
                IspWriteText(c, text.c_str());
            }
            // The echo of the checksum line, then "OK" or "RESEND".
            readAnswer(2, 5000, text.size() + 4);
            if (accepted == answer)
                return 0;
            if (!pipelined) {
                for (int i = 0; i < lines; ++i)
                    writeLine(i);
            }
        }
        return 1;
    }

    // Every line of the block and its checksum line go out at once; the
    // boot loader echoes each character as it takes it, so the echoes are
    // read as they come and must equal the lines sent. Leaves the checksum
    // line's echo and the answer to be read. 0 or NxpEchoMismatch.
    int sendBlockPipelined(int lines, const std::string& checksumLine)
    {
        // Holds the block's lines as sent, to compare the echo with. The checksum line is left
        // out, since its echo belongs to the answer checksumExchange reads next.
        std::string sent;
        for (int i = 0; i < lines; ++i) {
            IspWriteText(c, UuLineBuffers[i]);
            sent += UuLineBuffers[i];
        }
        IspWriteText(c, checksumLine.c_str());
        uint8_t echo[1024];
        for (size_t have = 0; have < sent.size();) {
            // Never asks for more than the data lines' echo. A full block of 20 x 63 = 1260
            // characters is read as 1024 and then 236.
            const size_t want = std::min(sizeof echo, sent.size() - have);
            const size_t got = IspReadUpTo(c, echo, want, 5000);
            const auto differ = std::mismatch(echo, echo + got, sent.begin() + long(have));
            if (differ.first != echo + got) {
                const size_t at = have + size_t(differ.first - echo);
                const size_t lineLength = std::strlen(UuLineBuffers[0]);
                IspReport(c, 1,
                          "Echo of data line %d of the block differs from what was sent: character %d sent as 0x%02X, "
                          "echoed as 0x%02X\n",
                          int(at / lineLength) + 1, int(at % lineLength) + 1, unsigned(uint8_t(*differ.second)),
                          unsigned(*differ.first));
                return NxpEchoMismatch;
            }
            have += got;
            // Fewer bytes than asked for means the time-out expired. Neither this nor a differing
            // echo is retried: the run ends with the mismatch code.
            if (got < want) {
                IspReport(c, 1, "Echo of the block stopped after %d of %d characters\n", int(have),
                          int(sent.size()));
                return NxpEchoMismatch;
            }
        }
        return 0;
    }

    int copyToFlash(uint32_t sector, uint32_t chunkStart, uint32_t ramAddress, uint32_t copySize)
    {
        // Prepared once more for each copy, because the boot loader locks the sector again after a
        // successful erase or copy.
        if (int result = mustAccept(command("P %ld %ld", sector, sector), toInt(IspCode::PrepareCopyRefused),
                                    Format("Wrong answer on Prepare-Command (2) (Sector %ld)\n", long(sector))))
            return result;
        if (int result = mustAccept(command("C %ld %ld %ld", long(chunkStart), long(ramAddress), long(copySize)),
                                    toInt(IspCode::CopyOrCompareRefused), "Wrong answer on Copy-Command\n"))
            return result;
        // Compares at once, while the RAM buffer still holds what was copied; the next write
        // replaces it.
        return c.verify ? verify(chunkStart, ramAddress, copySize) : 0;
    }

    int verify(uint32_t chunkStart, uint32_t ramAddress, uint32_t copySize)
    {
        std::string compare;
        // The first chunk is compared from byte 64 on, with both addresses moved alike and the
        // length reduced: 512 bytes at 0 become 448 bytes at 64. The vectors themselves are
        // therefore not compared.
        if (chunkStart < 64) {
            // The boot loader maps its own vectors over the first 64 bytes.
            compare = command("M %ld %ld %ld", 64, long(ramAddress + 64 - chunkStart),
                              long(copySize - (64 - chunkStart)));
        } else {
            compare = command("M %ld %ld %ld", long(chunkStart), long(ramAddress), long(copySize));
        }
        // The reported address is the start of the compared chunk, not the first differing byte.
        int result = mustAccept(compare, toInt(IspCode::CopyOrCompareRefused),
                                Format("Wrong answer on Compare-Command: compare failed at 0x%08lX\n", long(chunkStart)));
        if (result)
            IspStatusText(c, "Verifying failed");
        return result;
    }

    // Completion, and the go command that starts the new code.
    int finish()
    {
        IspFinished(c);
        IspStatusText(c, "Uploaded");
        std::time_t endTime = std::time(nullptr);
        // A RAM image is never compared: say only what was done.
        IspReport(c, 2, c.verify && !ramImage ? "Download Finished and Verified correct... taking %d seconds\n"
                                              : "Download Finished... taking %d seconds\n",
                  int(endTime - startTime));
        if (watchdogMode) {
            // startTime was set again after the watchdog had been started, so the remaining time
            // is an estimate: 24 seconds less 15 elapsed gives 9.
            IspReport(c, 2, "Wait for restart, in %d seconds from now\n", int(watchdogSeconds - (endTime - startTime)));
            return 0;
        }
        IspReport(c, 2, "Now launching the brand new code\n");
        c.startAddress = 0;
        IspWriteText(c, command("G %ld A", 0).c_str());
        // For a RAM image the run ends as soon as the command is sent; no answer is waited for or
        // judged.
        if (ramImage)
            return 0;
        readAnswer(2, 5000);
        // The started program may already send at another baud rate, which arrives as bytes with
        // bit 7 set. Such a byte ends IspReadAnswer, so they stand at the end and are cut off
        // there.
        while (count > 0 && (static_cast<uint8_t>(answer[count - 1]) & 0x80))
            answer[--count] = 0;
        // Only the beginning is compared, because output of the new program may follow the result
        // directly.
        if (count > 0 && StartsWith(answer, hd ? "G 0 A\n0\r" : "G 0 A\r\n0"))
            return 0;
        IspReport(c, 2, "Failed to run the new downloaded code: ");
        // Result 0 without the expected echo gives exactly 0x1700, which IspResult::succeeded()
        // still counts as a started image.
        return toInt(IspCode::GoRefused) + IspErrorNumber(c, answer);
    }

    // --- reading the flash out ----------------------------------------------

    int readOutOnly()
    {
        if (hd) {
            IspReport(c, 1, "Reading the flash out needs a full-duplex line.\n");
            return toInt(IspCode::ReadOutFailed);
        }
        IspFlashRead flash;
        if (int result = readFlash(flash))
            return result;
        return writeReadOut(flash) ? 0 : toInt(IspCode::ReadOutFailed);
    }

    // Before the first sector is erased. A read-out the chip refuses is no
    // reason to leave it unprogrammed: that is said, and programming goes on.
    // Any other failure ends the run with the old firmware still in place.
    int backUp()
    {
        IspStatusText(c, "Reading the flash out");
        IspReport(c, 2, "Backup of the flash before it is erased: ");
        // Preset for half duplex, where no read is tried; the note set below then lets programming
        // go on regardless of this value.
        int result = toInt(IspCode::ReadProtected);
        IspFlashRead flash;
        if (hd)
            c.readOutNote = "no backup: reading the flash out needs a full-duplex line";
        else if ((result = readFlash(flash)) == toInt(IspCode::ReadProtected))
            c.readOutNote = "no backup: the boot loader refuses to read the flash out (code read protection)";
        if (!c.readOutNote.empty()) {
            IspReport(c, 2, "%s\n", c.readOutNote.c_str());
            return 0;
        }
        // A lost connection or damaged data is no refusal by the chip, so the run stops here,
        // before the first erase.
        if (result)
            return result;
        return writeReadOut(flash) ? 0 : toInt(IspCode::ReadOutFailed);
    }

    bool writeReadOut(const IspFlashRead& flash)
    {
        std::string error;
        if (!IspWriteFlashHex(c.readOutPath, flash, error)) {
            IspReport(c, 1, "The read-out cannot be written: %s; nothing erased.\n", error.c_str());
            return false;
        }
        uint64_t bytes = 0;
        for (const auto& range : flash.ranges)
            bytes += range.length;
        c.readOutWritten = 1;
        // The count leaves out the hidden vector bytes and falls to 0, instead of wrapping round,
        // when no more than those were read.
        IspReport(c, 2,
                  "%llu bytes of flash read out to %s (the first %u bytes, the interrupt vectors, are the boot "
                  "loader's own in ISP mode and not in it; blank sectors are left out)\n",
                  static_cast<unsigned long long>(bytes > flash.hiddenBytes ? bytes - flash.hiddenBytes : 0),
                  c.readOutPath.c_str(), unsigned(flash.hiddenBytes));
        return true;
    }

    // Exactly `count` bytes, or fewer when the time-out expired first.
    std::string readExactly(size_t count)
    {
        std::string bytes(count, '\0');
        // The time-out runs down only while nothing arrives, so a long but steady transfer is not
        // cut short. Callers must check the size or compare the text to notice a short result.
        bytes.resize(IspReadUpTo(c, reinterpret_cast<uint8_t*>(bytes.data()), count, 5000));
        return bytes;
    }

    // Every sector that is not blank, through "R". 0, ReadProtected or
    // ReadOutFailed.
    int readFlash(IspFlashRead& flash)
    {
        uint32_t total = 0;
        for (uint32_t s = 0; s < chip.sectorCount; ++s)
            total += chip.sectorSizes[s];
        // Starts out as erased flash, so the blank sectors skipped below already have their right
        // contents.
        flash.bytes.assign(total, IspFillByte);
        uint32_t start = 0;
        // `start` is advanced with the size of the sector just handled before `s` moves on; being
        // in the loop header, this also happens for blank sectors that `continue`.
        for (uint32_t s = 0; s < chip.sectorCount; start += chip.sectorSizes[s], ++s) {
            const std::string check = command("I %ld %ld", long(s), long(s));
            IspWriteText(c, check.c_str());
            readAnswer(2, 5000, check.size() + 3);
            if (check + "0\r\n" == answer)
                continue;
            // 8 is the only refusal that means the sector has data; any other number, or a missing
            // echo, ends the read-out.
            if (!StartsWith(answer, check.c_str()) || std::atol(answer + check.size()) != 8) {
                IspReport(c, 1, "Wrong answer on Blank-Check-Command (Sector %ld)\n", long(s));
                IspErrorNumber(c, answer);
                return toInt(IspCode::ReadOutFailed);
            }
            // SECTOR_NOT_BLANK comes with the offset and the word found.
            int lineFeeds = int(std::count(answer, answer + count, '\n'));
            // That answer has four lines: echo, result, offset and word. The ones not yet received
            // are read away here, or they would be taken for the echo of the "R" command.
            if (lineFeeds < 4)
                readAnswer(4 - lineFeeds, 1000);
            if (int result = readRange(start, chip.sectorSizes[s], flash.bytes))
                return result;
            flash.ranges.push_back({start, chip.sectorSizes[s]});
            IspReport(c, 2, ".");
        }
        IspReport(c, 2, "\n");
        return 0;
    }

    // "R": UU-encoded lines, a checksum after every 20 lines and after the
    // last, each block acknowledged with "OK" (or "RESEND" to have it again).
    int readRange(uint32_t address, uint32_t length, std::vector<uint8_t>& bytes)
    {
        const std::string read = command("R %ld %ld", long(address), long(length));
        IspWriteText(c, read.c_str());
        // Reads just the echo and "0\r\n", as the data lines follow directly and must not be
        // swallowed. For a sector of 4096 bytes at 0 that is "R 0 4096\r\n0\r\n".
        std::string head = readExactly(read.size() + 3);
        if (head != read + "0\r\n") {
            // A two-digit refusal such as "19\r\n" is one character longer than expected, so the
            // head stops before its line feed; the rest of the line is fetched.
            if (!head.empty() && head.back() != '\n') {
                readAnswer(1, 1000);
                head += answer;
            }
            if (!StartsWith(head.c_str(), read.c_str())) {
                IspReport(c, 1, "no answer on Read-Memory-Command\n");
                return toInt(IspCode::ReadOutFailed);
            }
            if (IspErrorNumber(c, head.c_str()) == 19)
                return toInt(IspCode::ReadProtected);
            IspReport(c, 1, "Wrong answer on Read-Memory-Command (0x%08lX)\n", static_cast<unsigned long>(address));
            return toInt(IspCode::ReadOutFailed);
        }
        const std::string ok = hd ? "OK\n" : "OK\r\n";
        const std::string resend = hd ? "RESEND\n" : "RESEND\r\n";
        for (uint32_t done = 0; done < length;) {
            if (takeAbort()) {
                IspReport(c, 1, "Reading the flash out was aborted; nothing erased.\n");
                return toInt(IspCode::ReadOutFailed);
            }
            // At most 900 bytes. A sector of 4096 bytes comes as four full blocks and one of 496,
            // whose last line holds 1 byte in 7 characters.
            const uint32_t blockBytes = std::min<uint32_t>(length - done, BlockLines * LineBytes);
            std::vector<uint8_t> block;
            for (int attempt = 0;; ++attempt) {
                block.clear();
                uint32_t sum = 0;
                bool intact = true;
                for (uint32_t got = 0; got < blockBytes;) {
                    const uint32_t n = std::min<uint32_t>(blockBytes - got, LineBytes);
                    const size_t chars = 1 + 4 * ((n + 2) / 3) + 2;
                    const std::string line = readExactly(chars);
                    if (line.size() != chars) {
                        IspReport(c, 1, "The read-out stopped at 0x%08lX\n",
                                  static_cast<unsigned long>(address + done + got));
                        return toInt(IspCode::ReadOutFailed);
                    }
                    // Decoding stands first in the expression so that it still runs after a
                    // damaged line; the rest of the block has to be read in any case to reach its
                    // checksum line.
                    intact = NxpDecodeLine(line, n, block, sum) && intact;
                    got += n;
                }
                readAnswer(1, 5000);
                char* end = nullptr;
                const unsigned long given = std::strtoul(answer, &end, 10);
                // `end` differs from `answer` only if there was a digit, so an empty or garbled
                // checksum line is not taken for a sum of 0.
                if (intact && end != answer && std::strcmp(end, "\r\n") == 0 && given == sum) {
                    IspWriteText(c, ok.c_str());
                    // The echo of "OK" has to be removed here, or it would be taken for the start
                    // of the next data line.
                    if (!hd && readExactly(ok.size()) != ok) {
                        IspReport(c, 1, "No echo of 'OK' during the read-out\n");
                        return toInt(IspCode::ReadOutFailed);
                    }
                    break;
                }
                // Attempts count from 0, so this is the third damaged copy of the same block and
                // no further "RESEND" is sent.
                if (attempt == 2) {
                    IspReport(c, 1, "The read-out block at 0x%08lX arrived damaged three times\n",
                              static_cast<unsigned long>(address + done));
                    return toInt(IspCode::ReadOutFailed);
                }
                IspWriteText(c, resend.c_str());
                if (!hd)
                    readExactly(resend.size());
            }
            // Stored only after the checksum matched, so `bytes` never receives part of a damaged
            // block. It must already reach to address + length; readFlash sizes it for the whole
            // flash.
            std::copy(block.begin(), block.end(), bytes.begin() + address + done);
            done += blockBytes;
        }
        return 0;
    }

    IspContext& c;
    const bool hd;
    const bool pipelined; // full duplex only: half duplex reads every echo while writing
    // IspReadAnswer ends this with a zero, so it can be compared as text; `count` is needed where
    // zero bytes may lie inside the answer.
    char answer[AnswerSize] = {};
    size_t count = 0;
    // The lines of the current checksum block, kept for resending.
    char UuLineBuffers[BlockLines][128] = {};
    LpcChipInfo chip {};
    // A member and not a local, because chip.sectorSizes points to it for the rest of the run when
    // the image goes to RAM.
    uint32_t RamSectorTable[1] = {65000};
    bool ramImage = false;
    uint32_t ramBufferBytes = 0; // one "W" writes at most this much

    std::time_t startTime = 0;
    bool watchdogMode = false;
    long watchdogSeconds = 0;
    int ownLoaderRestarts = 0;
    // The boot loader listened to commands before this run began: no
    // "Synchronized" and crystal greeting.
    bool alreadySynchronised = false;
};

} // namespace

int NxpProgram(IspContext& context)
{
    // Its destructor runs on each way out, also when an IspError other than the silent target
    // passes through uncaught.
    struct Quiet {
        IspContext& c;
        ~Quiet() { c.IspSilenceLimit = 0; } // the terminal may wait as long as it likes
    } quiet {context};
    try {
        return NxpRun(context).program();
    } catch (const IspTargetSilent&) {
        IspReport(context, 1, "The target stopped answering: nothing received for %u seconds\n",
                  unsigned(NxpSilenceLimit / 1000));
        return NxpTargetSilent;
    }
}
