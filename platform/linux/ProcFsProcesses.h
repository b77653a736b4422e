#pragma once
// The running processes, read from /proc. Each process is named by the base
// name of its executable (the target of /proc/PID/exe) and the base name of
// its first argument (from /proc/PID/cmdline). Where the exe link may not be
// read (another user's process) both names come from the first argument.
// Kernel threads and processes that end while the list is read have no exe
// link and are left out.
//
// A search runs on every key press, so what was read about a process is
// kept and read again only when the process is new or runs another
// program: each listing costs the folder and one readlink per process.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/IDesktop.h"

class ProcFsProcesses {
public:
    // The root is a parameter so that tests can lay out a tree of their own.
    explicit ProcFsProcesses(std::filesystem::path procRoot = "/proc");
    ~ProcFsProcesses();
    ProcFsProcesses(const ProcFsProcesses&) = delete;
    ProcFsProcesses& operator=(const ProcFsProcesses&) = delete;

    // Ascending process-id order; false when the folder cannot be read.
    bool ListProcesses(std::vector<ProcessInfo>& processes);

private:
    // What was read about one process, valid while its exe link still
    // points at the same file. The process id is not enough: a launcher
    // that execs the real program keeps its id, and ids are reused.
    struct KnownProcess {
        std::string exeTarget;
        ProcessInfo info;
        uint64_t listing = 0;  // the last listing that saw it
    };

    std::optional<ProcessInfo> ReadProcess(uint32_t pid);
    bool OpenRoot();

    std::filesystem::path m_procRoot;
    int m_rootFd = -1;
    uint64_t m_listing = 0;
    std::unordered_map<uint32_t, KnownProcess> m_known;
};

// The base name of an executable's path as /proc/PID/exe gives it; a file
// replaced while it runs (an upgrade) shows as "PATH (deleted)", and it is
// still the same program.
std::string BaseNameOfExecutableLink(std::string_view target);
