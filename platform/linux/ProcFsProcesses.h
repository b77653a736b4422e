#pragma once
// The running processes, read from /proc. Each process is named by the base
// name of its executable (the target of /proc/PID/exe); where that link may
// not be read (another user's process), by the base name of argv[0] from
// /proc/PID/cmdline. Kernel threads and processes that end while the list is
// read have neither and are left out.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/IDesktop.h"

class ProcFsProcesses {
public:
    // The root is a parameter so that tests can lay out a tree of their own.
    explicit ProcFsProcesses(std::filesystem::path procRoot = "/proc");

    // Ascending process-id order; false when the folder cannot be read.
    bool ListProcesses(std::vector<ProcessInfo>& processes) const;

private:
    std::filesystem::path m_procRoot;
};

// The base name of an executable's path as /proc/PID/exe gives it; a file
// replaced while it runs (an upgrade) shows as "PATH (deleted)", and it is
// still the same program.
std::string BaseNameOfExecutableLink(std::string_view target);
