#pragma once
// The desktop on Linux: processes from /proc, windows from the X server, and
// programs started detached from this one.

#include <string>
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

    bool ListProcesses(std::vector<ProcessInfo>& processes) override;
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) override;
    std::u16string GetWindowTitle(WindowHandle window) override;
    std::u16string GetWindowClass(WindowHandle window) override;
    // An executable regular file is run itself; anything else that exists is
    // handed to xdg-open. The program gets its own session and /dev/null for
    // its standard streams, and it is reaped when it ends. True once it has
    // been started; what it does after that is its own affair.
    bool OpenWithAssociatedProgram(const std::u16string& path) override;

private:
    ProcFsProcesses m_processes;
    X11Windows m_windows;
};
