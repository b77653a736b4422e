#pragma once
// The desktop on Linux: processes from /proc, windows from the X server (or a
// Wayland compositor), and
// programs started detached from this one.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/IDesktop.h"
#include "platform/linux/ProcFsProcesses.h"
#include "platform/linux/X11Windows.h"

class X11Connection;

class LinuxDesktop : public IDesktop {
public:
    // The connection may be closed (no display): processes can still be
    // listed and programs started, and there are simply no windows.
    explicit LinuxDesktop(X11Connection& connection);
    // Windows from another source (a Wayland compositor); it must outlive this.
    explicit LinuxDesktop(TopLevelWindowSource& windows);
    ~LinuxDesktop() override;
    LinuxDesktop(const LinuxDesktop&) = delete;
    LinuxDesktop& operator=(const LinuxDesktop&) = delete;

    // Names are kept from one listing to the next. Only a process that owns
    // a visible window in the last window listing can be an application's,
    // so only those are checked for a program exec'd since: list the windows
    // first, then the processes.
    bool ListProcesses(std::vector<ProcessInfo>& processes) override;
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) override;
    std::u16string GetWindowTitle(WindowHandle window) override;
    std::u16string GetWindowClass(WindowHandle window) override;
    // An executable regular file is run itself; anything else that exists is
    // handed to xdg-open. The program gets its own session and /dev/null for
    // its standard streams. True once it has been started; what it does
    // after that is its own affair.
    bool OpenWithAssociatedProgram(const std::u16string& path, uint32_t& startedPid) override;
    bool IsStartedProgramRunning(uint32_t pid) override;
    // Started programs are watched through pidfds and collected here, on
    // the caller's thread: no thread waits for them.
    void ReapEndedPrograms() override;
    // The descriptors of started programs that turn readable when they end,
    // so a loop sleeping on them collects each at once.
    void CollectWaitDescriptors(std::vector<int>& fds) const;
    std::u16string ResolvedFileName(const std::u16string& path) override;

private:
    struct StartedProgram {
        pid_t pid = 0;
        int pidFd = -1;  // -1 where the kernel has no pidfd
    };

    ProcFsProcesses m_processes;
    std::unique_ptr<X11Windows> m_pOwnWindows;
    TopLevelWindowSource& m_windows;
    std::vector<StartedProgram> m_started;
    std::unordered_set<uint32_t> m_windowOwners;
};
