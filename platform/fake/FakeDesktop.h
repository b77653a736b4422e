#pragma once
// A desktop of made-up processes and windows. Processes are kept in
// ascending id order whatever order they are added in; windows are kept
// front to back in the order added (the first added is in front) until a
// test raises one. Opening a path is recorded and can fail, or "start" a
// program: its process and windows appear, as the next search would find them.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/IDesktop.h"

class FakeDesktop : public IDesktop {
public:
    struct Window {
        WindowHandle handle = kNoWindow;
        uint32_t ownerPid = 0;
        bool visible = true;
        std::u16string title;
        std::u16string windowClass;
    };
    // What opening a path brings up.
    struct Program {
        ProcessInfo process;
        std::vector<Window> windows;  // front to back, put in front of the others
    };

    // A second process with the same id replaces the first.
    void AddProcess(uint32_t pid, std::string executableName, std::string firstArgumentName = {});
    // Behind every window added before.
    void AddWindow(Window window);
    void RaiseWindow(WindowHandle handle);
    void RemoveWindow(WindowHandle handle);
    // Ends the process and takes its windows with it.
    void RemoveProcess(uint32_t pid);
    // The first successful OpenWithAssociatedProgram of exactly this path
    // starts the program; later ones only record the call.
    void StartOnOpen(const std::u16string& path, Program program);

    bool ListProcesses(std::vector<ProcessInfo>& processes) override;
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) override;
    std::u16string GetWindowTitle(WindowHandle window) override;
    std::u16string GetWindowClass(WindowHandle window) override;
    // A program started from StartOnOpen runs while its process is listed;
    // any other start gets an id of its own that runs until EndStarted.
    bool OpenWithAssociatedProgram(const std::u16string& path, uint32_t& startedPid) override;
    bool IsStartedProgramRunning(uint32_t pid) override;
    void ReapEndedPrograms() override { ++reapCalls; }
    // The target's name from `links`, else the path's own base name.
    std::u16string ResolvedFileName(const std::u16string& path) override;
    void EndStarted(uint32_t pid) { m_running.erase(pid); }

    // Steering.
    bool listProcessesFails = false;
    bool listWindowsFails = false;
    bool openFails = false;
    // Symbolic links: path to the base name of what it points at.
    std::map<std::u16string, std::u16string> links;

    // What happened: every open asked for, failed ones included, and how
    // often each list was read.
    std::vector<std::u16string> openedPaths;
    int listProcessesCalls = 0;
    int listWindowsCalls = 0;
    int reapCalls = 0;
    // The id of every start, in order.
    std::vector<uint32_t> startedPids;

private:
    const Window* FindWindow(WindowHandle handle) const;

    std::vector<ProcessInfo> m_processes;
    std::vector<Window> m_windows;
    std::map<std::u16string, Program> m_startOnOpen;
    std::set<uint32_t> m_running;  // started without a process of StartOnOpen
    uint32_t m_nextPid = 90000;
};
