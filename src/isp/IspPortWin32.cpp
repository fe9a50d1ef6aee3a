// Windows serial port for the programmer: the Win32 comm API.
//
// Reads take only what the driver has queued (ClearCommError's count), so a
// ReadFile never waits on the time-out rules, whose "return at once" forms
// differ between drivers; the wait for the first byte is a 1 ms poll, as
// the POSIX port's poll() is. The driver's exclusive open keeps other
// programs off the port: Windows has no lock files to take.

#include "isp/IspPort.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <conio.h>
#include <cstdio>

namespace {

constexpr DWORD WriteStallMs = 15000;
// A read asks only for queued bytes; this bounds it should a driver
// still hold it.
constexpr DWORD ReadBoundMs = 100;
// Longest sleep for expected bytes: a slow line still shows its bytes
// (and a target that stopped) within this time.
constexpr int64_t MaxGatherNs = 50'000'000;

// The system's text for a Windows error, without its line end.
std::string WindowsText(DWORD code)
{
    char* text = nullptr;
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = n > 0 && text ? std::string(text, n) : std::string();
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    if (result.empty())
        result = "Windows error " + std::to_string(code);
    return result;
}

// "COM12" and "com12" open as \\.\COM12 (the only form that reaches COM10
// and above); any other name is taken as the device path it is.
std::string DevicePath(const std::string& name)
{
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm') &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "\\\\.\\" + name;
    return name;
}

class Win32Port final : public IspPort {
public:
    explicit Win32Port(HANDLE handle) : handle_(handle)
    {
        // Sleep(1) and the 1 ms polls mean 1 ms, not the default 15.6 ms tick.
        timeBeginPeriod(1);
    }
    ~Win32Port() override
    {
        CloseHandle(handle_);
        timeEndPeriod(1);
    }

    bool configure(long baud, std::string& error) override { return configureLine(baud, 8, 'N', 1, error); }

    bool configureLine(long baud, int dataBits, char parity, int stopBits, std::string& error) override
    {
        DCB dcb {};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(handle_, &dcb)) {
            error = WindowsText(GetLastError());
            return false;
        }
        dcb.BaudRate = static_cast<DWORD>(baud);
        dcb.ByteSize = static_cast<BYTE>(dataBits);
        switch (parity) {
        case 'O': dcb.Parity = ODDPARITY; break;
        case 'E': dcb.Parity = EVENPARITY; break;
        case 'M': dcb.Parity = MARKPARITY; break;
        case 'S': dcb.Parity = SPACEPARITY; break;
        default: dcb.Parity = NOPARITY; break;
        }
        dcb.StopBits = stopBits == 2 ? TWOSTOPBITS : stopBits == 15 ? ONE5STOPBITS : ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = dcb.Parity != NOPARITY;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        // DTR and RTS high as after an open, and left to setDtr/setRts.
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        // A framing error must not stop every later read until it is cleared.
        dcb.fAbortOnError = FALSE;
        if (!SetCommState(handle_, &dcb)) {
            error = WindowsText(GetLastError());
            return false;
        }
        // SetCommState may succeed with the rate rounded: check it.
        DCB now {};
        now.DCBlength = sizeof now;
        if (!GetCommState(handle_, &now) || now.BaudRate != static_cast<DWORD>(baud)) {
            error = "the driver does not take this rate";
            return false;
        }
        COMMTIMEOUTS timeouts {};
        timeouts.ReadIntervalTimeout = 0;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = ReadBoundMs;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        timeouts.WriteTotalTimeoutConstant = WriteStallMs;
        if (!SetCommTimeouts(handle_, &timeouts)) {
            error = WindowsText(GetLastError());
            return false;
        }
        // Start, data, parity and stop bits of one byte on the line.
        const int bits = 1 + dataBits + (parity == 'N' ? 0 : 1) + (stopBits == 1 ? 1 : 2);
        byteNs_ = baud > 0 ? bits * 1'000'000'000LL / baud : 0;
        return true;
    }

