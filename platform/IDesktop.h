#pragma once
// The running processes and top-level windows of the desktop, and starting
// programs. Handles are X11 window ids.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/IWindowFocus.h"

struct ProcessInfo {
    uint32_t pid = 0;
    std::string executableName;  // base file name of the executable, UTF-8
    // Base name of the first argument it was started with (a program run
    // through a link keeps the link's name there); empty when unknown.
    std::string firstArgumentName;
    bool operator==(const ProcessInfo&) const = default;
};

struct TopLevelWindow {
    WindowHandle handle = kNoWindow;
    uint32_t ownerPid = 0;  // 0 when the owner is unknown
    bool visible = false;   // mapped or minimised
    bool operator==(const TopLevelWindow&) const = default;
};

class IDesktop {
public:
    virtual ~IDesktop() = default;
    // Every running process, in ascending process-id order; false when the
    // list cannot be read.
    // A search lists the windows first: a backend may keep the names of
    // processes between listings and check again only those of the
    // processes that own windows.
    virtual bool ListProcesses(std::vector<ProcessInfo>& processes) = 0;
    // Every top-level window, front to back, read in one pass; a window that
    // vanishes while it is read is left out.
    virtual bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) = 0;
    // UTF-16 title and class of a window; empty when it has none or is gone.
    virtual std::u16string GetWindowTitle(WindowHandle window) = 0;
    virtual std::u16string GetWindowClass(WindowHandle window) = 0;
    // Opens a file with its associated program: an executable is started
    // detached, anything else is handed to the desktop's opener. False when
    // nothing could be started; else `startedPid` is the process started.
    virtual bool OpenWithAssociatedProgram(const std::u16string& path, uint32_t& startedPid) = 0;
    // True while a process started by OpenWithAssociatedProgram has not
    // ended; false for any other process id.
    virtual bool IsStartedProgramRunning(uint32_t pid) = 0;
    // Collects the exit of every started process that has ended, so none is
    // left behind as a zombie; the main loop calls it on every tick.
    virtual void ReapEndedPrograms() = 0;
    // The base name of `path` once every symbolic link in it is resolved;
    // empty when it cannot be resolved.
    virtual std::u16string ResolvedFileName(const std::u16string& path) = 0;
};
