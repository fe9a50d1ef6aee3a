/*
 * Reads a zip archive's own records to learn which bytes each member occupies, and finds members
 * that share bytes with each other or with the central directory. The directory is located from
 * the end of the file, its entries are walked in order, and each entry's local header is read to
 * learn where its data ends. Members keep directory order, because PackageReader::CheckArchive
 * matches them by index with the archive library's figures. Reads from the file are checked
 * against its size, and damage ends in a PackageError.
 */
#include "packages/ZipLayout.h"

#include "packages/PackageReader.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <numeric>

namespace packages {
namespace {

[[noreturn]] void Fail(const QString &text) { throw PackageError(text.toStdString()); }

// Little-endian, at most 8 bytes; the caller makes sure they are there. The bytes 50 4B 03 04 give
// 0x04034b50. The cast to uint8_t keeps a byte above 0x7F from being sign-extended over the higher
// ones.
uint64_t Le(const char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | uint8_t(p[i]);
    return v;
}

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64End = 0x06064b50;
// Sizes of the fixed parts alone; names, extra fields and comments come after them.
constexpr int kLocalHeaderSize = 30;
constexpr int kCentralHeaderSize = 46;
constexpr int kEndSize = 22;

class ArchiveFile {
public:
    explicit ArchiveFile(const QString &path) : m_path(path)
    {
        QString why;
        if (!platform::openRegularFile(m_file, path, &why))
            Fail(QStringLiteral("cannot open %1: %2").arg(path, why));
        m_size = uint64_t(m_file.size());
    }
    uint64_t size() const { return m_size; }
    QByteArray Read(uint64_t offset, uint64_t length)
    {
        // Compared by subtraction because offset + length could wrap around. With a 100-byte file,
        // offset 90 and length 20, 20 exceeds the 10 bytes left and the read is refused.
        if (offset > m_size || length > m_size - offset)
            Fail(QStringLiteral("%1: the archive's directory points past its end").arg(m_path));
        if (!m_file.seek(qint64(offset)))
            Fail(QStringLiteral("%1: cannot seek").arg(m_path));
        const QByteArray bytes = m_file.read(qint64(length));
        if (uint64_t(bytes.size()) != length)
            Fail(QStringLiteral("%1: cannot read").arg(m_path));
        return bytes;
    }
    const QString &path() const { return m_path; }

private:
    QString m_path;
    QFile m_file;
    uint64_t m_size = 0;
};

struct Directory {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
};

Directory FindDirectory(ArchiveFile &file)
{
    // The end record may be followed by a comment whose length is a 16-bit field, so it starts
    // within the last 22 + 65535 bytes. A file under 22 bytes skips the loop and fails as having
    // no directory.
    const uint64_t tailSize = std::min<uint64_t>(file.size(), kEndSize + 0xFFFF);
    const uint64_t tailStart = file.size() - tailSize;
    const QByteArray tail = file.Read(tailStart, tailSize);
    // The last end record whose directory lies before it.
    for (qsizetype i = tail.size() - kEndSize; i >= 0; --i) {
        const char *p = tail.constData() + i;
        if (Le(p, 4) != kEndOfDirectory)
            continue;
        Directory d{Le(p + 16, 4), Le(p + 12, 4), Le(p + 10, 2)};
        const uint64_t endOffset = tailStart + uint64_t(i);
        // A ZIP64 locator takes the 20 bytes right before the end record and holds the offset of a
        // larger record, whose 64-bit values replace all three fields. A bad offset there throws
        // instead of resuming the search.
        if (endOffset >= 20) {
            const QByteArray locator = file.Read(endOffset - 20, 20);
            if (Le(locator.constData(), 4) == kZip64Locator) {
                const QByteArray end64 = file.Read(Le(locator.constData() + 8, 8), 56);
                if (Le(end64.constData(), 4) != kZip64End)
                    Fail(QStringLiteral("%1: damaged ZIP64 directory record").arg(file.path()));
                d = Directory{Le(end64.constData() + 48, 8), Le(end64.constData() + 40, 8),
                              Le(end64.constData() + 32, 8)};
            }
        }
        // The signature can also turn up inside a comment, so a candidate whose directory does not
        // fit before it is skipped. For a record at 1000, offset 900 with size 120 does not fit.
        if (d.offset <= endOffset && d.size <= endOffset - d.offset)
            return d;
    }
    Fail(QStringLiteral("%1: no central directory").arg(file.path()));
}

} // namespace

ZipLayout ReadZipLayout(const QString &path)
{
    ArchiveFile file(path);
    const Directory directory = FindDirectory(file);
    // Every entry takes at least its fixed header: a count beyond that is a lie.
    if (directory.count > directory.size / kCentralHeaderSize)
        Fail(QStringLiteral("%1: the directory declares more members than it holds").arg(path));
    const QByteArray bytes = file.Read(directory.offset, directory.size);

    ZipLayout layout;
    layout.directoryOffset = directory.offset;
    // The count was checked against the directory's size, which lies within the file, so a forged
    // count cannot force a huge allocation.
    layout.members.reserve(size_t(directory.count));
    qsizetype at = 0;
    for (uint64_t i = 0; i < directory.count; ++i) {
        if (bytes.size() - at < kCentralHeaderSize || Le(bytes.constData() + at, 4) != kCentralHeader)
            Fail(QStringLiteral("%1: damaged central directory entry %2").arg(path).arg(i));
        const char *p = bytes.constData() + at;
        ZipMemberSpan m;
        m.compressedSize = Le(p + 20, 4);
        m.size = Le(p + 24, 4);
        m.headerOffset = Le(p + 42, 4);
        const int nameLength = int(Le(p + 28, 2));
        const int extraLength = int(Le(p + 30, 2));
        const int commentLength = int(Le(p + 32, 2));
        // Three 16-bit lengths cannot overflow the sum. An 8-character name without extra field or
        // comment makes a 54-byte entry.
        const qsizetype entryLength = kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (bytes.size() - at < entryLength)
            Fail(QStringLiteral("%1: damaged central directory entry %2").arg(path).arg(i));
        // ZIP64: the fields that overflowed follow in this order in extra field 1.
        const char *extra = p + kCentralHeaderSize + nameLength;
        for (int e = 0; e + 4 <= extraLength;) {
            const int id = int(Le(extra + e, 2));
            const int length = int(Le(extra + e + 2, 2));
            // A block that claims more than the extra field holds ends the walk without an error;
            // fields not yet replaced keep their 32-bit values.
            if (e + 4 + length > extraLength)
                break;
            if (id == 1) {
                const char *v = extra + e + 4;
                int left = length;
                auto next = [&](uint64_t &field) {
                    if (left < 8)
                        Fail(QStringLiteral("%1: damaged ZIP64 field in entry %2").arg(path).arg(i));
                    field = Le(v, 8);
                    v += 8;
                    left -= 8;
                };
                // A value is stored only for a field holding 0xFFFFFFFF. If just the header offset
                // overflowed, it comes first in the block, so testing in another order or without
                // the condition would read the wrong number.
                if (m.size == 0xFFFFFFFFu)
                    next(m.size);
                if (m.compressedSize == 0xFFFFFFFFu)
                    next(m.compressedSize);
                if (m.headerOffset == 0xFFFFFFFFu)
                    next(m.headerOffset);
            }
            e += 4 + length;
        }
        at += entryLength;

        const QByteArray local = file.Read(m.headerOffset, kLocalHeaderSize);
        if (Le(local.constData(), 4) != kLocalHeader)
            Fail(QStringLiteral("%1: no local header for entry %2").arg(path).arg(i));
        // The name and extra lengths come from the local header, since its extra field may differ
        // in length from the directory's. A header at 100 with an 8-byte name and no extra field
        // puts the data at 138.
        const uint64_t dataStart = m.headerOffset + kLocalHeaderSize + Le(local.constData() + 26, 2)
                                   + Le(local.constData() + 28, 2);
        // The first test keeps the subtraction in the second from wrapping.
        if (m.compressedSize > file.size() || dataStart > file.size() - m.compressedSize)
            Fail(QStringLiteral("%1: entry %2 reaches past the end of the archive").arg(path).arg(i));
        // One past the last data byte: data at 138 with 50 compressed bytes ends at 188.
        m.dataEnd = dataStart + m.compressedSize;
        layout.members.push_back(m);
    }
    return layout;
}

// Sorted by header offset, comparing neighbours is enough: if each member ends before the next one
// starts, no two can meet. The smaller index comes first in the pair; an index paired with itself
// means that member runs into the central directory.
std::optional<std::pair<int, int>> FindOverlap(const ZipLayout &layout)
{
    const auto &m = layout.members;
    std::vector<int> order(m.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&m](int a, int b) {
        return m[size_t(a)].headerOffset < m[size_t(b)].headerOffset;
    });
    for (size_t k = 0; k < order.size(); ++k) {
        const ZipMemberSpan &a = m[size_t(order[k])];
        // Touching is allowed: an end of 188 and a next header at 188 share nothing. Two entries
        // with the same header offset are caught, as a span is at least 30 bytes long.
        if (k + 1 < order.size() && a.dataEnd > m[size_t(order[k + 1])].headerOffset)
            return std::pair{std::min(order[k], order[k + 1]), std::max(order[k], order[k + 1])};
        if (a.dataEnd > layout.directoryOffset)
            return std::pair{order[k], order[k]};
    }
    return std::nullopt;
}

} // namespace packages
