#pragma once
// An in-memory IspPort: bytes to deliver are queued, writes are recorded and
// may trigger a scripted answer.

#include "isp/IspContext.h"
#include "isp/IspHost.h"
#include "isp/IspPort.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace isptest {

struct FakeLine {
    std::deque<uint8_t> incoming;
    std::string written;
    std::vector<std::pair<char, bool>> lines; // ('D'|'R', level) in call order
    bool echo = false;                        // the line echoes what is sent
    std::function<void(FakeLine&, const std::string&)> onWrite;
    int emptyReads = 0;
    bool lost = false;                        // the device has gone
    long refusedBaud = -1;                    // configure() refuses this rate
    int closed = 0;
    int purges = 0;
    size_t maxChunk = 4096;
    std::string events;                       // 'w' per write, 'r' per read that returned bytes

    void deliver(const std::string& text) { incoming.insert(incoming.end(), text.begin(), text.end()); }
};

class FakePort : public IspPort {
public:
    explicit FakePort(FakeLine& line) : line_(line) {}
    ~FakePort() override { ++line_.closed; }
    bool configure(long baud, std::string& error) override
    {
        if (line_.refusedBaud == baud) {
            error = "not supported by the driver";
            return false;
        }
        return baud > 0;
    }
    void purge() override
    {
        ++line_.purges;
        line_.incoming.clear();
    }
    bool write(const uint8_t* bytes, size_t count) override
    {
        if (line_.lost)
            return false;
        std::string text(reinterpret_cast<const char*>(bytes), count);
        line_.events += 'w';
        line_.written += text;
        if (line_.echo)
            line_.deliver(text);
        if (line_.onWrite)
            line_.onWrite(line_, text);
        return true;
    }
    size_t read(uint8_t* buffer, size_t capacity) override
    {
        if (line_.lost)
            return Lost;
        size_t n = 0;
        while (n < capacity && n < line_.maxChunk && !line_.incoming.empty()) {
            buffer[n++] = line_.incoming.front();
            line_.incoming.pop_front();
        }
        if (n == 0)
            ++line_.emptyReads;
        else
            line_.events += 'r';
        return n;
    }
    void setDtr(bool level) override { line_.lines.push_back({'D', level}); }
    void setRts(bool level) override { line_.lines.push_back({'R', level}); }
    std::string lostReason() const override { return "Input/output error"; }

private:
    FakeLine& line_;
};

// Makes a run open FakePorts on `line` instead of system ports.
inline void UseFakePort(IspHost& host, FakeLine& line)
{
    host.openPort = [&line](const std::string&, std::string&) { return std::make_unique<FakePort>(line); };
}
inline void UseFakePort(IspContext& context, FakeLine& line) { UseFakePort(context.host, line); }

} // namespace isptest
