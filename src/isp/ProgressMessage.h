#pragma once
// One progress report of a programming run, carried from the thread that
// runs the programmer to the window that shows it. Plain data: the sender
// creates it, the receiver owns and frees it.

#include <cstdint>

struct ProgressMessage {
    int32_t itemIndex = 0;  // CurrentItemIndex; the grid row is itemIndex + 1
    int32_t elapsed = 0;    // ms since ItemStartTick
    float percent = 0.0f;   // 0..100
};
