#include "base/ProgramFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// How many numbered copies are looked at before giving up; far more than a
// folder will ever hold.
constexpr int kMaxCopyNumber = 9999;

bool ReadAll(int fd, uint8_t* data, std::size_t size, std::size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t got = read(fd, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool HoldsExactly(const fs::path& path, std::span<const uint8_t> bytes) {
    std::vector<uint8_t> held;
    // One byte more than wanted tells a longer file apart.
    return ReadRegularFile(path, bytes.size() + 1, held) == FileReadResult::Read &&
           std::equal(held.begin(), held.end(), bytes.begin(), bytes.end());
}

fs::path NumberedName(const fs::path& base, int number) {
    if (number == 0) return base;
    fs::path name = base;
    name += "." + std::to_string(number);
    return name;
}

// Each refused log file is named once a run, not once a line.
void SayOnce(const fs::path& path, const char* what) {
    static std::mutex guard;
    static std::set<std::string> said;
    std::error_code error;
    const fs::path full = fs::absolute(path, error);
    const std::string name = error ? path.string() : full.string();
    const std::lock_guard<std::mutex> lock(guard);
    if (!said.insert(name).second) return;
    std::fprintf(stderr, "Telvanta: the log file %s %s; nothing is logged to it.\n", name.c_str(), what);
}

int OpenForAppend(const fs::path& path) {
    // O_NONBLOCK: a FIFO without a reader must not hold the program.
    return open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                0644);
}

// Temporary files are named ".<target>.telvanta-<pid>-<n>": hidden, beside
// the target (a rename only works within one file system), and telling which
// process made them, so that one left by a process that has died can be
// told from one being written right now.
const std::string kTemporaryInfix = ".telvanta-";
// The fixed name older versions wrote through.
const std::string kOldTemporarySuffix = ".new";

std::string TemporaryPrefix(const std::string& targetName) { return "." + targetName + kTemporaryInfix; }

// The process id in a temporary file's name; 0 when it is not one of ours.
pid_t TemporaryOwner(const std::string& name, const std::string& targetName) {
    const std::string prefix = TemporaryPrefix(targetName);
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 9 ||
        rest.find_first_not_of("0123456789") != dash || dash + 1 == rest.size() ||
        rest.find_first_not_of("0123456789", dash + 1) != std::string::npos) {
        return 0;
    }
    return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Only a regular file of our own user: a link, a FIFO or a file of someone
// else's at such a name was not made by us.
bool IsOwnRegularFile(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid();
}

void SyncFolder(const fs::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A name no other replacement uses: our process id and a number counted
// per process; O_EXCL makes sure, and a name that is taken (by a leftover of
// an earlier process with our id, or by anything put there) is passed over.
int CreateTemporary(const fs::path& target, fs::path& temporary) {
    static std::atomic<unsigned> s_counter{0};
    const fs::path folder = target.parent_path();
    const std::string prefix = TemporaryPrefix(target.filename().string()) + std::to_string(getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = folder / (prefix + std::to_string(s_counter.fetch_add(1)));
        const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                                   O_CLOEXEC,
                            0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool IsReplaceTemporaryName(const std::string& name, const std::string& targetName) {
    return TemporaryOwner(name, targetName) != 0 || name == targetName + kOldTemporarySuffix;
}

void RemoveReplaceLeftovers(const fs::path& target) {
    const std::string targetName = target.filename().string();
    if (targetName.empty()) return;
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    fs::path old = target;
    old += kOldTemporarySuffix;
    if (IsOwnRegularFile(old)) unlink(old.c_str());
    std::error_code failure;
    const std::string prefix = TemporaryPrefix(targetName);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const pid_t owner = TemporaryOwner(name, targetName);
        // One of a process that still runs may be in the middle of its write.
        if (owner == 0 || owner == getpid() || !ProcessIsGone(owner)) continue;
        if (IsOwnRegularFile(entry.path())) unlink(entry.path().c_str());
    }
}

bool ReplaceFileWhole(const fs::path& target, std::span<const uint8_t> bytes) {
    RemoveReplaceLeftovers(target);
    fs::path temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) return false;
    bool bDone = WriteAll(fd, bytes) && fsync(fd) == 0;
    int reason = bDone ? 0 : errno;
    // After a failed close the descriptor is gone all the same; do not retry.
    if (close(fd) != 0 && bDone) {
        bDone = false;
        reason = errno;
    }
    if (bDone && std::rename(temporary.c_str(), target.c_str()) != 0) {
        bDone = false;
        reason = errno;
    }
    if (!bDone) {
        unlink(temporary.c_str());
        errno = reason;
        return false;
    }
    // The rename itself lives in the folder; flushing the folder makes it last.
    SyncFolder(target.parent_path());
    return true;
}

FileReadResult ReadRegularFile(const fs::path& path, std::size_t maxBytes, std::vector<uint8_t>& bytes) {
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileReadResult::Missing : FileReadResult::Failed;
    struct stat info {};
    FileReadResult result = FileReadResult::Failed;
    if (fstat(fd, &info) != 0) {
        result = FileReadResult::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        result = FileReadResult::NotRegular;
    } else {
        // The size is what the file holds now; one byte more catches a file
        // that grew meanwhile without a second read for every file.
        const auto held = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
        const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(held, maxBytes));
        bytes.resize(wanted);
        std::size_t done = 0;
        if (ReadAll(fd, bytes.data(), bytes.size(), done)) {
            bytes.resize(done);
            result = FileReadResult::Read;
        } else {
            bytes.clear();
        }
    }
    close(fd);
    return result;
}

bool IsPresentButNotRegular(const fs::path& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

fs::path KeepNumberedCopy(const fs::path& base, std::span<const uint8_t> bytes, bool& bWritten) {
    bWritten = false;
    for (int number = 0; number <= kMaxCopyNumber; ++number) {
        const fs::path name = NumberedName(base, number);
        // O_EXCL: a name that is taken, even by a link, is never written through.
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno != EEXIST) return {};
            if (HoldsExactly(name, bytes)) return name;
            continue;
        }
        const bool bStored = WriteAll(fd, bytes) && fsync(fd) == 0;
        if (close(fd) != 0 || !bStored) {
            unlink(name.c_str());
            return {};
        }
        bWritten = true;
        return name;
    }
    return {};
}

std::FILE* OpenLogFile(const fs::path& path) {
    int fd = OpenForAppend(path);
    struct stat info {};
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) >= kLogFileLimit) {
        close(fd);
        fs::path older = path;
        older += ".1";
        // When the rename fails the full file is written on; losing lines
        // would be worse than a large log.
        (void)std::rename(path.c_str(), older.c_str());
        fd = OpenForAppend(path);
    }
    if (fd < 0) {
        if (errno == ELOOP) SayOnce(path, "is a symbolic link");
        else if (errno == ENXIO || errno == EISDIR) SayOnce(path, "is not a regular file");
        return nullptr;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        SayOnce(path, "is not a regular file");
        close(fd);
        return nullptr;
    }
    // Writes stay in the file's buffer until a line is complete; they no
    // longer need the non-blocking mode the open needed.
    fcntl(fd, F_SETFL, O_APPEND);
    std::FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return file;
}

bool IsLogFileFull(std::FILE* file) {
    struct stat info {};
    return file != nullptr && fstat(fileno(file), &info) == 0 &&
           static_cast<std::uint64_t>(info.st_size) >= kLogFileLimit;
}
