#pragma once
// The serial download loader of an Analog Devices ADuC702x: a backspace
// answered with a 24-byte identification, then packets
// 07 0E len cmd addr(4, big-endian) data checksum, acknowledged 0x06 or
// refused 0x07. Pure state machine like LpcBootLoader.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

class AducLoader {
public:
    using Sink = std::function<void(std::string_view)>;
    static constexpr uint32_t kFlashBytes = 62 * 1024;
    static constexpr uint32_t kMirror = 0x80000; // the flash also answers at this address

    explicit AducLoader(Sink sink) : sink_(std::move(sink)), flash_(kFlashBytes, 0xFF) {}

    void reset() { pkt_.clear(); }
    void feed(uint8_t b);

    std::vector<uint8_t> &flash() { return flash_; }
    const std::vector<uint8_t> &flash() const { return flash_; }

    std::function<void()> onRun;                        // after an acknowledged 'R'
    std::function<void(const std::string &)> onCommand; // "E 0 1" style, for logs

private:
    void packet(const std::vector<uint8_t> &p);
    void reply(bool ok)
    {
        const char c = ok ? 0x06 : 0x07;
        sink_(std::string_view(&c, 1));
    }

    Sink sink_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> pkt_;
};

} // namespace devsim
