#include "isp/IspSerial.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspPort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Caption(const char* format, long value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The device went away (unplugged, pseudo-terminal closed): every wait
// from here on could only time out, so the run ends at once.
[[noreturn]] void PortLost(IspContext& context)
{
    std::string reason = context.port ? context.port->lostReason() : std::string();
    IspReport(context, 1, "Lost the port %s\n", context.portName.c_str());
    IspClosePort(context);
    IspFatal(6, "the port " + context.portName + " was lost" + (reason.empty() ? "" : " (" + reason + ")") +
                    "; was the device unplugged or switched off?");
}

} // namespace

void IspOpenPort(IspContext& context)
{
    std::string error;
    context.port = context.host.openPort ? context.host.openPort(context.portName, error)
                                         : IspOpenSystemPort(context.portName, error);
    if (!context.port)
        IspFatal(2, error.empty() ? context.portName + ": cannot be opened" : error);
    context.IspPortClosed = 0;
    const long baud = std::atol(context.baudRate.c_str());
    if (baud <= 0) {
        IspClosePort(context);
        IspFatal(3, "'" + context.baudRate + "' is not a baud rate");
    }
    if (!context.port->configure(baud, error)) {
        IspClosePort(context);
        IspFatal(3, context.portName + " cannot be set to " + std::to_string(baud) + " baud" +
                        (error.empty() ? "" : ": " + error));
    }
    // The control lines are not driven by the driver: both start low (a
    // POSIX open raises them), and only IspLineSequence changes them.
    context.port->setDtr(false);
    context.port->setRts(false);
}

void IspClosePort(IspContext& context)
{
    // Idempotent: the download closes the port on an abort and the run
    // driver closes it again on its way out.
    context.port.reset();
    context.IspPortClosed = 1;
}

void IspPurgePort(IspContext& context)
{
    if (context.port)
        context.port->purge();
}

void IspWriteBytes(IspContext& context, const void* bytes, size_t count)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    IspTrace(context, 4, data, count, "Sending ");
    if (!context.port)
        return;
    if (!context.halfDuplex) {
        if (!context.port->write(data, count))
            PortLost(context);
        return;
    }
    context.echoCursor = 0;
    if (count > 256)
        count = 256;
    const bool lonelyProbe = count == 1 && data[0] == '?';
    char* echo = context.IspEchoBuffer;
    for (size_t i = 0; i < count; ++i) {
        if (!context.port->write(data + i, 1))
            PortLost(context);
        if (lonelyProbe)
            continue;
        // A byte that never comes back would block the run for good; give
        // up after the usual answer time-out instead.
        uint32_t left = IspEchoTimeout;
        for (size_t got; (got = context.port->read(reinterpret_cast<uint8_t*>(echo), 1)) != 1;) {
            if (got == IspPort::Lost)
                PortLost(context);
            if (--left == 0) {
                *echo = 0;
                IspReport(context, 1, "No echo in half-duplex mode\n");
                IspFatal(5);
            }
        }
        ++echo;
    }
    *echo = 0;
}

void IspWriteText(IspContext& context, const char* text)
{
    IspWriteBytes(context, text, std::strlen(text));
}

namespace {

// A waiting read gives up after this long at most, so that a caller that
// also watches something else between reads (the terminal its keys) still
// gets its turn.
constexpr uint32_t WaitStepMs = 50;

// Echo bytes read back while sending (half duplex) go to a reader before
// anything new is read; true when there were some.
bool TakePendingEcho(IspContext& context, uint8_t* buffer, size_t capacity, size_t& count)
{
    char* echo = context.IspEchoBuffer + context.echoCursor;
    const size_t pending = context.halfDuplex ? std::strlen(echo) : 0;
    if (pending == 0)
        return false;
    if (capacity < pending) {
        std::memcpy(buffer, echo, capacity);
        context.echoCursor += capacity;
        count = capacity;
    } else {
        std::memcpy(buffer, echo, pending);
        context.IspEchoBuffer[0] = 0;
        context.echoCursor = 0;
        count = pending;
    }
    return true;
}

// Traces a read and counts the time-out down by the milliseconds an empty
// read waited (at least one).
void CountRead(IspContext& context, const uint8_t* buffer, size_t count, uint32_t emptyMs)
{
    if (count > 0) {
        IspTrace(context, 5, buffer, count, Caption("Read(Length=%ld): ", static_cast<long>(count)));
        context.silentReads = 0;
        return;
    }
    emptyMs = std::max<uint32_t>(emptyMs, 1);
    context.timeoutCounter = context.timeoutCounter > emptyMs ? context.timeoutCounter - emptyMs : 0;
    if (context.IspSilenceLimit != 0) {
        context.silentReads += emptyMs;
        if (context.silentReads >= context.IspSilenceLimit) {
            context.silentReads = 0;
            throw IspTargetSilent(context.portName);
        }
    }
}

// One read for an answer: waits for the first byte until the time-out
// (in steps of WaitStepMs) instead of in 1 ms steps, and takes `expected`
// bytes that are on their way in one go where the port can.
void ReadWaiting(IspContext& context, uint8_t* buffer, size_t capacity, size_t& count, size_t expected)
{
    if (!context.port || (context.halfDuplex && context.IspEchoBuffer[context.echoCursor] != 0)) {
        IspReadChunk(context, buffer, capacity, count);
        return;
    }
    const uint32_t wait = std::clamp<uint32_t>(context.timeoutCounter, 1, WaitStepMs);
    const auto start = std::chrono::steady_clock::now();
    count = context.port->readWithin(buffer, capacity, wait, expected);
    if (count == IspPort::Lost)
        PortLost(context);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    CountRead(context, buffer, count, static_cast<uint32_t>(std::min<int64_t>(waited.count(), WaitStepMs)));
}

} // namespace

