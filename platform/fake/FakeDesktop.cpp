/*
 * Keeps an in-memory desktop of processes and windows that callers set up by hand and then query
 * through the IDesktop calls. The process list stays in ascending pid order and the window list
 * runs front to back, so both listings copy them out as they stand. Opening a path can add a
 * prepared program to those same lists, where later listings and lookups find it.
 */
#include "platform/fake/FakeDesktop.h"

#include <algorithm>
#include <utility>

void FakeDesktop::AddProcess(uint32_t pid, std::string executableName, std::string firstArgumentName) {
    // Finds the first entry whose pid is not below the new one: with 10 and 30 present, 20 goes
    // before 30, while a second 30 only renames the existing entry.
    auto at = std::lower_bound(m_processes.begin(), m_processes.end(), pid,
                               [](const ProcessInfo& process, uint32_t id) { return process.pid < id; });
    if (at != m_processes.end() && at->pid == pid) {
        at->executableName = std::move(executableName);
        at->firstArgumentName = std::move(firstArgumentName);
    } else {
        m_processes.insert(at, ProcessInfo{pid, std::move(executableName), std::move(firstArgumentName)});
    }
}

void FakeDesktop::AddWindow(Window window) { m_windows.push_back(std::move(window)); }

void FakeDesktop::RaiseWindow(WindowHandle handle) {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const Window& w) { return w.handle == handle; });
    // Moves this one window to the front and keeps the order of the rest: A, B, C becomes C, A, B
    // when C is raised.
    if (it != m_windows.end()) std::rotate(m_windows.begin(), it, it + 1);
}

void FakeDesktop::RemoveWindow(WindowHandle handle) {
    std::erase_if(m_windows, [&](const Window& w) { return w.handle == handle; });
}

void FakeDesktop::RemoveProcess(uint32_t pid) {
    std::erase_if(m_processes, [&](const ProcessInfo& p) { return p.pid == pid; });
    std::erase_if(m_windows, [&](const Window& w) { return w.ownerPid == pid; });
}

void FakeDesktop::StartOnOpen(const std::u16string& path, Program program) {
    m_startOnOpen[path] = std::move(program);
}

bool FakeDesktop::ListProcesses(std::vector<ProcessInfo>& processes) {
    ++listProcessesCalls;
    // Cleared before the failure check, so a failed listing leaves no stale entries with the
    // caller.
    processes.clear();
    if (listProcessesFails) return false;
    processes = m_processes;
    return true;
}

bool FakeDesktop::ListTopLevelWindows(std::vector<TopLevelWindow>& windows) {
    ++listWindowsCalls;
    windows.clear();
    if (listWindowsFails) return false;
    for (const Window& window : m_windows) windows.push_back({window.handle, window.ownerPid, window.visible});
    return true;
}

const FakeDesktop::Window* FakeDesktop::FindWindow(WindowHandle handle) const {
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [&](const Window& w) { return w.handle == handle; });
    return it == m_windows.end() ? nullptr : &*it;
}

std::u16string FakeDesktop::GetWindowTitle(WindowHandle window) {
    const Window* found = FindWindow(window);
    return found ? found->title : std::u16string();
}

std::u16string FakeDesktop::GetWindowClass(WindowHandle window) {
    const Window* found = FindWindow(window);
    return found ? found->windowClass : std::u16string();
}

bool FakeDesktop::OpenWithAssociatedProgram(const std::u16string& path, uint32_t& startedPid) {
    openedPaths.push_back(path);
    if (openFails) return false;
    auto it = m_startOnOpen.find(path);
    if (it == m_startOnOpen.end()) {
        // With no program prepared, the new pid is only marked as running; it does not appear in
        // ListProcesses.
        startedPid = m_nextPid++;
        m_running.insert(startedPid);
        startedPids.push_back(startedPid);
        return true;
    }
    // Taken out before the erase destroys the entry. Each preparation serves one open; the next
    // open of that path takes the branch above.
    Program program = std::move(it->second);
    m_startOnOpen.erase(it);
    AddProcess(program.process.pid, program.process.executableName, program.process.firstArgumentName);
    m_windows.insert(m_windows.begin(), program.windows.begin(), program.windows.end());
    startedPid = program.process.pid;
    startedPids.push_back(startedPid);
    return true;
}

bool FakeDesktop::IsStartedProgramRunning(uint32_t pid) {
    if (m_running.count(pid) != 0) return true;
    const bool listed = std::any_of(m_processes.begin(), m_processes.end(),
                                    [&](const ProcessInfo& process) { return process.pid == pid; });
    // A listed process counts only if an open started it, so one added through AddProcess alone
    // gives false.
    return listed && std::find(startedPids.begin(), startedPids.end(), pid) != startedPids.end();
}

std::u16string FakeDesktop::ResolvedFileName(const std::u16string& path) {
    if (auto it = links.find(path); it != links.end()) return it->second;
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole path is returned.
    return path.substr(path.rfind(u'/') + 1);
}
