#include "isp/IspImage.h"

#include "isp/IspContext.h"
#include "isp/IspHost.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t WindowSize = 0x400000; // one image lies in one 4 MiB window
constexpr uint32_t WindowMask = 0xFFC00000;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        IspFatal(1);
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        IspFatal(1);
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        IspFatal(1);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (size > 0 && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        IspFatal(1);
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
            if (p_[pos_] != ':')
                IspFatal(1);
            ++pos_;
            need(8);
            uint32_t n = byte();
            uint32_t address = (byte() << 8) | byte();
            uint32_t type = byte();
            a_ = a_ - (a_ & 0xFFFF) + address;
            if (type == 0x01)
                return;
            need(2 * n + 2); // the data and the (unchecked) checksum
            switch (type) {
            case 0x00: data(n); break;
            case 0x02: a_ = value(n) * 16; break;
            case 0x03: a_ = value(n) * 256; break;
            case 0x04:
                a_ = value(n) * 65536;
                if (!dataSeen_)
                    c_.baseAddress = a_ & WindowMask;
                else if ((a_ & WindowMask) != c_.baseAddress)
                    IspFatal(1);
                break;
            case 0x05: c_.startAddress = value(n); break;
            default: break;
            }
            while (pos_ < size_ && p_[pos_++] != '\n') {
            }
        }
    }

private:
    void need(size_t digits)
    {
        if (size_ - pos_ < digits)
            IspFatal(1);
    }

    uint32_t byte()
    {
        int hi = HexNibble(static_cast<char>(p_[pos_]));
        int lo = HexNibble(static_cast<char>(p_[pos_ + 1]));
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
            IspFatal(1);
        uint64_t first = uint64_t(a_) - c_.baseAddress;
        uint64_t end = first + n;
        if (end > WindowSize)
            IspFatal(1);
        if (end > c_.image.size()) {
            size_t capacity = c_.image.size() ? c_.image.size() : 64;
            while (capacity < end)
                capacity *= 2;
            c_.image.resize(capacity, IspFillByte);
        }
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
};

} // namespace

int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    IspFatal(1);
}

void IspLoadImage(IspContext& context)
{
    std::vector<uint8_t> file = ReadWholeFile(context.inputFile);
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
    context.image.assign(size * 2, IspFillByte);

    if (context.fileFormat == 1) {
        HexParser(bytes, size, context).run();
    } else {
        std::copy(bytes, bytes + size, context.image.begin());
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