void IspReadChunk(IspContext& context, uint8_t* buffer, size_t capacity, size_t& count)
{
    if (!TakePendingEcho(context, buffer, capacity, count)) {
        count = context.port ? context.port->read(buffer, capacity) : 0;
        if (count == IspPort::Lost)
            PortLost(context);
        if (!context.port)
            Sleep(1);
    }
    CountRead(context, buffer, count, 1);
}

void IspReadAnswer(IspContext& context, char* buffer, size_t size, size_t& count,
                   int wantedLineFeeds, uint32_t timeout, size_t expected)
{
    IspArmTimeout(context, timeout);
    count = 0;
    int lineFeeds = 0;
    bool highBit = false;
    do {
        size_t got = 0;
        ReadWaiting(context, reinterpret_cast<uint8_t*>(buffer) + count, size - 1 - count, got,
                    expected > count ? expected - count : 0);
        for (size_t i = count; i < count + got; ++i) {
            if (buffer[i] == '\n')
                ++lineFeeds;
            if (static_cast<uint8_t>(buffer[i]) & 0x80)
                highBit = true;
        }
        count += got;
    } while (count < size && !IspTimeoutExpired(context) && lineFeeds < wantedLineFeeds && !highBit);
    buffer[count] = 0;
    IspTrace(context, 3, buffer, count, Caption("Answer(Length=%ld): ", static_cast<long>(count)));
}

size_t IspReadUpTo(IspContext& context, uint8_t* buffer, size_t count, uint32_t timeout)
{
    IspArmTimeout(context, timeout);
    size_t have = 0;
    while (have < count && !IspTimeoutExpired(context)) {
        size_t got = 0;
        ReadWaiting(context, buffer + have, count - have, got, count - have);
        have += got;
    }
    IspTrace(context, 3, buffer, have, Caption("Answer(Length=%ld): ", static_cast<long>(have)));
    return have;
}

int IspReadBlock(IspContext& context, uint8_t* buffer, size_t count, uint32_t timeout)
{
    return IspReadUpTo(context, buffer, count, timeout) < count ? 1 : 0;
}

void IspSetLines(IspContext& context, int dtr, int rts)
{
    dtr ^= context.linesInverted;
    rts ^= context.linesInverted;
    if (context.linesSwapped)
        std::swap(dtr, rts);
    if (!context.port)
        return;
    context.port->setDtr(dtr != 0);
    context.port->setRts(rts != 0);
}

void IspLineSequence(IspContext& context, int mode)
{
    if (!context.controlLines)
        return;
    if (mode == 0) {
        IspSetLines(context, 1, 1);
        Sleep(100);
        IspPurgePort(context);
        Sleep(100);
        IspSetLines(context, 0, 1);
        Sleep(500);
        IspSetLines(context, 0, 0);
    } else if (mode == 1) {
        IspSetLines(context, 1, 0);
        Sleep(100);
        IspPurgePort(context);
        Sleep(100);
        IspSetLines(context, 0, 0);
        Sleep(100);
    }
}

void IspArmTimeout(IspContext& context, uint32_t count) { context.timeoutCounter = count; }

bool IspTimeoutExpired(const IspContext& context) { return context.timeoutCounter == 0; }
