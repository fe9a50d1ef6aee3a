/*
 * Connects a run to its host: the small functions pass each event to the matching callback in
 * context.host and do nothing when it is empty. IspFatal is the way out on errors, by exception.
 * The two remaining public functions serve the host side, turning a write position into a
 * percentage and a result code into text, and depend on nothing but their arguments.
 */
#include "isp/IspHost.h"

#include "isp/IspContext.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

// Formats in two passes, the first to measure and the second to fill a buffer of that size, so a
// message has no length limit. Without a report callback nothing is formatted at all.
void IspReport(const IspContext& context, int level, const char* format, ...)
{
    if (!context.host.report)
        return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up its argument list, so the second pass needs its own copy, taken
    // before the first one runs.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // An empty result or a formatting error (negative length) still reaches the host, as an empty
    // text.
    if (length > 0) {
        // One more than the length for the terminating null, which is then left out of the text.
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(again);
    context.host.report(level, text);
}

// Never returns, and callers rely on that: FormPacket goes on to use its arguments right after its
// checks. The code travels in the exception, while the fixed text depends only on whether it is 1.
void IspFatal(int code, std::string detail)
{
    throw IspError(code, code == 1 ? "Can`t open file" : "Unexpected exception.", std::move(detail));
}

// The length is returned whether or not a trace callback is set.
size_t IspTrace(const IspContext& context, int level, const void* bytes, size_t length,
                const std::string& caption)
{
    if (context.host.trace)
        context.host.trace(level, static_cast<const uint8_t*>(bytes), length, caption);
    return length;
}

int IspSyncAttempt(const IspContext& context, int attempt)
{
    // Since 0 means abort, a host without this callback must get a nonzero answer or its
    // synchronisation would be stopped.
    return context.host.syncAttempt ? context.host.syncAttempt(attempt) : 1;
}

void IspBytesWritten(const IspContext& context, int count)
{
    if (context.host.bytesWritten)
        context.host.bytesWritten(count);
}

void IspStatusText(const IspContext& context, const char* text)
{
    if (context.host.statusText)
        context.host.statusText(text);
}

void IspProgress(const IspContext& context, uint32_t position)
{
    // The context goes along so that the host can take imageLength from it, which
    // IspProgressPercent needs beside the position.
    if (context.host.progress)
        context.host.progress(position, context);
}

void IspFinished(const IspContext& context)
{
    if (context.host.finished)
        context.host.finished(context);
}

void IspWrongDevice(const IspContext& context)
{
    if (context.host.wrongDevice)
        context.host.wrongDevice();
}

float IspProgressPercent(uint32_t position, uint32_t imageLength)
{
    // Avoids dividing by zero when no image is loaded.
    if (imageLength == 0)
        return 0.0f;
    // With 8192 bytes, position 4096 gives 0 %, 6144 gives 25 %, then position 0 gives 50 % and
    // 2048 gives 75 %. The subtraction is done in double because an unsigned one would wrap below
    // zero.
    double a = position >= 4096 ? double(position) - 4096.0
                                : double(imageLength) - 4096.0 + double(position);
    double percent = 100.0 * a / double(imageLength);
    if (percent > 99.0)
        percent = 99.0;
    // An image shorter than 4096 bytes can give a negative value: length 2048 at position 0 comes
    // to -100 %, shown as 0.
    if (percent < 0.0)
        percent = 0.0;
    return static_cast<float>(percent);
}

namespace {
const char* BootErrorName(int e)
{
    // The index is the error number itself, so the order must stay as it is and new names belong
    // at the end.
    static const char* const names[] = {
        "CMD_SUCCESS", "INVALID_COMMAND", "SRC_ADDR_ERROR", "DST_ADDR_ERROR",
        "SRC_ADDR_NOT_MAPPED", "DST_ADDR_NOT_MAPPED", "COUNT_ERROR", "INVALID_SECTOR",
        "SECTOR_NOT_BLANK", "SECTOR_NOT_PREPARED_FOR_WRITE_OPERATION", "COMPARE_ERROR",
        "BUSY", "PARAM_ERROR", "ADDR_ERROR", "ADDR_NOT_MAPPED", "CMD_LOCKED",
        "INVALID_CODE", "INVALID_BAUD_RATE", "INVALID_STOP_BIT",
        "CODE READ PROTECTION ENABLED"};
    if (e >= 0 && e < int(sizeof names / sizeof names[0]))
        return names[e];
    // 255 lies outside the table and stands for an answer that could not be read.
    return e == 255 ? "no or unreadable answer" : "unknown error";
}
} // namespace

// Codes with a fixed meaning are matched whole first. What remains is split into a step in the
// upper part and a boot loader error number in the low byte.
std::string IspResultText(int result)
{
    switch (result) {
    case toInt(IspCode::Success): return "success";
    case toInt(IspCode::WrongDevice): return "wrong device ID or unknown target kind";
    case toInt(IspCode::NoWatchdogAnswer): return "no answer on 'watchdog timer set'";
    case toInt(IspCode::NoSyncAnswer): return "no answer on '?'";
    case toInt(IspCode::NoSynchronizedAnswer): return "no answer on 'Synchronized'";
    case toInt(IspCode::NoOscillatorAnswer): return "no answer on the oscillator command";
    case toInt(IspCode::NoBootCodeAnswer): return "no answer on Read Boot Code Version";
    case toInt(IspCode::NoPartIdAnswer): return "no answer on Read Part Id";
    case toInt(IspCode::UnknownPart): return "unknown part ID, nothing programmed";
    case toInt(IspCode::BlockChecksumRefused): return "block checksum refused three times";
    case toInt(IspCode::LastBlockChecksumRefused): return "block checksum of the last block refused three times";
    case toInt(IspCode::ImageTooLarge): return "program too large; running out of flash sectors";
    case toInt(IspCode::AbortedSynchronising): return "aborted during synchronisation";
    case toInt(IspCode::AbortedWriting): return "aborted while writing";
    case toInt(IspCode::TargetSilent): return "the target stopped answering";
    case toInt(IspCode::EchoMismatch): return "the echo of a data line differs from what was sent";
    case toInt(IspCode::ReadOutFailed): return "the flash could not be read out; nothing erased";
    case toInt(IspCode::ReadProtected): return "code read protection: the boot loader does not read the flash out";
    default: break;
    }
    const char* step = nullptr;
    // Within 0x1100 to 0x17FF the low byte is masked off: 0x1309 is looked up as 0x1300 and leaves
    // 9 for the error name. Values outside the range are looked up as 0.
    switch (result >= 0x1100 && result < 0x1800 ? result & ~0xFF : 0) {
    case toInt(IspCode::UnlockRefused): step = "unlock refused"; break;
    case toInt(IspCode::PrepareRefused): step = "prepare refused"; break;
    case toInt(IspCode::EraseRefused): step = "erase refused"; break;
    case toInt(IspCode::WriteRefused): step = "write to RAM refused"; break;
    case toInt(IspCode::PrepareCopyRefused): step = "prepare before copy refused"; break;
    case toInt(IspCode::CopyOrCompareRefused): step = "copy or compare refused"; break;
    case toInt(IspCode::GoRefused): step = "go refused"; break;
    default: return "unknown result";
    }
    int e = result & 0xFF;
    // A 0 here came out of an answer that did not match its command: it is
    // no success, and "CMD_SUCCESS" would read as one.
    if (e == 0)
        return std::string(step) + " (the answer did not match the command)";
    // The number is printed beside the name, so an error without a table entry can still be told
    // apart: 42 gives "(42 unknown error)".
    return std::string(step) + " (" + std::to_string(e) + " " + BootErrorName(e) + ")";
}
