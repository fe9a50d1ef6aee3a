#pragma once
#include <QString>
#include <cstdint>
#include <stdexcept>

namespace packages {

// An image file that cannot be loaded, with the programmer's text.
class ImageSizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The number of bytes the programmer would write for a .hex image (padded to
// a multiple of 4), from the programmer's own loader. Throws ImageSizeError
// with the programmer's text when the file cannot be loaded.
int32_t HexImageSize(const QString &path);

// Size of an item in bytes, used as its progress weight: the image length
// for a path ending in ".hex" (exact case), else the low 32 bits of the file
// size, 0 when it cannot be read. Throws ImageSizeError for a .hex file that
// exists but cannot be loaded.
int32_t GetItemSize(const QString &path);

} // namespace packages
