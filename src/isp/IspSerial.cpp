#include "isp/IspSerial.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspPort.h"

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

void IspReadChunk(IspContext& context, uint8_t* buffer, size_t capacity, size_t& count)
{
    char* echo = context.IspEchoBuffer + context.echoCursor;
    size_t pending = context.halfDuplex ? std::strlen(echo) : 0;
    if (pending == 0) {
        count = context.port ? context.port->read(buffer, capacity) : 0;
        if (count == IspPort::Lost)
            PortLost(context);
        if (!context.port)
            Sleep(1);
    } else if (capacity < pending) {
        std::memcpy(buffer, echo, capacity);
        context.echoCursor += capacity;
        count = capacity;
    } else {
        std::memcpy(buffer, echo, pending);
        context.IspEchoBuffer[0] = 0;
        context.echoCursor = 0;
        count = pending;
    }
    if (count > 0)
        IspTrace(context, 5, buffer, count, Caption("Read(Length=%ld): ", static_cast<long>(count)));
    if (count == 0) {
        context.timeoutCounter = context.timeoutCounter > 1 ? context.timeoutCounter - 1 : 0;
        if (context.IspSilenceLimit != 0 && ++context.silentReads >= context.IspSilenceLimit) {
            context.silentReads = 0;
            throw IspTargetSilent(context.portName);
        }
    } else {
        context.silentReads = 0;
    }
}

void IspReadAnswer(IspContext& context, char* buffer, size_t size, size_t& count,
                   int wantedLineFeeds, uint32_t timeout)
{
    IspArmTimeout(context, timeout);
    count = 0;
    int lineFeeds = 0;
    bool highBit = false;
    do {
        size_t got = 0;
        IspReadChunk(context, reinterpret_cast<uint8_t*>(buffer) + count, size - 1 - count, got);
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

int IspReadBlock(IspContext& context, uint8_t* buffer, size_t count, uint32_t timeout)
{
    IspArmTimeout(context, timeout);
    size_t have = 0;
    while (have < count && !IspTimeoutExpired(context)) {
        size_t got = 0;
        IspReadChunk(context, buffer + have, count - have, got);
        have += got;
    }
    IspTrace(context, 3, buffer, have, Caption("Answer(Length=%ld): ", static_cast<long>(have)));
    return have < count ? 1 : 0;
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
