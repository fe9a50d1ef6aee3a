#pragma once
// The platform side of the programmer's serial access: one open port.
// IspPortPosix.cpp implements it with termios and poll, IspPortWin32.cpp
// with the Win32 comm API; CMake builds the one for the target system.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IspPort {
public:
    // read() result when the device has gone (hang-up, I/O error).
    static constexpr size_t Lost = static_cast<size_t>(-1);

    virtual ~IspPort() = default;
    // Raw 8N1 at `baud` (any rate the driver can set, not only the usual
    // list), no flow control, DTR and RTS not driven by the driver. False
    // with `error` set when the port refuses the settings.
    virtual bool configure(long baud, std::string& error) = 0;
    // The same with another frame: dataBits 5..8, parity 'N', 'O', 'E',
    // 'M' or 'S', stopBits 1, 15 (one and a half) or 2. A port that only
    // knows 8N1 refuses the others.
    virtual bool configureLine(long baud, int dataBits, char parity, int stopBits, std::string& error)
    {
        if (dataBits != 8 || parity != 'N' || stopBits != 1) {
            error = "this port carries only 8 data bits, no parity and one stop bit";
            return false;
        }
        return configure(baud, error);
    }
    // Drops everything queued in both directions.
    virtual void purge() = 0;
    // Blocks until all bytes are handed to the driver; false when the
    // device has gone.
    virtual bool write(const uint8_t* bytes, size_t count) = 0;
    // Returns what has arrived, at most capacity bytes; waits about 1 ms
    // when nothing has. Lost when the device has gone.
    virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
    // Like read(), but waits up to waitMs for the first byte. `expected`
    // bytes are known to be on their way (an echo, an answer of known
    // length): a port may wait for their time on the line once something
    // has arrived, to take them in one call instead of one call per byte.
    virtual size_t readWithin(uint8_t* buffer, size_t capacity, uint32_t waitMs, size_t expected)
    {
        (void)waitMs;
        (void)expected;
        return read(buffer, capacity);
    }
    virtual void setDtr(bool level) = 0;
    virtual void setRts(bool level) = 0;
    // Why the device was lost, once read() gave Lost or write() false.
    virtual std::string lostReason() const { return {}; }
};

// Opens the named device for this process alone: the serial port lock
// files that Qt's serial port takes ("LCK.." in the lock folder, held with
// flock) are taken too, so the window and this programmer see each other
// as "in use". nullptr with `error` set (the port, the cause, what to do)
// when it cannot be opened.
std::unique_ptr<IspPort> IspOpenSystemPort(const std::string& name, std::string& error);

// A key typed on the console, or -1 when none is waiting (the terminal's
// default when the host gives no IspHost::pollKey).
int IspConsolePollKey();
