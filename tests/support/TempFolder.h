#pragma once
// Temporary folders for tests: made fresh under the system's temporary
// folder and removed with everything in them when the object goes.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace support {

class TempFolder {
public:
    // The folder is named `prefix` and six random characters, so a leftover
    // one says which test left it. An empty Path() means it could not be made.
    explicit TempFolder(std::string_view prefix = "telvanta-test") {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    bool IsEmpty() const { return std::filesystem::is_empty(m_path); }

private:
    std::filesystem::path m_path;
};

// Puts the current folder back when the object goes: the program changes
// it to its own folder, and logs are written to it.
class CurrentFolderGuard {
public:
    CurrentFolderGuard() : m_saved(std::filesystem::current_path()) {}
    ~CurrentFolderGuard() {
        std::error_code ignored;
        std::filesystem::current_path(m_saved, ignored);
    }
    CurrentFolderGuard(const CurrentFolderGuard&) = delete;
    CurrentFolderGuard& operator=(const CurrentFolderGuard&) = delete;

private:
    std::filesystem::path m_saved;
};

// A temporary folder that is the current one while it lives, for code that
// writes beside itself (the log files).
class CurrentTempFolder {
public:
    explicit CurrentTempFolder(std::string_view prefix = "telvanta-test") : m_folder(prefix) {
        if (!m_folder.Path().empty()) std::filesystem::current_path(m_folder.Path());
    }

    const std::filesystem::path& Path() const { return m_folder.Path(); }
    bool IsEmpty() const { return m_folder.IsEmpty(); }

private:
    // Declared in this order so the old current folder is back before the
    // temporary one is removed.
    TempFolder m_folder;
    CurrentFolderGuard m_previous;
};

}  // namespace support
