#pragma once
// Pairing a web phone: a short code the user reads off the PC, good for two
// minutes and for one phone, exchanged for a device token that the page
// keeps. Guessing is slowed down: after five wrong codes every try is
// refused for 30 seconds. Time is handed in, so tests need not wait.

#include <cstdint>
#include <string>

#include "platform/linux/web/WebSettings.h"

class CWebPairing {
public:
    static constexpr int kCodeDigits = 6;
    static constexpr int64_t kCodeLifetimeMs = 120'000;
    static constexpr int kWrongCodesBeforePause = 5;
    static constexpr int64_t kPauseMs = 30'000;

    enum class Outcome { Paired, WrongCode, Paused };

    // A new code; the previous one stops working.
    std::string NewCode(int64_t nowMs);
    // Whole seconds the current code is still good for, 0 when there is none.
    int SecondsLeft(int64_t nowMs) const;
    // A right code is used up. While paused, `pauseSecondsLeft` says for how long.
    Outcome TryCode(const std::string& code, int64_t nowMs, int& pauseSecondsLeft);

private:
    std::string m_code;
    int64_t m_expiresMs = 0;
    int m_wrongCodes = 0;
    int64_t m_pausedUntilMs = 0;
};

// Adds a device under a free form of `name` and returns its token; only the
// token's hash is kept in `settings`.
std::string AddWebDevice(WebSettings& settings, const std::string& name, int64_t nowSeconds);
// The device whose token this is, or -1. Every stored hash is compared, in
// constant time, whatever matches.
int FindWebDevice(const WebSettings& settings, const std::string& token);
