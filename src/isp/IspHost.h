#pragma once
// What the programmer reports, and how the host program hears it.
//
// The host fills an IspHost with the callbacks it cares about and hands it
// to the run (IspMain); the run keeps its own copy in its IspContext. Empty
// callbacks do nothing (IspSyncAttempt then answers 1, and the port is
// opened with IspOpenSystemPort). All callbacks are called on the thread
// that runs the programmer.

#include "isp/IspResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

struct IspContext;
class IspPort;

// The one exception the programmer raises (through IspFatal). what() is one
// of the two fixed texts "Can`t open file" and "Unexpected exception.";
// detail() says which file or port and why, for a host that shows it.
class IspError : public std::runtime_error {
public:
    IspError(int code, const char* text, std::string detail = {})
        : std::runtime_error(text), code_(code), detail_(std::move(detail)) {}
    int code() const { return code_; }
    const std::string& detail() const { return detail_; }
private:
    int code_;
    std::string detail_;
};

struct IspHost {
    // level 1 error, 2 progress, 3 detail; text already formatted
    std::function<void(int level, const std::string& text)> report;
    // byte traces: 3 whole answers, 4 bytes sent, 5 raw reads
    std::function<void(int level, const uint8_t* bytes, size_t length, const std::string& caption)> trace;
    // before each "?" attempt; -1 when synchronisation is over; return 0 to abort
    std::function<int(int attempt)> syncAttempt;
    std::function<void(int count)> bytesWritten;
    std::function<void(const std::string& text)> statusText;
    // image position of the 180-byte group about to be sent
    std::function<void(uint32_t position, const IspContext& context)> progress;
    std::function<void(const IspContext& context)> finished;
    std::function<void()> wrongDevice;
    // terminal: the next key typed on the console, or -1 when none is waiting
    std::function<int()> pollKey;
    // Opens the named port; nullptr with `error` set when it cannot. Tests
    // put an in-memory port here; empty means IspOpenSystemPort.
    std::function<std::unique_ptr<IspPort>(const std::string& name, std::string& error)> openPort;
};

// printf-style report at a level; formatted and handed to the run's host.
void IspReport(const IspContext& context, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Raises IspError: "Can`t open file" for code 1, "Unexpected exception." else.
[[noreturn]] void IspFatal(int code, std::string detail = {});
size_t IspTrace(const IspContext& context, int level, const void* bytes, size_t length,
                const std::string& caption);

int IspSyncAttempt(const IspContext& context, int attempt);
void IspBytesWritten(const IspContext& context, int count);
void IspStatusText(const IspContext& context, const char* text);
void IspProgress(const IspContext& context, uint32_t position);
void IspFinished(const IspContext& context);
void IspWrongDevice(const IspContext& context);

// Host side of IspProgress: the item percentage for a write position.
// Sector 0 (4096 bytes) is written last, so positions are shifted to make
// the bar rise steadily; the result is clamped to 0..99 (100 comes from
// IspFinished only).
float IspProgressPercent(uint32_t position, uint32_t imageLength);
