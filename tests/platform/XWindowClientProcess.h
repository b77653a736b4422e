#pragma once
// Runs the x_window_client helper (or a copy of it under another name) and
// waits, bounded, until its windows are on the screen.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            return false;
        }
        // A real process starting: the only wait here is for it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!std::filesystem::exists(ready)) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                // Ended early and reaped: forget it, its id may be reused.
                m_pid = -1;
                return false;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::ifstream in(ready);
        for (uint32_t window = 0; in >> window;) m_windows.push_back(window);
        return true;
    }

    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    uint32_t Pid() const { return static_cast<uint32_t>(m_pid); }
    // In the order they were created.
    const std::vector<uint32_t>& Windows() const { return m_windows; }

private:
    static inline int s_started = 0;
    pid_t m_pid = -1;
    std::vector<uint32_t> m_windows;
};
