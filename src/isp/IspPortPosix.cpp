// POSIX serial port for the programmer: termios raw mode and poll.

#include "isp/IspPort.h"
#include "isp/IspPortLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Rates outside the termios list (IspPortBaudLinux.cpp).
bool IspSetOtherBaud(int fd, unsigned long baud, unsigned long& actual);

namespace {

constexpr int WriteStallMs = 15000;

speed_t SpeedCode(long baud)
{
    switch (baud) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return B0;
    }
}

class PosixPort final : public IspPort {
public:
    PosixPort(int fd, std::unique_ptr<IspPortLock> lock) : fd_(fd), lock_(std::move(lock)) {}
    ~PosixPort() override
    {
        // The exclusive flag outlives us while another descriptor keeps the
        // tty open (the simulator's pty): drop it so the next opener succeeds.
        (void)ioctl(fd_, TIOCNXCL);
        // So does VMIN: the next opener finds reads that return at once.
        termios tio {};
        if (minimum_ > 1 && tcgetattr(fd_, &tio) == 0) {
            tio.c_cc[VMIN] = 0;
            (void)tcsetattr(fd_, TCSANOW, &tio);
        }
        ::close(fd_);
        lock_.reset();
    }

    bool configure(long baud, std::string& error) override
    {
        termios tio {};
        if (tcgetattr(fd_, &tio) != 0) {
            error = std::strerror(errno);
            return false;
        }
        const speed_t speed = SpeedCode(baud);
        cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        minimum_ = 0;
        // Another rate is set on its own after the line settings.
        const speed_t code = speed == B0 ? B38400 : speed;
        if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0 || tcsetattr(fd_, TCSANOW, &tio) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (speed == B0) {
            unsigned long actual = 0;
            if (!IspSetOtherBaud(fd_, static_cast<unsigned long>(baud), actual)) {
                error = std::strerror(errno);
                return false;
            }
            // A driver that rounds to a rate the target cannot read refuses
            // it in effect: beyond 2 % the bytes arrive garbled.
            if (actual == 0 || (actual > static_cast<unsigned long>(baud) ? actual - baud : baud - actual) * 50 >
                                   static_cast<unsigned long>(baud)) {
                error = "the driver sets " + std::to_string(actual) + " baud instead";
                return false;
            }
            return true;
        }
        // tcsetattr succeeds when any one setting took: check the rate.
        termios now {};
        if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != speed) {
            error = "the driver does not take this rate";
            return false;
        }
        return true;
    }

    void purge() override { tcflush(fd_, TCIOFLUSH); }

    bool write(const uint8_t* bytes, size_t count) override
    {
        // A device that stops taking bytes would hold a blocking write for
        // ever: give up when nothing could be written for WriteStallMs.
        auto lastProgress = std::chrono::steady_clock::now();
        while (count > 0) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
                lastProgress = std::chrono::steady_clock::now();
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (std::chrono::steady_clock::now() - lastProgress > std::chrono::milliseconds(WriteStallMs)) {
                    lost_ = "it took no byte for " + std::to_string(WriteStallMs / 1000) + " s";
                    return false;
                }
                pollfd p {fd_, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else {
                lost_ = std::strerror(n < 0 ? errno : EIO);
                return false;
            }
        }
        return true;
    }

    size_t read(uint8_t* buffer, size_t capacity) override { return readWithin(buffer, capacity, 1, 0); }

    size_t readWithin(uint8_t* buffer, size_t capacity, uint32_t waitMs, size_t expected) override
    {
        if (capacity == 0)
            return 0;
        // Bytes known to be on their way (an echoed line) are delivered by
        // the kernel in one wake-up: Linux's poll() on a tty in raw mode
        // reports input only once VMIN bytes are there (with VTIME 0). The
        // bound stays the caller's wait; what came by then is read as before.
        setMinimum(std::min<size_t>({expected, capacity, 255}));
        pollfd p {fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, int(std::min<uint32_t>(waitMs, INT_MAX)));
        if (ready >= 0 && (ready == 0 || (p.revents & POLLIN))) {
            // After a time-out some of the expected bytes may be there.
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n > 0)
                return static_cast<size_t>(n);
            if (ready == 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
                return 0;
            // Readable yet nothing to read: the line has hung up.
            lost_ = std::strerror(n == 0 ? EIO : errno);
            return Lost;
        }
        // An unplugged device or a closed pseudo-terminal reports a hang-up
        // or an error at once: the port is gone, waiting cannot help.
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            lost_ = std::strerror((p.revents & POLLNVAL) ? EBADF : EIO);
            return Lost;
        }
        return 0;
    }

    void setDtr(bool level) override { modemLine(TIOCM_DTR, level); }
    void setRts(bool level) override { modemLine(TIOCM_RTS, level); }

    std::string lostReason() const override { return lost_; }

private:
    void modemLine(int bit, bool level)
    {
        // ptys refuse this; the result is ignored like the line settings.
        (void)ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bit);
    }

    // VMIN for the next reads (1 and 0 both mean "any byte" to poll);
    // changed only when the expected count changes.
    void setMinimum(size_t count)
    {
        const cc_t wanted = static_cast<cc_t>(std::max<size_t>(count, 1));
        if (wanted == minimum_)
            return;
        termios tio {};
        if (tcgetattr(fd_, &tio) != 0)
            return;
        tio.c_cc[VMIN] = wanted;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &tio) == 0)
            minimum_ = wanted;
    }

    int fd_;
    cc_t minimum_ = 0;
    std::unique_ptr<IspPortLock> lock_;
    std::string lost_;
};

// The group that may open the device (usually "dialout").
std::string DeviceGroup(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        if (const group* g = ::getgrgid(info.st_gid))
            return g->gr_name;
    }
    return "dialout";
}

std::string Canonical(const std::string& path)
{
    std::string result = path;
    if (char* device = ::realpath(path.c_str(), nullptr)) {
        result = device;
        std::free(device);
    }
    return result;
}

std::string InUse(const std::string& name, const std::string& holder)
{
    return name + " is in use by another program" + (holder.empty() ? "" : " (" + holder + ")");
}

} // namespace

std::unique_ptr<IspPort> IspOpenSystemPort(const std::string& name, std::string& error)
{
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            error = name + ": no such port (" + std::strerror(e) + ")";
        else if (e == EACCES || e == EPERM)
            error = "no permission for " + Canonical(name) + " (" + name + "); add your user to the group \"" +
                    DeviceGroup(name) + "\" and log in again";
        else if (e == EBUSY)
            error = InUse(name, {});
        else
            error = name + ": " + std::strerror(e);
        return nullptr;
    }
    if (!isatty(fd)) {
        struct stat info {};
        const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        error = name + (regular ? " is a regular file, not a serial port" : " is not a serial port");
        ::close(fd);
        return nullptr;
    }
    auto lock = std::make_unique<IspPortLock>();
    std::string holder;
    if (!lock->lock(name, holder) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = InUse(name, holder);
        ::close(fd);
        return nullptr;
    }
    // No sharing, like an exclusively opened COM port.
    (void)ioctl(fd, TIOCEXCL);
    // The descriptor stays non-blocking: reads wait in poll, writes wait
    // for room with a bound.
    return std::make_unique<PosixPort>(fd, std::move(lock));
}

int IspConsolePollKey()
{
    pollfd p {STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return -1;
    unsigned char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n == 1)
        return c;
    // End of input: nobody can type Escape any more, so treat it as one.
    return n == 0 ? 27 : -1;
}
