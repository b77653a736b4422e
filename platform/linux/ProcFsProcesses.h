#pragma once
// The running processes, read from /proc. Each process is named by the base
// name of its executable (the target of /proc/PID/exe) and the base name of
// its first argument (from /proc/PID/cmdline). Where the exe link may not be
// read (another user's process) both names come from the first argument.
// Kernel threads and processes that end while the list is read have no exe
// link and are left out.
//
// A search runs on every key press, so what was read about a process is
// kept while the process lives: a listing reads the folder, and /proc/PID
// only for new processes. A process is told from a later one with the same
// id by the inode number of its /proc folder, which the folder listing
// gives for nothing and which no later process gets (its start time would
// cost a read of /proc/PID/stat each). A program that execs another keeps
// both, so the caller names the processes whose names matter now (those
// that own windows) and their exe links are read again.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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
    // The processes in `readAgain` have their exe links read again, so a
    // program they have exec'd since is seen.
    bool ListProcesses(std::vector<ProcessInfo>& processes, const std::unordered_set<uint32_t>& readAgain = {});
    // Reads the folder and the new processes ahead of the next
    // ListProcesses, which then reads only what it is asked to read again:
    // a search does this while the X server answers. False when the folder
    // cannot be read.
    bool Prefetch();

private:
    // What was read about one process.
    struct KnownProcess {
        ino_t inode = 0;
        std::string exeTarget;  // empty when the link could not be read
        ProcessInfo info;
        bool named = false;     // false: left out of the list (a kernel thread)
        uint64_t listing = 0;   // the last listing that saw it
    };

    struct Entry {
        uint32_t pid;
        ino_t inode;
    };

    const KnownProcess& Look(uint32_t pid, ino_t inode, bool readAgain);
    bool OpenRoot();

    std::filesystem::path m_procRoot;
    int m_rootFd = -1;
    uint64_t m_listing = 0;
    std::unordered_map<uint32_t, KnownProcess> m_known;
    std::vector<Entry> m_entries;  // of the last reading of the folder
    bool m_bPrefetched = false;
    std::chrono::steady_clock::time_point m_prefetchTime;
};

// The base name of an executable's path as /proc/PID/exe gives it; a file
// replaced while it runs (an upgrade) shows as "PATH (deleted)", and it is
// still the same program.
std::string BaseNameOfExecutableLink(std::string_view target);
