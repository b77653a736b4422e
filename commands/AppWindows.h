#pragma once
// What the last window search found for one controlled program: an
// application entry or a plug-in record. Only ever in memory.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/IWindowFocus.h"

// Five slots, as the records have always had, of which a search fills four.
inline constexpr std::size_t kWindowHandleSlots = 5;
inline constexpr int32_t kMaxStoredWindows = 4;

struct AppWindows {
    std::array<WindowHandle, kWindowHandleSlots> windowHandles{};
    int32_t windowCount = 0;
    // The window that receives the program's key events; kNoWindow when none.
    WindowHandle currentWindow = kNoWindow;

    void Reset() { *this = AppWindows{}; }
    // windowCount as a slot count that is safe to index with, whatever a
    // caller may have left in it.
    std::size_t FilledSlots() const {
        return static_cast<std::size_t>(std::clamp(windowCount, int32_t{0}, kMaxStoredWindows));
    }
};
