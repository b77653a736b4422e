#include "platform/linux/RuntimeFiles.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A short, stable name for a folder: the socket's path must fit the 107
// bytes a Unix socket address holds, whatever the folder's length.
std::string FolderKey(const std::filesystem::path& programFolder) {
    std::error_code error;
    // Resolves links in the part of the path that exists, so a folder and a link to it give one
    // key; the fallback only tidies the text.
    std::filesystem::path folder = std::filesystem::weakly_canonical(programFolder, error);
    if (error) folder = programFolder.lexically_normal();
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : folder.string()) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string key(16, '0');
    // Fills from the last digit back, so leading zeros stay: a hash of 0x1f gives fourteen zeros,
    // then 1f.
    for (int i = 15; i >= 0; --i, hash >>= 4) key[static_cast<std::size_t>(i)] = kDigits[hash & 15];
    return key;
}

std::string InstanceBaseName(const std::filesystem::path& programFolder) {
    return "telvanta-" + std::to_string(geteuid()) + "-" + FolderKey(programFolder);
}

// What is wrong with `info` as a private folder of ours; empty when nothing.
std::string PrivacyProblem(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return S_ISLNK(info.st_mode) ? "is a symbolic link, not a folder" : "is not a folder";
    }
    if (info.st_uid != geteuid()) {
        return "belongs to another user (uid " + std::to_string(info.st_uid) +
               "), who could keep this program from starting";
    }
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("is open to other users (mode ") + mode + ")";
    }
    return {};
}

// $XDG_RUNTIME_DIR when it is set to a folder that is ours alone.
bool UsableSessionFolder(std::filesystem::path& folder) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime != '/') return false;
    struct stat info {};
    if (stat(runtime, &info) != 0 || !PrivacyProblem(info).empty()) return false;
    folder = runtime;
    return true;
}

std::filesystem::path OwnTemporaryFolder() {
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) temporary = "/tmp";
    return temporary / ("telvanta-" + std::to_string(geteuid()));
}

}  // namespace

std::filesystem::path RuntimeFolder() {
    std::filesystem::path session;
    if (UsableSessionFolder(session)) return session;
    return OwnTemporaryFolder();
}

bool PrepareRuntimeFolder(std::string& error) {
    std::filesystem::path session;
    if (UsableSessionFolder(session)) return true;
    const std::filesystem::path folder = OwnTemporaryFolder();
    // Made with no access for others from the start; one that is there
    // already may have been made by anyone, so it is looked at, not trusted.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the runtime folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        error = "cannot use the runtime folder " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    const std::string problem = PrivacyProblem(info);
    if (!problem.empty()) {
        error = "the runtime folder " + folder.string() + " " + problem +
                "; remove it, or set XDG_RUNTIME_DIR to a folder only you can enter";
        return false;
    }
    return true;
}

std::filesystem::path RestartLockPath() {
    return RuntimeFolder() / "TELVANTA-RESTART-MUTEX_NAME";
}

std::filesystem::path InstanceSocketPath(const std::filesystem::path& programFolder) {
    return RuntimeFolder() / (InstanceBaseName(programFolder) + ".socket");
}

std::filesystem::path InstanceLockPath(const std::filesystem::path& programFolder) {
    return RuntimeFolder() / (InstanceBaseName(programFolder) + ".lock");
}

bool IsOwnFile(int fd, const std::filesystem::path& path, std::string& error) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = "cannot look at " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (info.st_uid != geteuid()) {
        error = "the lock file " + path.string() + " belongs to another user (uid " +
                std::to_string(info.st_uid) + "); it is not used";
        return false;
    }
    return true;
}
