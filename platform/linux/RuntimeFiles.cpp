/*
 * Works out where the restart lock and each instance's socket and lock lie, without creating any
 * of them. Socket and lock share one base name, built from the user id and a hash of the program
 * folder, so two starts meet only when their folders reduce to the same path.
 */
#include "platform/linux/RuntimeFiles.h"

#include <cstdint>
#include <cstdlib>
#include <string>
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
    // At most 36 characters with a ten-digit user id (9 + 10 + 1 + 16), 43 with ".socket".
    return "telvanta-" + std::to_string(getuid()) + "-" + FolderKey(programFolder);
}

}  // namespace

std::filesystem::path RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return runtime;
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temporary;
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
