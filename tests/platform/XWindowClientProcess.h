#pragma once
// Runs the x_window_client helper (or a copy of it under another name) and
// waits, bounded, until its windows are on the screen.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/WaitUntil.h"

class XWindowClientProcess {
public:
    XWindowClientProcess() = default;
    XWindowClientProcess(const XWindowClientProcess&) = delete;
    XWindowClientProcess& operator=(const XWindowClientProcess&) = delete;
    ~XWindowClientProcess() { Stop(); }

    static std::filesystem::path BuiltHelper() {
        return std::filesystem::path(TELVANTA_HELPER_DIR) / "x_window_client";
    }

    // Starts `program` with the arguments and waits for its ready file in
    // `folder`; false when it did not come up within the bound.
    bool Start(const std::filesystem::path& program, std::vector<std::string> arguments,
               const std::filesystem::path& folder) {
        const std::filesystem::path ready = folder / ("ready-" + std::to_string(++s_started));
        arguments.insert(arguments.begin(), {program.string(), "--ready", ready.string()});
        m_process = std::make_unique<support::ChildProcess>(
            support::ChildSetup(std::move(arguments)).Program(program));
        if (!m_process->Started()) {
            m_process.reset();
            return false;
        }
        bool ended = false;
        const bool shown = support::WaitUntil([&] {
            if (std::filesystem::exists(ready)) return true;
            ended = m_process->HasEnded();
            return ended;
        });
        if (ended) {
            // Ended early and reaped: forget it, its id may be reused.
            m_process.reset();
            return false;
        }
        if (!shown) return false;
        std::ifstream in(ready);
        for (uint32_t window = 0; in >> window;) m_windows.push_back(window);
        return true;
    }

    void Stop() { m_process.reset(); }

    uint32_t Pid() const { return static_cast<uint32_t>(m_process ? m_process->Pid() : -1); }
    // In the order they were created.
    const std::vector<uint32_t>& Windows() const { return m_windows; }

private:
    static inline int s_started = 0;
    std::unique_ptr<support::ChildProcess> m_process;
    std::vector<uint32_t> m_windows;
};
