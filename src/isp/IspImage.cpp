#include "isp/IspImage.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr uint32_t WindowSize = 0x400000; // one image lies in one 4 MiB window
constexpr uint32_t WindowMask = 0xFFC00000;

// "path: reason", or the reason alone for an image that came from memory.
std::string About(const IspContext& context, const std::string& reason)
{
    return context.inputFile.empty() ? reason : context.inputFile + ": " + reason;
}

#ifdef _WIN32
// Bytes as they are: no CR/LF translation.
constexpr int ImageOpenFlags = O_RDONLY | O_BINARY;

// Paths are UTF-8 (the program takes the wide command line): opened wide,
// so a name outside the ANSI code page opens too.
int OpenImage(const std::string& path)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (n <= 0)
        return ::open(path.c_str(), ImageOpenFlags);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
    return ::_wopen(wide.c_str(), ImageOpenFlags);
}
#else
// Not blocking: a FIFO named like an image must not stop the run.
constexpr int ImageOpenFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

int OpenImage(const std::string& path) { return ::open(path.c_str(), ImageOpenFlags); }
#endif

#ifdef _WIN32
// The file's size in 64 bits: a 4 GiB + 64 byte file is not 64 bytes.
using FileInfo = struct _stat64;
int FileStat(int fd, FileInfo* info) { return ::_fstat64(fd, info); }
int PathStat(const char* path, FileInfo* info) { return ::_stat64(path, info); }
#else
using FileInfo = struct stat; // off_t is 64 bits here
int FileStat(int fd, FileInfo* info) { return ::fstat(fd, info); }
int PathStat(const char* path, FileInfo* info) { return ::stat(path, info); }
#endif

// No part's flash is larger than the 4 MiB window an image lies in: a raw
// image beyond it is refused before it is read, and before anything is
// erased.
void CheckBinarySize(const IspContext& context, uint64_t size)
{
    if (size <= WindowSize)
        return;
    IspFatal(1, About(context, "the image of " + std::to_string(size) + " bytes is larger than the flash of any part "
                                   "(at most " + std::to_string(WindowSize) + " bytes); nothing erased or written"));
}