    void purge() override { PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR); }

    bool write(const uint8_t* bytes, size_t count) override
    {
        // A write that took nothing within its time-out (WriteStallMs) has
        // met a device that stopped taking bytes.
        while (count > 0) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 16));
            if (!WriteFile(handle_, bytes, chunk, &written, nullptr)) {
                lost_ = WindowsText(GetLastError());
                return false;
            }
            if (written == 0) {
                lost_ = "it took no byte for " + std::to_string(WriteStallMs / 1000) + " s";
                return false;
            }
            bytes += written;
            count -= written;
        }
        return true;
    }

    size_t read(uint8_t* buffer, size_t capacity) override { return readWithin(buffer, capacity, 1, 0); }

    size_t readWithin(uint8_t* buffer, size_t capacity, uint32_t waitMs, size_t expected) override
    {
        if (capacity == 0)
            return 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        for (;;) {
            const size_t got = readQueued(buffer, capacity);
            if (got == Lost)
                return Lost;
            if (got > 0) {
                size_t total = got;
                // The rest of what is expected cannot come faster than the
                // line carries it: sleep for that long and take it in one
                // read, rather than waking for every byte.
                const size_t want = std::min(expected, capacity);
                if (total < want && byteNs_ > 0) {
                    const int64_t ns = std::min<int64_t>(int64_t(want - total) * byteNs_, MaxGatherNs);
                    Sleep(static_cast<DWORD>((ns + 999'999) / 1'000'000));
                    const size_t more = readQueued(buffer + total, capacity - total);
                    if (more != Lost)
                        total += more;
                }
                return total;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return 0;
            Sleep(1);
        }
    }

    // A pty under Wine (and some USB adapters) refuse the modem lines; the
    // result is ignored as on POSIX, where ptys refuse them too.
    void setDtr(bool level) override { (void)EscapeCommFunction(handle_, level ? SETDTR : CLRDTR); }
    void setRts(bool level) override { (void)EscapeCommFunction(handle_, level ? SETRTS : CLRRTS); }

    std::string lostReason() const override { return lost_; }

private:
    // What the driver has queued, at most capacity bytes; Lost when the
    // port has gone (an unplugged USB adapter fails ClearCommError).
    size_t readQueued(uint8_t* buffer, size_t capacity)
    {
        DWORD errors = 0;
        COMSTAT status {};
        if (!ClearCommError(handle_, &errors, &status)) {
            lost_ = WindowsText(GetLastError());
            return Lost;
        }
        if (status.cbInQue == 0)
            return 0;
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(capacity, status.cbInQue));
        if (!ReadFile(handle_, buffer, ask, &got, nullptr)) {
            lost_ = WindowsText(GetLastError());
            return Lost;
        }
        return got;
    }

    HANDLE handle_;
    int64_t byteNs_ = 0; // one byte's time on the line
    std::string lost_;
};

} // namespace

std::unique_ptr<IspPort> IspOpenSystemPort(const std::string& name, std::string& error)
{
    // No sharing: a second opener gets "access denied", the window as well.
    HANDLE handle = CreateFileA(DevicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND)
            error = name + ": no such port (" + WindowsText(e) + ")";
        else if (e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION)
            error = name + " is in use by another program (" + WindowsText(e) + ")";
        else
            error = name + ": " + WindowsText(e);
        return nullptr;
    }
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (GetFileType(handle) != FILE_TYPE_CHAR || !GetCommState(handle, &dcb)) {
        error = name + " is not a serial port";
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<Win32Port>(handle);
}

int IspConsolePollKey()
{
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (in == nullptr || in == INVALID_HANDLE_VALUE)
        return -1;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode))
        return _kbhit() ? _getch() : -1;
    unsigned char c = 0;
    DWORD got = 0;
    if (GetFileType(in) == FILE_TYPE_PIPE) {
        DWORD available = 0;
        // A pipe whose writer has gone: nobody can type Escape any more.
        if (!PeekNamedPipe(in, nullptr, 0, nullptr, &available, nullptr))
            return 27;
        if (available == 0)
            return -1;
    }
    if (!ReadFile(in, &c, 1, &got, nullptr))
        return -1;
    // End of input: nobody can type Escape any more, so treat it as one.
    return got == 1 ? c : 27;
}
