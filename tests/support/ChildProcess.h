#pragma once
// A child process of a test, started with posix_spawn and never left
// behind: ended with its end signal and reaped when the object goes,
// whatever the test did with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/WaitUntil.h"

extern char** environ;

namespace support {

// Where one of the child's descriptors leads.
struct Redirection {
    enum class Kind { ReadFile, WriteFile, Pipe };
    int fd = -1;
    Kind kind = Kind::ReadFile;
    std::filesystem::path file;
};

inline Redirection InputFrom(int fd, const std::filesystem::path& file) {
    return {fd, Redirection::Kind::ReadFile, file};
}
// Created or emptied first.
inline Redirection OutputTo(int fd, const std::filesystem::path& file) {
    return {fd, Redirection::Kind::WriteFile, file};
}
// To a pipe the test reads with ReadLine; one a child.
inline Redirection OutputToPipe(int fd) { return {fd, Redirection::Kind::Pipe, {}}; }

// What to start and how, said in the order a reader wants it:
//   ChildSetup({"dbus-daemon", "--nofork"}).Redirect(OutputToPipe(1))
struct ChildSetup {
    explicit ChildSetup(std::vector<std::string> arguments) : args(std::move(arguments)) {}

    // The executable, when args[0] is only the name the child is given.
    ChildSetup& Program(const std::filesystem::path& path) {
        program = path;
        return *this;
    }
    ChildSetup& Redirect(const Redirection& redirection) {
        redirections.push_back(redirection);
        return *this;
    }
    // Set over the test's own environment.
    ChildSetup& Environment(const std::map<std::string, std::string>& overrides) {
        environment = overrides;
        return *this;
    }
    // How a child still running is ended when the object goes.
    ChildSetup& EndSignal(int signal) {
        endSignal = signal;
        return *this;
    }

    std::vector<std::string> args;
    std::filesystem::path program;  // empty: args[0], looked for on PATH
    std::vector<Redirection> redirections;
    std::map<std::string, std::string> environment;
    int endSignal = SIGTERM;
};

class ChildProcess {
public:
    // Started() says whether it ran. The child gets no descriptor of the
    // test's beyond its standard ones and those redirected.
    explicit ChildProcess(ChildSetup setup) : m_endSignal(setup.endSignal) {
        if (setup.args.empty()) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeEnd = -1;
        if (AddRedirections(actions, setup.redirections, pipeEnd)) Spawn(setup, actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pipeEnd >= 0) close(pipeEnd);
    }
    ~ChildProcess() {
        if (m_pid > 0 && !m_status) {
            kill(m_pid, m_endSignal);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_output >= 0) close(m_output);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The next line the child writes to its pipe, without the line end, if
    // it comes within `limit`.
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_output >= 0) {
            if (const std::size_t lineEnd = m_pending.find('\n'); lineEnd != std::string::npos) {
                std::string line = m_pending.substr(0, lineEnd);
                m_pending.erase(0, lineEnd + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd watched{m_output, POLLIN, 0};
            if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
            char chunk[4096];
            const ssize_t got = read(m_output, chunk, sizeof chunk);
            if (got <= 0) break;
            m_pending.append(chunk, static_cast<std::size_t>(got));
        }
        return std::nullopt;
    }

    // True once the child has ended (and then it is reaped); never waits.
    bool HasEnded() {
        if (m_status) return true;
        if (m_pid <= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_status = status;
        return true;
    }

    // The exit status once the child has ended by itself within `limit`;
    // nothing when it did not, or was ended by a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = kProcessWait) {
        if (m_pid <= 0) return std::nullopt;
        WaitUntil([this] { return HasEnded(); }, limit);
        if (!m_status || !WIFEXITED(*m_status)) return std::nullopt;
        return WEXITSTATUS(*m_status);
    }

    // The signal that ended the child, once it has ended of one.
    std::optional<int> EndedBySignal() {
        if (!HasEnded() || !WIFSIGNALED(*m_status)) return std::nullopt;
        return WTERMSIG(*m_status);
    }

    // Ends the child as a user's `kill` does; its exit status.
    std::optional<int> Terminate(std::chrono::milliseconds limit = kProcessWait) {
        if (m_pid > 0 && !m_status) kill(m_pid, SIGTERM);
        return WaitForExit(limit);
    }

    // True when the child holds `device` open.
    bool HoldsOpen(const std::string& device) const {
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(m_pid) + "/fd", error)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError).string() == device) return true;
        }
        return false;
    }

private:
    // Adds the redirections, then closes every descriptor above them.
    // `pipeEnd` is the end of our pipe for the child to write to, for the
    // caller to close once the child has it; false when no pipe was made.
    bool AddRedirections(posix_spawn_file_actions_t& actions,
                         const std::vector<Redirection>& redirections, int& pipeEnd) {
        int highest = STDERR_FILENO;
        for (const Redirection& redirection : redirections) {
            highest = std::max(highest, redirection.fd);
            const char* file = redirection.file.c_str();
            switch (redirection.kind) {
            case Redirection::Kind::ReadFile:
                posix_spawn_file_actions_addopen(&actions, redirection.fd, file, O_RDONLY, 0);
                break;
            case Redirection::Kind::WriteFile:
                posix_spawn_file_actions_addopen(&actions, redirection.fd, file,
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case Redirection::Kind::Pipe:
                pipeEnd = OpenPipe(redirection.fd);
                if (pipeEnd < 0) return false;
                posix_spawn_file_actions_adddup2(&actions, pipeEnd, redirection.fd);
                break;
            }
        }
        posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
        return true;
    }

    void Spawn(ChildSetup& setup, const posix_spawn_file_actions_t& actions) {
        const std::filesystem::path program =
            setup.program.empty() ? std::filesystem::path(setup.args[0]) : setup.program;
        std::vector<char*> argv;
        for (std::string& arg : setup.args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment = MergedEnvironment(setup.environment);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int failed =
            posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        if (failed != 0) m_pid = -1;
    }

    // The test's environment with `overrides` set over it.
    static std::vector<std::string> MergedEnvironment(
        const std::map<std::string, std::string>& overrides) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!overrides.count(text.substr(0, text.find('=')))) environment.push_back(text);
        }
        for (const auto& [name, value] : overrides) environment.push_back(name + "=" + value);
        return environment;
    }

    // Keeps the read end and gives the end the child writes to. Both are
    // closed on exec, so no other child of the test holds the pipe open;
    // the write end is kept off `childFd`, where a dup onto itself would
    // leave it closed on exec in the child too.
    int OpenPipe(int childFd) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return -1;
        if (fds[1] == childFd) {
            const int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, childFd + 1);
            close(fds[1]);
            fds[1] = moved;
        }
        if (fds[1] < 0) {
            close(fds[0]);
            return -1;
        }
        m_output = fds[0];
        return fds[1];
    }

    int m_endSignal;
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_status;
};

}  // namespace support
