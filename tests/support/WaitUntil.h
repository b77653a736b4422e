#pragma once
// Bounded waits for what a real process, device, thread or X server does.
// Logic under test never needs these: its time is simulated.

#include <chrono>
#include <functional>
#include <thread>

namespace support {

// Generous, so a loaded machine passes; only reached when something is broken.
inline constexpr std::chrono::milliseconds kProcessWait = std::chrono::seconds(10);

// Polls `condition` until it holds; false when `limit` ran out first.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = kProcessWait) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace support
