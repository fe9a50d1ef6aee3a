#include "packages/ItemSize.h"

#include <QFile>
#include <QFileInfo>

namespace packages {
namespace {

const char kCannotOpen[] = "Can`t open file";

int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    throw ImageSizeError(kCannotOpen);
}

} // namespace

// The length rule of the programmer's image loader: from the 4 MiB-aligned
// base of the first data to the highest byte written, rounded up to 4. Only
// the length is computed, so nothing of the image is kept in memory.
int32_t HexImageSize(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImageSizeError(kCannotOpen);
    const QByteArray text = file.readAll();
    const char *p = text.constData();
    const qsizetype size = text.size();
    qsizetype pos = 0;
    uint32_t address = 0, base = 0, length = 0;
    bool dataSeen = false;
    auto byteAt = [&](qsizetype at) -> uint32_t {
        if (at + 1 >= size)
            throw ImageSizeError(kCannotOpen);
        return uint32_t(HexNibble(p[at]) << 4 | HexNibble(p[at + 1]));
    };
    while (pos < size) {
        if (p[pos] == '\r' || p[pos] == '\n') {
            ++pos;
            continue;
        }
        if (p[pos] != ':')
            throw ImageSizeError(kCannotOpen);
        const uint32_t count = byteAt(pos + 1);
        const uint32_t recordAddress = byteAt(pos + 3) << 8 | byteAt(pos + 5);
        const uint32_t type = byteAt(pos + 7);
        address = address - (address & 0xFFFF) + recordAddress;
        uint32_t value = 0;
        auto readValue = [&] {
            for (uint32_t i = 0; i < count; ++i)
                value = value << 8 | byteAt(pos + 9 + 2 * qsizetype(i));
        };
        bool stop = false;
        switch (type) {
        case 0x00: {
            dataSeen = true;
            for (uint32_t i = 0; i < count; ++i)
                byteAt(pos + 9 + 2 * qsizetype(i)); // digits must be valid
            const uint32_t end = address + count - base;
            if (end > length)
                length = end;
            break;
        }
        case 0x01:
            stop = true;
            break;
        case 0x02:
            readValue();
            address = value * 16;
            break;
        case 0x03:
            readValue();
            address = value * 256;
            break;
        case 0x04:
            readValue();
            address = value * 65536;
            if (!dataSeen)
                base = address & 0xFFC00000u;
            else if ((address & 0xFFC00000u) != base)
                throw ImageSizeError(kCannotOpen);
            break;
        default:
            break;
        }
        if (stop)
            break;
        while (pos < size && p[pos] != '\n')
            ++pos;
        ++pos;
    }
    if (length % 4 != 0)
        length += 4 - length % 4;
    return int32_t(length);
}

int32_t GetItemSize(const QString &path)
{
    if (path.endsWith(QLatin1String(".hex"))) {
        // A member the extraction could not write is simply missing; only a
        // file that is there and cannot be read as an image is an error.
        if (!QFileInfo::exists(path))
            return 0;
        return HexImageSize(path);
    }
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    return int32_t(uint32_t(quint64(info.size()) & 0xFFFFFFFFu));
}

} // namespace packages
