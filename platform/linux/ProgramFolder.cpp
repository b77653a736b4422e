#include "platform/linux/ProgramFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ReadOnlyWarning(const fs::path& folder, const std::string& reason) {
    return "the program folder " + folder.string() + " cannot be written (" + reason +
           "): settings and logs will not be kept; give a folder you can write with --folder";
}

bool IsInside(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

// One link in `to` for each entry of `from` that `to` does not have. A name
// the user has taken (a file of their own, a link elsewhere) is left alone.
bool LinkEntries(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(from, failure)) return true;
    fs::create_directories(to, failure);
    if (failure) {
        error = to.string() + ": " + failure.message();
        return false;
    }
    bool bAll = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, failure)) {
        const fs::path target = to / entry.path().filename();
        std::error_code statusFailure;
        if (fs::symlink_status(target, statusFailure).type() != fs::file_type::not_found) continue;
        std::error_code linkFailure;
        fs::create_symlink(entry.path(), target, linkFailure);
        if (linkFailure) {
            error = target.string() + ": " + linkFailure.message();
            bAll = false;
        }
    }
    // A file the installed program no longer ships leaves a dangling link.
    for (const fs::directory_entry& entry : fs::directory_iterator(to, failure)) {
        std::error_code linkFailure;
        if (!entry.is_symlink(linkFailure)) continue;
        const fs::path pointee = fs::read_symlink(entry.path(), linkFailure);
        if (!linkFailure && IsInside(pointee, from) && !fs::exists(entry.path(), linkFailure)) {
            fs::remove(entry.path(), linkFailure);
        }
    }
    return bAll;
}

// Help pages are copied, not linked: choosing a language writes the page the
// program opens, which must not reach through a link into the shipped one.
// A shipped page newer than the copy (the program was updated) is copied
// again; the page the language change writes is only ever made once.
bool CopyHelp(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code failure;
    if (!fs::is_directory(from, failure)) return true;
    fs::create_directories(to, failure);
    if (failure) {
        error = to.string() + ": " + failure.message();
        return false;
    }
    bool bAll = true;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, failure)) {
        if (!entry.is_regular_file(failure)) continue;
        const fs::path target = to / entry.path().filename();
        std::error_code timeFailure;
        const bool bHave = fs::exists(fs::symlink_status(target, timeFailure));
        const bool bOlder =
            bHave && entry.path().filename() != "Telvanta.html" && fs::is_regular_file(target, timeFailure) &&
            fs::last_write_time(target, timeFailure) < fs::last_write_time(entry.path(), timeFailure);
        if (bHave && !bOlder) continue;
        std::error_code copyFailure;
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, copyFailure);
        if (copyFailure) {
            error = target.string() + ": " + copyFailure.message();
            bAll = false;
        }
    }
    return bAll;
}

}  // namespace

bool IsCompleteProgramFolder(const fs::path& folder) {
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder / "Language", failure)) {
        if (entry.path().extension() == ".lng") return true;
    }
    return false;
}

bool CanWriteIn(const fs::path& folder, std::string& reason) {
    // Trying is the only sure test: permissions, a read-only mount, a full
    // disk and the rights of root all say their part.
    const fs::path probe = folder / (".telvanta-write-test-" + std::to_string(getpid()));
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

fs::path UserProgramFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && fs::path(config).is_absolute()) return fs::path(config) / "telvanta";
    const char* home = std::getenv("HOME");
    if (home != nullptr && fs::path(home).is_absolute()) return fs::path(home) / ".config" / "telvanta";
    return {};
}

InstalledParts FindInstalledParts(const fs::path& executableFolder) {
    const fs::path prefix = executableFolder.parent_path();
    return {prefix / "share" / "telvanta", prefix / "lib" / "telvanta" / "plugin"};
}

bool LinkShippedParts(const InstalledParts& parts, const fs::path& folder, std::string& error) {
    bool bAll = LinkEntries(parts.share / "Language", folder / "Language", error);
    bAll = LinkEntries(parts.share / "Skins", folder / "Skins", error) && bAll;
    bAll = LinkEntries(parts.plugins, folder / "plugin", error) && bAll;
    bAll = CopyHelp(parts.share / "Help", folder / "Help", error) && bAll;
    return bAll;
}

ProgramFolderChoice ChooseProgramFolder(const std::optional<fs::path>& given,
                                        const fs::path& executableFolder) {
    std::string reason;
    if (given) {
        std::error_code failure;
        fs::path folder = fs::absolute(*given, failure);
        folder = failure ? *given : folder.lexically_normal();
        // A folder that does not exist, or is a file, is the caller's to say.
        if (fs::is_directory(folder, failure) && !CanWriteIn(folder, reason)) {
            return {folder, ReadOnlyWarning(folder, reason)};
        }
        return {folder, {}};
    }
    const bool bComplete = IsCompleteProgramFolder(executableFolder);
    if (bComplete && CanWriteIn(executableFolder, reason)) return {executableFolder, {}};

    // An installed program, or a complete folder that is read-only: the
    // user's own folder, with the shipped parts from where they are.
    const InstalledParts parts =
        bComplete ? InstalledParts{executableFolder, executableFolder / "plugin"}
                  : FindInstalledParts(executableFolder);
    const fs::path user = UserProgramFolder();
    std::error_code failure;
    if (!user.empty()) fs::create_directories(user, failure);
    if (user.empty() || failure) {
        const std::string why = user.empty() ? "neither XDG_CONFIG_HOME nor HOME is set"
                                             : user.string() + ": " + failure.message();
        // Without a folder of the user's, the shipped one still runs.
        const fs::path fallback = bComplete ? executableFolder : parts.share;
        return {fallback, "no program folder of the user's could be made (" + why +
                              "); settings and logs will not be kept"};
    }
    if (!CanWriteIn(user, reason)) return {user, ReadOnlyWarning(user, reason)};
    std::string error;
    if (!LinkShippedParts(parts, user, error)) {
        return {user, "the shipped files could not all be linked into " + user.string() + " (" +
                          error + ")"};
    }
    return {user, {}};
}
