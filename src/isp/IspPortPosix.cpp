// POSIX serial port for the programmer: termios raw mode and poll.

#include "isp/IspPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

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
    explicit PosixPort(int fd) : fd_(fd) {}
    ~PosixPort() override
    {
        // The exclusive flag outlives us while another descriptor keeps the
        // tty open (the simulator's pty): drop it so the next opener succeeds.
        (void)ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }

    bool configure(long baud) override
    {
        termios tio {};
        if (tcgetattr(fd_, &tio) != 0)
            return false;
        speed_t speed = SpeedCode(baud);
        if (speed == B0)
            return false;
        cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CLOCAL | CREAD;
        tio.c_iflag &= ~(IXON | IXOFF | IXANY);
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 0;
        if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0)
            return false;
        return tcsetattr(fd_, TCSANOW, &tio) == 0;
    }

    void purge() override { tcflush(fd_, TCIOFLUSH); }

    void write(const uint8_t* bytes, size_t count) override
    {
        while (count > 0) {
            ssize_t n = ::write(fd_, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (n < 0 && (errno == EINTR)) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p {fd_, POLLOUT, 0};
                ::poll(&p, 1, 10);
            } else {
                return; // the device is gone; reads will time out
            }
        }
    }

    size_t read(uint8_t* buffer, size_t capacity) override
    {
        if (capacity == 0)
            return 0;
        pollfd p {fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, 1);
        if (ready > 0 && (p.revents & POLLIN)) {
            ssize_t n = ::read(fd_, buffer, capacity);
            if (n > 0)
                return static_cast<size_t>(n);
        }
        // A hung-up line reports at once; keep the 1 ms pace so that
        // time-outs still mean milliseconds.
        if (ready > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }

    void setDtr(bool level) override { modemLine(TIOCM_DTR, level); }
    void setRts(bool level) override { modemLine(TIOCM_RTS, level); }

private:
    void modemLine(int bit, bool level)
    {
        // ptys refuse this; the result is ignored like the line settings.
        (void)ioctl(fd_, level ? TIOCMBIS : TIOCMBIC, &bit);
    }

    int fd_;
};

} // namespace

std::unique_ptr<IspPort> IspOpenSystemPort(const std::string& name, std::string& error)
{
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (!isatty(fd)) {
        error = "not a serial port";
        ::close(fd);
        return nullptr;
    }
    // No sharing, like an exclusively opened COM port.
    (void)ioctl(fd, TIOCEXCL);
    // Writes block until done; reads wait in poll.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<PosixPort>(fd);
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
