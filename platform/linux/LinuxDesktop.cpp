#include "platform/linux/LinuxDesktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "core/TextCodec.h"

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

// A started program is waited for on a thread of its own, so that it leaves
// no zombie behind whenever it ends.
void ReapWhenDone(pid_t pid) {
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the zombie stays until we end. The program
        // itself runs all the same.
    }
}

// `searchPath` looks the program up in $PATH, as a command name needs.
bool StartDetached(const std::string& program, bool searchPath, std::vector<std::string> arguments) {
    SpawnSetup setup;
    if (!setup.Prepare()) return false;
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto spawn = searchPath ? posix_spawnp : posix_spawn;
    const int result = spawn(&pid, program.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
    if (result != 0) return false;
    ReapWhenDone(pid);
    return true;
}

bool IsExecutableFile(const std::string& file, const struct stat& info) {
    return S_ISREG(info.st_mode) && access(file.c_str(), X_OK) == 0;
}

}  // namespace

LinuxDesktop::LinuxDesktop(X11Connection& connection) : m_windows(connection) {}

bool LinuxDesktop::ListProcesses(std::vector<ProcessInfo>& processes) {
    return m_processes.ListProcesses(processes);
}

bool LinuxDesktop::ListTopLevelWindows(std::vector<TopLevelWindow>& windows) {
    return m_windows.ListTopLevelWindows(windows);
}

std::u16string LinuxDesktop::GetWindowTitle(WindowHandle window) { return m_windows.GetWindowTitle(window); }

std::u16string LinuxDesktop::GetWindowClass(WindowHandle window) { return m_windows.GetWindowClass(window); }

bool LinuxDesktop::OpenWithAssociatedProgram(const std::u16string& path) {
    const std::string file = Utf16ToUtf8(path);
    // A zero inside would make the system see a shorter, other path.
    if (file.empty() || file.find('\0') != std::string::npos) return false;
    struct stat info {};
    if (stat(file.c_str(), &info) != 0) return false;  // nothing there to open
    if (IsExecutableFile(file, info)) return StartDetached(file, false, {file});
    // Absolute, so that a name beginning with "-" cannot pass for an option.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return false;
    return StartDetached("xdg-open", true, {"xdg-open", absolute.string()});
}