std::vector<uint8_t> ReadWholeFile(const IspContext& context)
{
    const std::string& path = context.inputFile;
    int fd = OpenImage(path);
    if (fd < 0) {
        const int error = errno;
        // Windows opens no folder ("Permission denied"): say what it is.
        FileInfo info {};
        if (PathStat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR)
            IspFatal(1, About(context, "is a directory"));
        IspFatal(1, About(context, std::strerror(error)));
    }
    FileInfo info {};
    if (FileStat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        IspFatal(1, About(context, std::strerror(error)));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        IspFatal(1, About(context, S_ISDIR(info.st_mode) ? "is a directory" : "not a regular file"));
    }
    const uint64_t size = uint64_t(info.st_size);
    if (context.fileFormat != 1) {
        try {
            CheckBinarySize(context, size);
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    if (size > uint64_t(SIZE_MAX) / 2) {
        ::close(fd);
        IspFatal(1, About(context, "the file of " + std::to_string(size) + " bytes is too large to read"));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t have = 0;
    while (have < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : 0;
            ::close(fd);
            IspFatal(1, About(context, error ? std::strerror(error) : "the file shrank while it was read"));
        }
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    return bytes;
}

class HexParser {
public:
    HexParser(const uint8_t* text, size_t size, IspContext& context)
        : p_(text), size_(size), c_(context) {}

    void run()
    {
        while (pos_ < size_) {
            if (p_[pos_] == '\r' || p_[pos_] == '\n') {
                ++pos_;
                continue;
            }
            ++record_;
            recordStart_ = pos_;
            if (p_[pos_] != ':')
                fail("does not start with ':'");
            ++pos_;
            need(8);
            uint32_t n = byte();
            uint32_t address = (byte() << 8) | byte();
            uint32_t type = byte();
            a_ = a_ - (a_ & 0xFFFF) + address;
            need(2 * n + 2); // the data and the checksum
            // A corrupt record is a corrupt image: nothing of it is programmed.
            checkSum(n);
            if (type == 0x01)
                return;
            switch (type) {
            case 0x00: data(n); break;
            case 0x02: a_ = value(n) * 16; break;
            case 0x03: a_ = value(n) * 256; break;
            case 0x04:
                a_ = value(n) * 65536;
                if (!dataSeen_)
                    c_.baseAddress = a_ & WindowMask;
                else if ((a_ & WindowMask) != c_.baseAddress)
                    fail("moves the address out of the 4 MiB window of the data before it");
                break;
            case 0x05: c_.startAddress = value(n); break;
            default: break;
            }
            // The rest of the line is ignored; CR, LF and CR LF all end a line.
            while (pos_ < size_ && p_[pos_] != '\n' && p_[pos_] != '\r')
                ++pos_;
        }
        // A file cut off at a line boundary (an interrupted copy) would
        // otherwise program part of an image.
        fail("has no end-of-file record; the file may be cut off", false);
    }

private:
    [[noreturn]] void fail(const std::string& reason, bool inRecord = true)
    {
        IspFatal(1, About(c_, inRecord ? "record " + std::to_string(record_) + " " + reason + " (line "
                                               + std::to_string(line()) + ")"
                                       : reason));
    }

    // The line of the current record, counting CR LF, LF and CR as one end.
    size_t line() const
    {
        size_t lines = 1;
        for (size_t i = 0; i < recordStart_ && i < size_; ++i)
            if (p_[i] == '\n' || (p_[i] == '\r' && (i + 1 >= size_ || p_[i + 1] != '\n')))
                ++lines;
        return lines;
    }

    // The bytes of the record, its checksum included, add up to 0.
    void checkSum(uint32_t n)
    {
        const size_t saved = pos_;
        pos_ = recordStart_ + 1;
        uint32_t sum = 0;
        uint32_t last = 0;
        for (uint32_t i = 0; i < 4 + n + 1; ++i)
            sum += last = byte();
        pos_ = saved;
        if ((sum & 0xFF) != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "has the checksum 0x%02X where its bytes need 0x%02X", unsigned(last),
                          unsigned((last - sum) & 0xFF));
            fail(text);
        }
    }

    void need(size_t digits)
    {
        if (size_ - pos_ < digits)
            fail("is cut off by the end of the file");
    }

    int digit(uint8_t ch)
    {
        const uint8_t value = kHexDigitValue[ch];
        if (value == kNoHexDigit) [[unlikely]]
            noDigit(ch);
        return value;
    }

    // The message is built only here, out of the digits' way.
    [[noreturn]] __attribute__((noinline, cold)) void noDigit(uint8_t ch)
    {
        char text[48];
        std::snprintf(text, sizeof text, "has 0x%02X where a hexadecimal digit belongs", unsigned(ch));
        fail(text);
    }

    uint32_t byte()
    {
        int hi = digit(p_[pos_]);
        int lo = digit(p_[pos_ + 1]);
        pos_ += 2;
        return static_cast<uint32_t>(hi * 16 + lo);
    }

    uint32_t value(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v = (v << 8) | byte();
        return v;
    }

    void data(uint32_t n)
    {
        dataSeen_ = true;
        if (a_ < c_.baseAddress)
            fail("has data below the image's base address");
        uint64_t first = uint64_t(a_) - c_.baseAddress;
        uint64_t end = first + n;
        if (end > WindowSize)
            fail("has data outside the image's 4 MiB window");
        // Grown to the record's end only: the vector's own growth keeps this
        // cheap, and no byte beyond the image is filled only to be cut off.
        if (end > c_.image.size())
            c_.image.resize(static_cast<size_t>(end), IspFillByte);
        if (end > c_.imageLength)
            c_.imageLength = static_cast<uint32_t>(end);
        for (uint32_t i = 0; i < n; ++i)
            c_.image[first + i] = static_cast<uint8_t>(byte());
    }

    const uint8_t* p_;
    size_t size_;
    IspContext& c_;
    size_t pos_ = 0;
    uint32_t a_ = 0;
    bool dataSeen_ = false;
    int record_ = 0;
    size_t recordStart_ = 0;
};

} // namespace

int HexNibble(char c)
{
    const uint8_t value = kHexDigitValue[static_cast<uint8_t>(c)];
    if (value == kNoHexDigit)
        IspFatal(1);
    return value;
}

void IspLoadImage(IspContext& context)
{
    std::vector<uint8_t> file = ReadWholeFile(context);
    IspLoadImageBytes(context, file.data(), file.size());

    if (context.IspDebugLevel >= 4) {
        if (std::FILE* out = std::fopen("debugout.bin", "wb")) {
            std::fwrite(context.image.data(), 1, context.imageLength, out);
            std::fclose(out);
        }
    }
}

void IspLoadImageBytes(IspContext& context, const uint8_t* bytes, size_t size)
{
    context.imageLength = 0;
    context.baseAddress = 0;
    context.startAddress = 0;
    context.image.clear();

    if (context.fileFormat == 1) {
        // The parser grows the image as its records reach (within 4 MiB).
        HexParser(bytes, size, context).run();
    } else {
        CheckBinarySize(context, size);
        context.image.assign(bytes, bytes + size);
        context.imageLength = static_cast<uint32_t>(size);
    }

    if (context.imageLength % 4 != 0) {
        uint32_t padded = (context.imageLength + 3) & ~3u;
        IspReport(context, 2, "Warning:  data not aligned to 32 bits, padded (length was %lX, now %lX)\n",
                  static_cast<unsigned long>(context.imageLength), static_cast<unsigned long>(padded));
        context.imageLength = padded;
    }
    // The buffer always covers the padded length.
    if (context.image.size() < context.imageLength)
        context.image.resize(context.imageLength, IspFillByte);
}

uint32_t IspImageSize(const char* path)
{
    IspContext context;
    context.IspDebugLevel = 2;
    context.targetKind = 0;
    context.fileFormat = 1;
    context.program = 1;
    context.inputFile = path ? path : "";
    IspLoadImage(context);
    return context.imageLength;
}
