#include "packages/ItemSize.h"

#include "isp/IspImage.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <vector>

namespace packages {

ImageSizeError::ImageSizeError(const QString &reason) : std::runtime_error("Can`t open file"), m_reason(reason) {}

namespace {

constexpr uint32_t kWindowSize = 0x400000; // one image lies in one 4 MiB window
constexpr uint32_t kWindowMask = 0xFFC00000;

// The programmer's HEX rules, applied while the file streams by: records
// start with ':' after any CR or LF; a record's fields must be hex digits;
// data and checksum digits must be there and the checksum must match; whatever follows a record up to
// the end of its line is skipped (CR, LF and CR LF all end a line); the
// end-of-file record ends the image and a file without one is cut off.
class HexSizer {
public:
    HexSizer(QFile &file, const QString &path) : m_file(file), m_path(path), m_size(uint64_t(file.size())) {}

    uint32_t Run()
    {
        for (;;) {
            int c = Next();
            if (c < 0)
                Fail(QStringLiteral("no end-of-file record"));
            if (c == '\r' || c == '\n')
                continue;
            ++m_record;
            if (c != ':')
                Fail(QStringLiteral("record %1 does not start with ':'").arg(m_record));
            Need(8);
            m_sum = 0;
            const uint32_t n = Byte();
            const uint32_t address = (Byte() << 8) | Byte();
            const uint32_t type = Byte();
            m_a = m_a - (m_a & 0xFFFF) + address;
            Need(2 * uint64_t(n) + 2); // the data and the checksum
            if (type == 0x01) {
                Skip(n);
                CheckSum();
                break;
            }
            switch (type) {
            case 0x00: Data(n); break;
            case 0x02: m_a = Value(n) * 16; break;
            case 0x03: m_a = Value(n) * 256; break;
            case 0x04:
                m_a = Value(n) * 65536;
                if (!m_dataSeen)
                    m_base = m_a & kWindowMask;
                else if ((m_a & kWindowMask) != m_base)
                    Fail(QStringLiteral("record %1 moves the address out of the image's 4 MiB window").arg(m_record));
                break;
            case 0x05: Value(n); break;
            default: Skip(n); break;
            }
            CheckSum();
            SkipLine();
        }
        return (m_length + 3) & ~3u;
    }

private:
    [[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void Fail(const QString &why) const
    {
        throw ImageSizeError(QStringLiteral("%1: %2").arg(m_path, why));
    }

    int Next()
    {
        if (m_at == m_end) [[unlikely]]
            return Refill();
        return uint8_t(m_buffer[m_at++]);
    }

    // Out of line: once per block, so that Next() stays small enough to inline.
    Q_NEVER_INLINE int Refill()
    {
        m_buffer.resize(64 * 1024);
        m_consumed += m_end;
        const qint64 got = m_file.read(m_buffer.data(), qint64(m_buffer.size()));
        if (got < 0)
            Fail(m_file.errorString());
        m_at = 0;
        m_end = size_t(got);
        if (got == 0)
            return -1;
        return uint8_t(m_buffer[m_at++]);
    }

    // Characters consumed so far.
    uint64_t Position() const { return m_consumed + m_at; }

    // The programmer sees the whole file: digits that must follow have to
    // be there, whatever they are.
    void Need(uint64_t characters)
    {
        const uint64_t position = Position();
        if (m_size < position || m_size - position < characters)
            Fail(QStringLiteral("record %1 is cut off").arg(m_record));
    }

    uint32_t Nibble()
    {
        const int c = Next();
        const uint8_t value = c < 0 ? kNoHexDigit : kHexDigitValue[size_t(c)];
        if (value == kNoHexDigit) [[unlikely]]
            NoDigit(c);
        return value;
    }

    // The message is built only here, out of the digits' way.
    [[noreturn]] Q_NEVER_INLINE Q_DECL_COLD_FUNCTION void NoDigit(int c) const
    {
        Fail(c < 0 ? QStringLiteral("record %1 is cut off").arg(m_record)
                   : QStringLiteral("record %1 holds a character that is no hex digit").arg(m_record));
    }

    uint32_t Byte()
    {
        const uint32_t hi = Nibble();
        const uint32_t value = hi * 16 + Nibble();
        m_sum += value;
        return value;
    }

    void Skip(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            Byte();
    }

    // As the programmer: a record whose bytes do not add up to 0 with its
    // checksum is a corrupt image.
    void CheckSum()
    {
        Byte();
        if ((m_sum & 0xFF) != 0)
            Fail(QStringLiteral("record %1 has a wrong checksum").arg(m_record));
    }

    uint32_t Value(uint32_t n)
    {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i)
            v = (v << 8) | Byte();
        return v;
    }

    void Data(uint32_t n)
    {
        m_dataSeen = true;
        if (m_a < m_base)
            Fail(QStringLiteral("record %1 holds data below the image's base address").arg(m_record));
        const uint64_t end = uint64_t(m_a) - m_base + n;
        if (end > kWindowSize)
            Fail(QStringLiteral("record %1 holds data outside the image's 4 MiB window").arg(m_record));
        for (uint32_t i = 0; i < n; ++i)
            Byte();
        if (end > m_length)
            m_length = uint32_t(end);
    }

    void SkipLine()
    {
        for (;;) {
            const int c = Next();
            if (c < 0 || c == '\n' || c == '\r')
                return;
        }
    }

    QFile &m_file;
    QString m_path;
    uint64_t m_size;
    std::vector<char> m_buffer;
    size_t m_at = 0;
    size_t m_end = 0;
    uint64_t m_consumed = 0; // characters of the blocks before the current one
    uint64_t m_record = 0;
    uint32_t m_sum = 0; // of the current record's bytes
    uint32_t m_a = 0;
    uint32_t m_base = 0;
    uint32_t m_length = 0;
    bool m_dataSeen = false;
};

} // namespace

int32_t HexImageSize(const QString &path)
{
    QFile file;
    QString why;
    if (!platform::openRegularFile(file, path, &why))
        throw ImageSizeError(QStringLiteral("%1: %2").arg(path, why));
    return int32_t(HexSizer(file, path).Run());
}

int32_t GetItemSize(const QString &path)
{
    const QFileInfo info(path);
    if (path.endsWith(QLatin1String(".hex"))) {
        // A member the extraction could not write is simply missing; what
        // stands there and cannot be read as an image is an error.
        if (!info.exists() && !info.isSymLink())
            return 0;
        return HexImageSize(path);
    }
    if (!info.isFile())
        return 0;
    return int32_t(uint32_t(quint64(info.size()) & 0xFFFFFFFFu));
}

} // namespace packages
