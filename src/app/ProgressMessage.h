#pragma once
// A progress report of the worker thread: item index (0-based, grid row is
// index + 1), elapsed milliseconds since the item started, percent 0..100.
// Allocated by the sender, owned by the window once posted.
//
// The ISP programmer brings its own record of this name; when it does, this
// header becomes an alias of that type and the window code stays as it is.
#include <cstdint>

struct ProgressMessage {
    std::int32_t itemIndex = 0;
    std::int32_t elapsed = 0;
    float percent = 0.0f;
};
