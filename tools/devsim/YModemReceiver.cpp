/*
 * Receives a YModem batch byte by byte and answers through the sink, with all timing taken from
 * the caller's clock. start() must come first; feed() then gathers bytes into a packet and hands a
 * full one to packet(), which checks it and moves between waiting for a header and waiting for
 * data. tick() acts once deadline_ has passed: it asks again, sends a NAK or ends the session.
 * Both do nothing once the outcome is no longer Running.
 */
#include "YModemReceiver.h"

#include <cstdlib>
#include <cstring>

namespace devsim {
namespace {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr int kInterByteMs = 1000;
} // namespace

// Starts from 0 and takes each byte from its top bit. The single byte 0x01 enters as 0x0100,
// reaches 0x8000 after seven shifts, and the eighth step leaves 0x1021.
uint16_t crc16Xmodem(const uint8_t *data, size_t n)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= uint16_t(data[i]) << 8;
        for (int k = 0; k < 8; ++k)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

void YModemReceiver::start(int64_t nowMs)
{
    outcome_ = Outcome::Running;
    failure_.clear();
    phase_ = Phase::WaitHeader;
    pkt_.clear();
    pktLen_ = 0;
    tries_ = 1;
    errors_ = 0;
    filesDone_ = 0;
    blockOrdinal_ = 0;
    dropped_ = corrupted_ = false;
    eotCount_ = 0;
    cancels_ = 0;
    send('C');
    deadline_ = nowMs + requestIntervalMs;
}

void YModemReceiver::fail(const std::string &why)
{
    outcome_ = Outcome::Failed;
    failure_ = why;
    deadline_ = INT64_MAX;
}

// Drops a partial packet and counts an error. An accepted header or data block sets the count back
// to 0, so with maxErrors at 10 the eleventh error without one ends the session.
void YModemReceiver::nak()
{
    pkt_.clear();
    pktLen_ = 0;
    if (++errors_ > maxErrors) {
        sink_(std::string_view("\x18\x18\x18\x18\x18", 5));
        fail("too many errors");
        return;
    }
    send(phase_ == Phase::WaitHeader ? 'C' : char(NAK));
}

void YModemReceiver::tick(int64_t nowMs)
{
    if (outcome_ != Outcome::Running || nowMs < deadline_)
        return;
    if (phase_ == Phase::WaitHeader && pkt_.empty()) {
        // After the first file, a sender that ends without an empty block 0
        // still ends the batch.
        const int limit = filesDone_ ? 5 : requestTries;
        // tries_ starts at 1 for the 'C' already sent, so requestTries is the total: with 30, the
        // thirtieth unanswered 'C' ends in failure.
        if (tries_ >= limit) {
            if (filesDone_) {
                outcome_ = Outcome::Done;
                deadline_ = INT64_MAX;
            } else {
                fail("no sender");
            }
            return;
        }
        ++tries_;
        send('C');
        deadline_ = nowMs + requestIntervalMs;
        return;
    }
    // Silence in the middle of a packet or between blocks.
    nak();
    deadline_ = nowMs + blockTimeoutMs;
}

void YModemReceiver::feed(uint8_t b, int64_t nowMs)
{
    if (outcome_ != Outcome::Running)
        return;
    // Control bytes count only between packets; inside one, 0x18 or 0x04 is ordinary data.
    if (pkt_.empty()) {
        switch (b) {
        case SOH:
            pktLen_ = 3 + 128 + 2;
            break;
        case STX:
            pktLen_ = 3 + 1024 + 2;
            break;
        case EOT:
            if (phase_ != Phase::WaitData) {
                // Our ACK of the last EOT was lost: the sender repeats it.
                if (filesDone_ > 0)
                    send(char(ACK));
                return;
            }
            // The first EOT is answered NAK, the repeated one ACK.
            if (++eotCount_ == 1) {
                send(char(NAK));
                deadline_ = nowMs + blockTimeoutMs;
                return;
            }
            send(char(ACK));
            // Blocks arrive at full length: 200 declared bytes sent as two 128-byte blocks make
            // 256, cut to 200 here. Without a declared size the padding stays.
            if (file_.declaredSize >= 0 && int64_t(file_.data.size()) > file_.declaredSize)
                file_.data.resize(size_t(file_.declaredSize));
            ++filesDone_;
            if (onFile)
                onFile(std::move(file_));
            file_ = File{};
            phase_ = Phase::WaitHeader;
            tries_ = 1;
            send('C');
            deadline_ = nowMs + requestIntervalMs;
            return;
        case CAN:
            if (++cancels_ >= 2)
                fail("cancelled by the sender");
            return;
        default:
            return; // line noise between packets
        }
        cancels_ = 0;
    }
    pkt_.push_back(b);
    deadline_ = nowMs + kInterByteMs;
    if (pkt_.size() == pktLen_)
        packet(nowMs);
}

void YModemReceiver::packet(int64_t now)
{
    const size_t dataLen = pktLen_ - 5;
    const uint8_t num = pkt_[1], inv = pkt_[2];
    const uint8_t *data = &pkt_[3];
    const uint16_t crc = uint16_t(pkt_[3 + dataLen] << 8 | pkt_[4 + dataLen]);
    std::vector<uint8_t> pkt;
    // Swapping hands over the buffer without moving its bytes, so data stays valid while nak()
    // clears pkt_.
    pkt.swap(pkt_);
    pktLen_ = 0;
    if (uint8_t(num ^ inv) != 0xFF || crc16Xmodem(data, dataLen) != crc) {
        nak();
        deadline_ = now + blockTimeoutMs;
        return;
    }

    if (phase_ == Phase::WaitHeader) {
        if (num != 0) {
            nak();
            deadline_ = now + blockTimeoutMs;
            return;
        }
        const char *p = reinterpret_cast<const char *>(data);
        const size_t nameLen = strnlen(p, dataLen);
        if (nameLen == 0) { // end of batch
            send(char(ACK));
            outcome_ = Outcome::Done;
            deadline_ = INT64_MAX;
            return;
        }
        file_ = File{};
        file_.name.assign(p, nameLen);
        if (nameLen + 1 < dataLen) {
            const char *sz = p + nameLen + 1;
            if (*sz >= '0' && *sz <= '9')
                file_.declaredSize = std::strtoll(sz, nullptr, 10);
        }
        send(char(ACK));
        send('C');
        phase_ = Phase::WaitData;
        expected_ = 1;
        eotCount_ = 0;
        errors_ = 0;
        deadline_ = now + blockTimeoutMs;
        return;
    }

    if (num == expected_) {
        // Stored only when the block is accepted, so the repeat of a dropped or corrupted block
        // gets the same ordinal and can be hit again.
        const int ordinal = blockOrdinal_ + 1;
        if (dropBlock == ordinal && dropped_ < dropTimes) {
            ++dropped_; // as if it never arrived: no answer, the time-out NAKs
            deadline_ = now + blockTimeoutMs;
            return;
        }
        if (corruptBlock == ordinal && corrupted_ < corruptTimes) {
            ++corrupted_;
            nak();
            deadline_ = now + blockTimeoutMs;
            return;
        }
        blockOrdinal_ = ordinal;
        file_.data.insert(file_.data.end(), data, data + dataLen);
        // Wraps with the 8-bit block number: 255 is followed by 0, whose predecessor in the test
        // below is 255 again.
        ++expected_;
        errors_ = 0;
        send(char(ACK));
    } else if (num == uint8_t(expected_ - 1)) {
        // Our ACK was lost: the sender repeats the block. A repeated header
        // also wants the 'C' that asks for the data again.
        send(char(ACK));
        // expected_ is 1 again after 256 blocks; only the empty data tells a repeated header from
        // a repeated data block 0.
        if (num == 0 && expected_ == 1 && file_.data.empty())
            send('C');
    } else {
        sink_(std::string_view("\x18\x18\x18\x18\x18", 5));
        fail("block sequence lost");
        return;
    }
    deadline_ = now + blockTimeoutMs;
}

} // namespace devsim
