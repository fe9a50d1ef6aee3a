/*
 * Opens a terminal device by path and exchanges bytes with whatever holds its other end. The calls
 * that return text go through readWhile, which gathers bytes until a condition on the text turns
 * false or the deadline passes. A time-out gives back what has arrived so far, so callers must
 * check the text. Bytes that come in together with the wanted ones are returned too, not kept for
 * the next call.
 */
#pragma once
// The host side of a test: plain POSIX I/O on the simulator's pty slave,
// none of our tool's code.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace devsim_test {

class PtyClient {
public:
    // O_NOCTTY keeps the pty from becoming the test's controlling terminal; O_NONBLOCK makes a
    // full or empty line return EAGAIN, which send and readWhile handle.
    explicit PtyClient(const std::string &path) { fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK); }
    ~PtyClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns the descriptor; a copy would close it a second time.
    PtyClient(const PtyClient &) = delete;
    PtyClient &operator=(const PtyClient &) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    bool send(std::string_view s)
    {
        size_t done = 0;
        while (done < s.size()) {
            // A write may take only part of the text, so done moves on by n and the next round
            // sends the rest.
            ssize_t n = ::write(fd_, s.data() + done, s.size() - done);
            if (n > 0) {
                done += size_t(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else {
                return false;
            }
        }
        return true;
    }

    // Reads until `count` bytes arrived or the time-out passed.
    std::string readBytes(size_t count, int timeoutMs = 5000)
    {
        return readWhile([&](const std::string &b) { return b.size() < count; }, timeoutMs);
    }

    // Reads until the text holds `lineFeeds` line feeds.
    std::string readLines(int lineFeeds, int timeoutMs = 5000)
    {
        return readWhile(
            [&](const std::string &b) {
                int n = 0;
                for (char c : b)
                    n += c == '\n';
                return n < lineFeeds;
            },
            timeoutMs);
    }

    // Reads until `want` appears.
    std::string readUntil(std::string_view want, int timeoutMs = 5000)
    {
        return readWhile([&](const std::string &b) { return b.find(want) == std::string::npos; }, timeoutMs);
    }

    // Whatever arrives within `quietMs`.
    std::string drain(int quietMs = 200)
    {
        // The condition stays true, so this waits the full quietMs even when data arrives early.
        return readWhile([](const std::string &) { return true; }, quietMs);
    }

    // Sends and reads the answer: `lineFeeds` line feeds.
    std::string ask(std::string_view s, int lineFeeds, int timeoutMs = 5000)
    {
        send(s);
        return readLines(lineFeeds, timeoutMs);
    }

    // True when the other side has gone (read gives EIO or hang-up).
    bool hungUp(int timeoutMs = 2000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 50);
            if (p.revents & (POLLHUP | POLLERR))
                return true;
            if (p.revents & POLLIN) {
                // Pending input is read and dropped here, so that poll can go on to wait for the
                // hang-up; it is lost to later reads.
                char c[256];
                ssize_t n = ::read(fd_, c, sizeof c);
                if (n < 0 && errno == EIO)
                    return true;
            }
        }
        return false;
    }

private:
    template <class More>
    std::string readWhile(More more, int timeoutMs)
    {
        std::string buf;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (more(buf)) {
            // Worked out afresh in each round, so data trickling in cannot stretch the time-out.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            // Zero is a time-out and a negative value an error such as a signal; both go back to
            // the deadline check.
            if (::poll(&p, 1, int(left)) <= 0)
                continue;
            char c[4096];
            ssize_t n = ::read(fd_, c, sizeof c);
            if (n > 0)
                buf.append(c, size_t(n));
            else if (n < 0 && errno != EAGAIN)
                break;
        }
        return buf;
    }

    int fd_ = -1;
};

} // namespace devsim_test
