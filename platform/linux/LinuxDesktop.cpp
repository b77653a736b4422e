#include "platform/linux/LinuxDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <filesystem>
#include <system_error>

#include "base/Utf8.h"

extern char** environ;

namespace {

// Spawn attributes and file actions that free themselves.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&m_actions);
        posix_spawnattr_init(&m_attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&m_actions);
        posix_spawnattr_destroy(&m_attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Prepare() {
        // Nothing of ours leaks into the program: not our terminal, nor the
        // serial port or the X connection (it would keep the port open after
        // we close it), nor a signal we block or ignore.
        bool ok = posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                  posix_spawn_file_actions_addopen(&m_actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                  posix_spawn_file_actions_adddup2(&m_actions, 1, 2) == 0 &&
                  posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0;
        sigset_t none;
        sigemptyset(&none);
        sigset_t all;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // Its own session: it outlives us and our terminal's hang-up.
        const short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        ok = ok && posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
             posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
             posix_spawnattr_setflags(&m_attributes, flags) == 0;
        return ok;
    }

    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attributes() const { return &m_attributes; }

private:
    posix_spawn_file_actions_t m_actions;
    posix_spawnattr_t m_attributes;
};

// `searchPath` looks the program up in $PATH, as a command name needs.
// The process id of the started program, or 0 when none was started.
pid_t StartDetached(const std::string& program, bool searchPath, std::vector<std::string> arguments) {
    SpawnSetup setup;
    if (!setup.Prepare()) return 0;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto spawn = searchPath ? posix_spawnp : posix_spawn;
    const int result = spawn(&pid, program.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
    return result == 0 ? pid : 0;
}

// A descriptor that becomes readable when the process ends; -1 on kernels
// without pidfd, where the process is asked directly instead.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool IsExecutableFile(const std::string& file, const struct stat& info) {
    return S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0;
}

}  // namespace

LinuxDesktop::LinuxDesktop(X11Connection& connection)
    : m_pOwnWindows(std::make_unique<X11Windows>(connection)), m_windows(*m_pOwnWindows) {}

LinuxDesktop::LinuxDesktop(TopLevelWindowSource& windows) : m_windows(windows) {}

LinuxDesktop::~LinuxDesktop() {
    // Programs still running are left to run; they are in sessions of their
    // own and the system collects them once we are gone.
    ReapEndedPrograms();
    for (const StartedProgram& started : m_started)
        if (started.pidFd >= 0) close(started.pidFd);
}

bool LinuxDesktop::ListProcesses(std::vector<ProcessInfo>& processes) {
    return m_processes.ListProcesses(processes, m_windowOwners);
}

bool LinuxDesktop::ListTopLevelWindows(std::vector<TopLevelWindow>& windows) {
    // The process folder is read while the X server answers; the listing
    // of the processes that follows then costs next to nothing.
    m_windows.StartListing();
    m_processes.Prefetch();
    const bool listed = m_windows.FinishListing(windows);
    m_windowOwners.clear();
    for (const TopLevelWindow& window : windows)
        if (window.visible && window.ownerPid != 0) m_windowOwners.insert(window.ownerPid);
    return listed;
}

std::u16string LinuxDesktop::GetWindowTitle(WindowHandle window) { return m_windows.GetWindowTitle(window); }

std::u16string LinuxDesktop::GetWindowClass(WindowHandle window) { return m_windows.GetWindowClass(window); }

bool LinuxDesktop::OpenWithAssociatedProgram(const std::u16string& path, uint32_t& startedPid) {
    const std::string file = Utf16ToUtf8(path);
    // A zero inside would make the system see a shorter, other path.
    if (file.empty() || file.find('\0') != std::string::npos) return false;
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;  // nothing there to open
    pid_t pid = 0;
    if (IsExecutableFile(file, info)) {
        pid = StartDetached(file, false, {file});
    } else {
        // Absolute, so that a name beginning with "-" cannot pass for an option.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(file, error);
        if (error) return false;
        pid = StartDetached("xdg-open", true, {"xdg-open", absolute.string()});
    }
    if (pid <= 0) return false;
    m_started.push_back({pid, OpenPidFd(pid)});
    startedPid = static_cast<uint32_t>(pid);
    return true;
}

bool LinuxDesktop::IsStartedProgramRunning(uint32_t pid) {
    ReapEndedPrograms();
    return std::any_of(m_started.begin(), m_started.end(),
                       [&](const StartedProgram& started) { return static_cast<uint32_t>(started.pid) == pid; });
}

void LinuxDesktop::CollectWaitDescriptors(std::vector<int>& fds) const {
    for (const StartedProgram& started : m_started) {
        if (started.pidFd >= 0) fds.push_back(started.pidFd);
    }
}

void LinuxDesktop::ReapEndedPrograms() {
    if (m_started.empty()) return;
    // One poll over every descriptor tells which have ended; only those are
    // waited for, so an idle tick costs one system call.
    std::vector<pollfd> watched;
    watched.reserve(m_started.size());
    for (const StartedProgram& started : m_started) watched.push_back({started.pidFd, POLLIN, 0});
    int ready = 0;
    do {
        ready = poll(watched.data(), watched.size(), 0);
    } while (ready < 0 && errno == EINTR);
    std::size_t i = 0;
    std::erase_if(m_started, [&](const StartedProgram& started) {
        const pollfd& state = watched[i++];
        // Without a descriptor (or when poll failed) the process is asked.
        if (started.pidFd >= 0 && ready >= 0 && state.revents == 0) return false;
        pid_t result = 0;
        do {
            result = waitpid(started.pid, nullptr, WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0) return false;  // still running
        // Ended and collected, or no longer ours to collect (ECHILD).
        if (started.pidFd >= 0) close(started.pidFd);
        return true;
    });
}

std::u16string LinuxDesktop::ResolvedFileName(const std::u16string& path) {
    const std::string file = Utf16ToUtf8(path);
    if (file.empty() || file.find('\0') != std::string::npos) return {};
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(file.c_str(), nullptr), &std::free);
    if (!resolved) return {};
    const std::string_view full(resolved.get());
    return Utf8ToUtf16(full.substr(full.rfind('/') + 1));
}
