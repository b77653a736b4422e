#include "platform/linux/ProgramFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/ProgramFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLargestHelpPage = 64u * 1024 * 1024;
// What older versions left behind when they tried whether the folder can be
// written and were killed before removing the probe.
const std::string kOldWriteProbePrefix = ".telvanta-write-test-";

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
        // Through the one way files are replaced: a FIFO or a link at the
        // copy's name is never waited on or written through.
        std::vector<uint8_t> page;
        if (ReadRegularFile(entry.path(), kLargestHelpPage, page) != FileReadResult::Read ||
            !ReplaceFileWhole(target, page)) {
            error = target.string() + ": " + std::strerror(errno);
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
    // Asked of the kernel rather than tried with a file: permissions, a
    // read-only mount and the rights of root all say their part, and a
    // command that only reads leaves the folder exactly as it was.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

void RemoveProgramFolderLeftovers(const fs::path& folder) {
    std::error_code failure;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, failure)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, kOldWriteProbePrefix.size(), kOldWriteProbePrefix) != 0) continue;
        const std::string pid = name.substr(kOldWriteProbePrefix.size());
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A probe is empty and ours; one of a process still running is left.
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
            continue;
        }
        if (kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
        unlink(entry.path().c_str());
    }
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
    bAll = LinkEntries(parts.share / "web", folder / "web", error) && bAll;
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
