#pragma once
// The platform side of the programmer's serial access: one open port.
// IspPortPosix.cpp implements it with termios and poll; a Win32 version
// only has to provide another IspOpenSystemPort.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IspPort {
public:
    virtual ~IspPort() = default;
    // Raw 8N1, no flow control, DTR and RTS not driven by the driver.
    // False when the line settings are refused.
    virtual bool configure(long baud) = 0;
    // Drops everything queued in both directions.
    virtual void purge() = 0;
    // Blocks until all bytes are handed to the driver.
    virtual void write(const uint8_t* bytes, size_t count) = 0;
    // Returns what has arrived, at most capacity bytes; waits about 1 ms
    // when nothing has.
    virtual size_t read(uint8_t* buffer, size_t capacity) = 0;
    virtual void setDtr(bool level) = 0;
    virtual void setRts(bool level) = 0;
};

// Opens the named device exclusively; nullptr with `error` set when it
// cannot be opened.
std::unique_ptr<IspPort> IspOpenSystemPort(const std::string& name, std::string& error);

// A key typed on the console, or -1 when none is waiting (the terminal's
// default when the host gives no IspHost::pollKey).
int IspConsolePollKey();
