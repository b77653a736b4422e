#pragma once
// What the tests that drive a media player share: a private session bus for
// the player and the program, and a short tone for the player to play.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ChildProcess.h"
#include "support/ScopedEnvironment.h"
#include "support/WaitUntil.h"

namespace e2e {

namespace fs = std::filesystem;

// A private session bus, so the tests neither see nor drive the user's
// players, named in DBUS_SESSION_BUS_ADDRESS for as long as it lives.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const fs::path& folder)
        : m_socket(folder / "bus"),
          m_daemon(support::ChildSetup({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=unix:path=" + m_socket.string()})
                       .Redirect(support::OutputTo(STDOUT_FILENO, folder / "dbus.txt"))
                       .Redirect(support::OutputTo(STDERR_FILENO, folder / "dbus.txt"))),
          m_address("DBUS_SESSION_BUS_ADDRESS", Address().c_str()) {}

    bool Started() { return support::WaitUntil([&] { return fs::exists(m_socket); }); }
    std::string Address() const { return "unix:path=" + m_socket.string(); }

private:
    fs::path m_socket;
    support::ChildProcess m_daemon;
    support::ScopedEnvironment m_address;
};

// A short tone, 16-bit mono PCM in a WAV file.
inline void WriteTone(const fs::path& path, int seconds) {
    constexpr uint32_t kRate = 8000;
    const uint32_t samples = kRate * static_cast<uint32_t>(seconds);
    std::string bytes;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        bytes.push_back(static_cast<char>(v & 0xFF));
        bytes.push_back(static_cast<char>(v >> 8));
    };
    auto tag = [&](const char* t) { bytes.append(t, 4); };
    tag("RIFF");
    put32(36 + samples * 2);
    tag("WAVE");
    tag("fmt ");
    put32(16);
    put16(1);  // PCM
    put16(1);  // mono
    put32(kRate);
    put32(kRate * 2);
    put16(2);
    put16(16);
    tag("data");
    put32(samples * 2);
    for (uint32_t i = 0; i < samples; ++i) {
        put16(static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.35))));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace e2e
