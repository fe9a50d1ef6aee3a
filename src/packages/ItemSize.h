#pragma once
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace packages {

// An image file that cannot be loaded: what() is the programmer's text
// ("Can`t open file"), Reason() says why.
class ImageSizeError : public std::runtime_error {
public:
    explicit ImageSizeError(const QString &reason);
    const QString &Reason() const { return m_reason; }

private:
    QString m_reason;
};

// The number of bytes the programmer would write for an Intel HEX image
// (the highest address written, counted from the image's 4 MiB-aligned
// base, padded to a multiple of 4), by the programmer's loading rules. The
// file is read in blocks and no image is built, so memory stays small
// whatever the file's size. Throws ImageSizeError for a file the programmer
// would refuse, and for anything that is not a regular file.
int32_t HexImageSize(const QString &path);

// Size of an item in bytes, used as its progress weight: the image length
// for a path ending in ".hex" (exact case), else the low 32 bits of the file
// size, 0 when it cannot be read. Throws ImageSizeError for a .hex path where
// something other than a loadable image file stands (a folder, a FIFO, a
// malformed image); a missing .hex file weighs 0.
int32_t GetItemSize(const QString &path);

} // namespace packages
