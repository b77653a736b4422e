#pragma once
// A scratch folder of this fuzzing process's own: made anew under a random
// name (in memory, /dev/shm, where the machine has it, else in $TMPDIR) and
// removed with all it holds when the process exits. Several fuzzing
// processes, or other users' runs, never share or reuse one, and nothing is
// left in the shared temporary folder.

#include <cstdlib>
#include <filesystem>
#include <limits.h>
#include <string>

namespace fuzz_folder_detail {
// A plain buffer: the exit handler may run after static objects are gone.
inline char g_path[PATH_MAX] = {};
inline void RemoveAtExit() {
    std::error_code error;
    if (g_path[0] != '\0') std::filesystem::remove_all(g_path, error);
}
}  // namespace fuzz_folder_detail

inline const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        std::filesystem::path root = std::filesystem::temp_directory_path(error);
        if (std::filesystem::is_directory("/dev/shm", error)) root = "/dev/shm";
        std::string pattern = (root / "telvanta-fuzz-XXXXXX").string();
        if (pattern.size() >= PATH_MAX || mkdtemp(pattern.data()) == nullptr) std::abort();
        pattern.copy(fuzz_folder_detail::g_path, pattern.size());
        std::atexit(fuzz_folder_detail::RemoveAtExit);
        return std::filesystem::path(pattern);
    }();
    return folder;
}
