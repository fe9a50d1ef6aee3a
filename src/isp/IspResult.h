#pragma once
// The results of a programming run, named. A run ends with one number:
// 0, -1, a code of its own (0x1000 and up), or a refused boot loader command
// (the step's base plus the boot loader's result number, 0x1100 to 0x17FF).

#include <string>
#include <utility>

enum class IspCode : int {
    Success = 0,
    WrongDevice = -1,               // wrong part, or an unknown target kind
    // Not a number of the programmer: the run ended with an IspError (file,
    // port) or another exception.
    Exception = -2,
    NoWatchdogAnswer = 0x1000,      // 4096
    NoSyncAnswer = 0x1001,          // 4097: nothing on "?"
    NoSynchronizedAnswer = 0x1002,
    NoOscillatorAnswer = 0x1003,
    NoBootCodeAnswer = 0x1004,
    NoPartIdAnswer = 0x1005,
    UnknownPart = 0x1006,           // nothing programmed
    BlockChecksumRefused = 0x1007,
    LastBlockChecksumRefused = 0x1008,
    ImageTooLarge = 0x1009,
    AbortedSynchronising = 0x100A,
    AbortedWriting = 0x100B,        // the chip holds part of the image
    TargetSilent = 0x100C,          // nothing received for about 15 s
    EchoMismatch = 0x100D,
    ReadOutFailed = 0x100E,         // the flash could not be read out; nothing erased
    ReadProtected = 0x100F,         // code read protection: the flash cannot be read out
    // Refused commands; the low byte is the boot loader's result number.
    UnlockRefused = 0x1100,
    PrepareRefused = 0x1200,
    EraseRefused = 0x1300,
    WriteRefused = 0x1400,
    PrepareCopyRefused = 0x1500,
    CopyOrCompareRefused = 0x1600,
    GoRefused = 0x1700,
};

inline constexpr int toInt(IspCode code) { return static_cast<int>(code); }

// The family of a run's number: a refused command without its low byte.
inline constexpr IspCode IspCodeOf(int number)
{
    return number >= 0x1100 && number < 0x1800 ? static_cast<IspCode>(number & ~0xFF) : static_cast<IspCode>(number);
}

// What a run ended with.
struct IspResult {
    IspResult() = default;
    // A result without a read-out, as most runs end.
    IspResult(IspCode code, int number, std::string text) : code(code), number(number), text(std::move(text)) {}

    IspCode code = IspCode::Success;
    int number = 0;   // the run's own number (0x160A), or toInt(code)
    std::string text; // why, in the programmer's words; empty on success
    // Read-out before programming: the file written, or empty and why not.
    std::string backupFile;
    std::string backupNote;

    // The go command's answer carried boot loader result 0 without the
    // expected echo: the image was written and started.
    bool goWithoutEcho() const { return number == toInt(IspCode::GoRefused); }
    bool succeeded() const { return code == IspCode::Success || goWithoutEcho(); }
};

// Meaning of a run's number, e.g. "no answer on '?'" for 4097.
std::string IspResultText(int result);
