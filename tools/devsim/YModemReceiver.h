#pragma once
// YModem batch receiver (CRC-16, 128- and 1024-byte blocks, block 0 with
// name and size, end of batch by an empty block 0). Pure state machine:
// feed() bytes and tick() with a millisecond clock; bytes out via the sink.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devsim {

uint16_t crc16Xmodem(const uint8_t *data, size_t n);

class YModemReceiver {
public:
    using Sink = std::function<void(std::string_view)>;

    struct File {
        std::string name;     // as the sender named it
        int64_t declaredSize = -1;
        std::vector<uint8_t> data;
    };

    enum class Outcome { Running, Done, Failed };

    explicit YModemReceiver(Sink sink) : sink_(std::move(sink)) {}

    // Begins a session: asks for block 0 with 'C'.
    void start(int64_t nowMs);
    void feed(uint8_t b, int64_t nowMs);
    void tick(int64_t nowMs);
    int64_t nextDeadline() const { return outcome_ == Outcome::Running ? deadline_ : INT64_MAX; }

    Outcome outcome() const { return outcome_; }
    const std::string &failure() const { return failure_; }

    // Called for each complete file (after its EOT).
    std::function<void(File &&)> onFile;

    // Faults: the first arrivals of data block k (1-based, counted over the
    // session) are lost, or arrive with a bad CRC; the times say how many of
    // its arrivals (beyond a sender's retries when large). 0 = off.
    int dropBlock = 0;
    int corruptBlock = 0;
    int dropTimes = 1;
    int corruptTimes = 1;

    int requestIntervalMs = 1000; // 'C' repeat while waiting for block 0
    int requestTries = 30;        // 'C' sent before giving up on the first file
    int blockTimeoutMs = 3000;    // silence inside a file before NAK
    int maxErrors = 10;

private:
    enum class Phase { WaitHeader, WaitData };
    void send(char c) { sink_(std::string_view(&c, 1)); }
    void packet(int64_t now);
    void fail(const std::string &why);
    void nak();

    Sink sink_;
    Outcome outcome_ = Outcome::Done;
    std::string failure_;
    Phase phase_ = Phase::WaitHeader;
    std::vector<uint8_t> pkt_;
    size_t pktLen_ = 0;
    int64_t deadline_ = INT64_MAX;
    int tries_ = 0;
    int errors_ = 0;
    int filesDone_ = 0;
    uint8_t expected_ = 1;
    int blockOrdinal_ = 0; // data blocks seen in this session, duplicates excluded
    int dropped_ = 0, corrupted_ = 0;
    int eotCount_ = 0;
    int cancels_ = 0;
    File file_;
};

} // namespace devsim
