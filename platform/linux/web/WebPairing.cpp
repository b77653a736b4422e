/*
 * Issues the short pairing code and trades a right one for a long-lived device token. One code is
 * held at a time: NewCode replaces it and TryCode clears it on success. AddWebDevice and
 * FindWebDevice are the two ends of the token: both hash it, so the plain token leaves only as a
 * return value.
 */
#include "platform/linux/web/WebPairing.h"

#include "platform/linux/web/WebCrypto.h"

std::string CWebPairing::NewCode(int64_t nowMs) {
    m_code = RandomDigits(kCodeDigits);
    m_expiresMs = nowMs + kCodeLifetimeMs;
    return m_code;
}

int CWebPairing::SecondsLeft(int64_t nowMs) const {
    if (m_code.empty() || nowMs >= m_expiresMs) return 0;
    // Rounds up, so 1 ms left still counts as a second: (1 + 999) / 1000 = 1.
    return static_cast<int>((m_expiresMs - nowMs + 999) / 1000);
}

CWebPairing::Outcome CWebPairing::TryCode(const std::string& code, int64_t nowMs, int& pauseSecondsLeft) {
    pauseSecondsLeft = 0;
    if (nowMs < m_pausedUntilMs) {
        pauseSecondsLeft = static_cast<int>((m_pausedUntilMs - nowMs + 999) / 1000);
        return Outcome::Paused;
    }
    // An expired code is compared all the same, against nothing that can
    // match, so a try costs the same whether a code is out or not.
    const bool live = !m_code.empty() && nowMs < m_expiresMs;
    const std::string expected = live ? m_code : std::string(kCodeDigits, '\xff');
    if (SameSecret(code, expected) && live) {
        m_code.clear();
        m_wrongCodes = 0;
        return Outcome::Paired;
    }
    // A try without a live code counts too, and NewCode leaves the count alone. The fifth failure
    // still answers WrongCode; the pause shows from the next try.
    if (++m_wrongCodes >= kWrongCodesBeforePause) {
        m_wrongCodes = 0;
        m_pausedUntilMs = nowMs + kPauseMs;
    }
    return Outcome::WrongCode;
}

std::string AddWebDevice(WebSettings& settings, const std::string& name, int64_t nowSeconds) {
    const std::string token = RandomToken();
    WebDeviceRecord device;
    device.tokenHash = Sha256Hex(token);
    device.name = UniqueDeviceName(settings, CleanDeviceName(name));
    device.lastUse = nowSeconds;
    settings.devices.push_back(std::move(device));
    return token;
}

int FindWebDevice(const WebSettings& settings, const std::string& token) {
    const std::string hash = Sha256Hex(token);
    int found = -1;
    for (std::size_t i = 0; i < settings.devices.size(); ++i) {
        // SameSecret stands before the index test, so a match does not cut the later comparisons
        // short.
        if (SameSecret(settings.devices[i].tokenHash, hash) && found < 0) found = static_cast<int>(i);
    }
    return found;
}
