#pragma once
// Firmware image loading: Intel HEX or raw binary into one contiguous
// buffer (IspContext::image) whose index 0 is a 4 MiB-aligned base address.
//
// Loading rules worth knowing:
//  - every byte no data record covers, and the padding, is 0xFF (erased flash);
//  - the length runs from the base to the highest byte written and is padded
//    to a multiple of 4 (with a level-2 warning);
//  - data must lie in the 4 MiB window fixed by the extended linear address
//    records before the first data record; data below the base or outside
//    that window is refused;
//  - a record whose checksum does not match is refused, naming its line;
//    everything after an end-of-file record
//    is ignored; a record cut off by the end of the file, and a file without
//    an end-of-file record (cut off at a line end), are refused;
//  - CR, LF and CR LF all end a line;
//  - only regular files are read.
// Every failure raises IspError with the text "Can`t open file"; its detail
// names the file and the reason.

#include <array>
#include <cstddef>
#include <cstdint>

struct IspContext;

// Loads context.inputFile in context.fileFormat.
void IspLoadImage(IspContext& context);
// The same for file contents already in memory (no "debugout.bin").
void IspLoadImageBytes(IspContext& context, const uint8_t* bytes, size_t size);

// Size in bytes that programming the Intel HEX file at `path` would write
// (the padded image length), whatever the file's name. Raises IspError
// ("Can`t open file") for a missing or malformed file. A run of its own:
// usable on any thread, also while a programming run goes on.
uint32_t IspImageSize(const char* path);

// Value 0..15 of one hexadecimal digit; IspFatal(1) for anything else.
int HexNibble(char c);

// Each character's value as a hexadecimal digit, kNoHexDigit for any other:
// one load per digit where every character of an image passes.
inline constexpr uint8_t kNoHexDigit = 0xFF;
inline constexpr std::array<uint8_t, 256> kHexDigitValue = [] {
    std::array<uint8_t, 256> t{};
    t.fill(kNoHexDigit);
    for (int c = 0; c < 10; ++c)
        t[size_t('0' + c)] = uint8_t(c);
    for (int c = 0; c < 6; ++c)
        t[size_t('A' + c)] = t[size_t('a' + c)] = uint8_t(10 + c);
    return t;
}();
