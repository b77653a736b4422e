#include "platform/linux/ProcFsProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

constexpr std::string_view kDeletedSuffix = " (deleted)";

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

std::optional<std::string> ReadLinkTarget(const std::filesystem::path& link) {
    char buffer[4096];
    const ssize_t length = readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

// argv[0] is everything before the first zero byte of the command line.
std::optional<std::string> ReadFirstArgument(const std::filesystem::path& cmdline) {
    const int fd = open(cmdline.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[4096];
    ssize_t length = 0;
    do {
        length = read(fd, buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    close(fd);
    if (length <= 0) return std::nullopt;  // a kernel thread has none
    const std::string_view bytes(buffer, static_cast<std::size_t>(length));
    std::string first(bytes.substr(0, bytes.find('\0')));
    if (first.empty()) return std::nullopt;
    return first;
}

std::optional<std::string> ExecutableName(const std::filesystem::path& processFolder) {
    if (const std::optional<std::string> target = ReadLinkTarget(processFolder / "exe"))
        return BaseNameOfExecutableLink(*target);
    if (const std::optional<std::string> first = ReadFirstArgument(processFolder / "cmdline"))
        return std::string(BaseName(*first));
    return std::nullopt;
}

}  // namespace

std::string BaseNameOfExecutableLink(std::string_view target) {
    if (target.size() > kDeletedSuffix.size() && target.ends_with(kDeletedSuffix))
        target.remove_suffix(kDeletedSuffix.size());
    return std::string(BaseName(target));
}

ProcFsProcesses::ProcFsProcesses(std::filesystem::path procRoot) : m_procRoot(std::move(procRoot)) {}

bool ProcFsProcesses::ListProcesses(std::vector<ProcessInfo>& processes) const {
    processes.clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir(m_procRoot.c_str()));
    if (!dir) return false;
    std::vector<uint32_t> pids;
    while (const dirent* entry = readdir(dir.get())) {
        if (const std::optional<uint32_t> pid = ParsePid(entry->d_name)) pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    processes.reserve(pids.size());
    for (const uint32_t pid : pids) {
        std::optional<std::string> name = ExecutableName(m_procRoot / std::to_string(pid));
        if (name && !name->empty()) processes.push_back({pid, std::move(*name)});
    }
    return true;
}

