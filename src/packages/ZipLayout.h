#pragma once
#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace packages {

// Where one member lies in the archive file: its local header and the
// compressed data that follows it.
struct ZipMemberSpan {
    uint64_t headerOffset = 0;   // first byte of the local header
    uint64_t dataEnd = 0;        // one past the last byte of its data
    uint64_t compressedSize = 0; // as the central directory declares it
    uint64_t size = 0;           // uncompressed, as declared
};

struct ZipLayout {
    std::vector<ZipMemberSpan> members; // in central directory order
    uint64_t directoryOffset = 0;
};

// The byte ranges of the members, from the central directory (ZIP64 aware)
// and each member's local header. The archive reader does not tell where
// its members lie, and that is what an archive whose entries share their
// data (a zip bomb) must be recognised by. Throws PackageError when the
// structure cannot be read.
ZipLayout ReadZipLayout(const QString &path);

// The first two members (indexes in directory order) whose ranges overlap;
// a member reaching into the central directory overlaps with itself.
std::optional<std::pair<int, int>> FindOverlap(const ZipLayout &layout);

} // namespace packages
