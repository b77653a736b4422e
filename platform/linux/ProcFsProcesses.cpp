#include "platform/linux/ProcFsProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

// How long a reading of the folder ahead of a listing stands for it.
constexpr std::chrono::milliseconds kPrefetchLife{50};

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

// Only folders named by a whole decimal number are processes.
std::optional<uint32_t> ParsePid(std::string_view name) {
    uint32_t pid = 0;
    const char* end = name.data() + name.size();
    auto [ptr, error] = std::from_chars(name.data(), end, pid);
    if (name.empty() || error != std::errc() || ptr != end) return std::nullopt;
    return pid;
}

std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "PID/file", relative to the /proc folder, without building a path object.
struct ProcEntryName {
    ProcEntryName(uint32_t pid, std::string_view file) {
        char* end = std::to_chars(text.data(), text.data() + 16, pid).ptr;
        *end++ = '/';
        end = std::copy(file.begin(), file.end(), end);
        *end = '\0';
    }
    const char* c_str() const { return text.data(); }
    std::array<char, 32> text{};
};

enum class LinkResult { Read, Missing, Refused };

// A missing link is a kernel thread or a process that has just ended;
// anything else (another user's process) may still have a command line.
LinkResult ReadExeLink(int rootFd, uint32_t pid, std::string& target) {
    char buffer[4096];
    const ssize_t length = readlinkat(rootFd, ProcEntryName(pid, "exe").c_str(), buffer, sizeof buffer);
    if (length < 0) return errno == ENOENT ? LinkResult::Missing : LinkResult::Refused;
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof buffer) return LinkResult::Refused;
    target.assign(buffer, static_cast<std::size_t>(length));
    return LinkResult::Read;
}

// argv[0] is everything before the first zero byte of the command line.
std::string ReadFirstArgument(int rootFd, uint32_t pid) {
    const int fd = openat(rootFd, ProcEntryName(pid, "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[4096];
    ssize_t length = 0;
    do {
        length = read(fd, buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    close(fd);
    if (length <= 0) return {};
    const std::string_view bytes(buffer, static_cast<std::size_t>(length));
    return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

std::string BaseNameOfExecutableLink(std::string_view target) {
    if (target.size() > kDeletedSuffix.size() && target.ends_with(kDeletedSuffix))
        target.remove_suffix(kDeletedSuffix.size());
    return std::string(BaseName(target));
}

ProcFsProcesses::ProcFsProcesses(std::filesystem::path procRoot) : m_procRoot(std::move(procRoot)) {}

ProcFsProcesses::~ProcFsProcesses() {
    if (m_rootFd >= 0) close(m_rootFd);
}

bool ProcFsProcesses::OpenRoot() {
    if (m_rootFd >= 0) return true;
    m_rootFd = open(m_procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_rootFd >= 0;
}

bool ProcFsProcesses::ListProcesses(std::vector<ProcessInfo>& processes,
                                    const std::unordered_set<uint32_t>& readAgain) {
    processes.clear();
    // A reading of the folder is used once, and only while it is fresh:
    // a window listing whose process listing never came leaves one behind.
    const bool fresh = m_bPrefetched && std::chrono::steady_clock::now() - m_prefetchTime < kPrefetchLife;
    if (!fresh && !Prefetch()) return false;
    m_bPrefetched = false;
    std::vector<Entry>& entries = m_entries;
    // A process that came after the folder was read and already owns a
    // window is taken in as well.
    bool added = false;
    for (const uint32_t pid : readAgain) {
        const bool listed = std::binary_search(entries.begin(), entries.end(), Entry{pid, 0},
                                               [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
        struct stat info {};
        if (!listed && fstatat(m_rootFd, ProcEntryName(pid, "").c_str(), &info, 0) == 0) {
            entries.push_back({pid, info.st_ino});
            added = true;
        }
    }
    if (added) std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });

    processes.reserve(entries.size());
    for (const Entry& entry : entries) {
        const KnownProcess& known = Look(entry.pid, entry.inode, readAgain.count(entry.pid) != 0);
        if (known.named) processes.push_back(known.info);
    }
    // Forget the processes that have ended, so the table stays the size of
    // the process list.
    std::erase_if(m_known, [&](const auto& known) { return known.second.listing != m_listing; });
    return true;
}

bool ProcFsProcesses::Prefetch() {
    m_bPrefetched = false;
    m_entries.clear();
    if (!OpenRoot()) return false;
    // A descriptor of its own for the listing: the kept one stays at hand
    // for the per-process reads, and each listing starts at the beginning.
    const int listFd = openat(m_rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(listFd));
    if (!dir) {
        close(listFd);
        return false;
    }
    m_entries.reserve(m_known.size() + 16);
    while (const dirent* entry = readdir(dir.get())) {
        if (const std::optional<uint32_t> pid = ParsePid(entry->d_name)) m_entries.push_back({*pid, entry->d_ino});
    }
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    ++m_listing;
    // The new processes are read now; the listing that follows reads only
    // what it is asked to read again.
    for (const Entry& entry : m_entries) Look(entry.pid, entry.inode, false);
    m_bPrefetched = true;
    m_prefetchTime = std::chrono::steady_clock::now();
    return true;
}

const ProcFsProcesses::KnownProcess& ProcFsProcesses::Look(uint32_t pid, ino_t inode, bool readAgain) {
    KnownProcess& known = m_known[pid];
    const bool same = known.listing != 0 && known.inode == inode;
    known.listing = m_listing;
    if (same && !readAgain) return known;

    std::string target;
    const LinkResult link = ReadExeLink(m_rootFd, pid, target);
    if (same && link == LinkResult::Read && target == known.exeTarget) return known;
    known.inode = inode;
    known.exeTarget.clear();
    known.info = ProcessInfo{pid, {}, {}};
    known.named = false;
    switch (link) {
    case LinkResult::Missing:
        // A kernel thread, or a process that ended meanwhile: no name.
        break;
    case LinkResult::Refused: {
        // Another user's process: its first argument names it.
        const std::string name(BaseName(ReadFirstArgument(m_rootFd, pid)));
        known.info.executableName = name;
        known.info.firstArgumentName = name;
        known.named = !name.empty();
        break;
    }
    case LinkResult::Read:
        known.info.executableName = BaseNameOfExecutableLink(target);
        known.info.firstArgumentName = std::string(BaseName(ReadFirstArgument(m_rootFd, pid)));
        known.exeTarget = std::move(target);
        known.named = !known.info.executableName.empty();
        break;
    }
    return known;
}
