#pragma once
// The program's own files as the logic opens them: the settings file, the
// language files and the logs. Any of them may have been replaced by
// something that is not a file (a FIFO would hold an ordinary open for
// ever) or, for the logs, by a link pointing out of the program folder, so
// these never block and say what they found.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

enum class FileReadResult {
    Read,        // `bytes` holds the file (at most the bytes asked for)
    Missing,     // no such file
    NotRegular,  // a FIFO, a device, a folder, a socket: not read
    Failed,      // it exists but could not be opened or read
};

// Reads at most `maxBytes` of a regular file into `bytes`: only what the
// file holds is read and allocated. Never waits on the open or the read.
FileReadResult ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes,
                               std::vector<uint8_t>& bytes);

// Whether `path` names something that is there but is no regular file
// (found without opening it).
bool IsPresentButNotRegular(const std::filesystem::path& path);

// Stores `bytes` as a new file named `base`, or `base.1`, `base.2`, ... when
// that name is taken: an existing file is never replaced. A file among
// those that already holds exactly `bytes` is taken instead of writing the
// same copy again. The name used, or an empty path when nothing could be
// stored; `bWritten` says whether a new copy was made.
std::filesystem::path KeepNumberedCopy(const std::filesystem::path& base, std::span<const uint8_t> bytes,
                                       bool& bWritten);

// Puts `bytes` in place of `target`'s content whole, so a reader or the
// next start after a crash finds the old file or the new one, never a torn
// one. The bytes go to a temporary file of this process's own beside the
// target (made anew, never through a link, never a FIFO), are flushed to the
// disk, and the temporary file is renamed over the target. What an earlier
// replacement of `target` cut short by a crash left beside it is removed
// first. False when it cannot be done, with errno saying why; `target` is
// then exactly as it was.
bool ReplaceFileWhole(const std::filesystem::path& target, std::span<const uint8_t> bytes);

// Removes what replacements of `target` cut short by a crash or a kill left
// beside it: temporary files of processes that no longer run, and the
// fixed-name "<target>.new" of older versions. Never anything of another
// user, nor what a link points to.
void RemoveReplaceLeftovers(const std::filesystem::path& target);

// Whether `name` (a file name, no folder) is a temporary file of a
// replacement of a file named `targetName`, made by this or an older version.
bool IsReplaceTemporaryName(const std::string& name, const std::string& targetName);

// A log file grown to this size is renamed to "<name>.1" (replacing an
// older one) and started afresh.
inline constexpr std::uint64_t kLogFileLimit = 16ull * 1024 * 1024;

// Opens a log file for appending, created when missing. A symbolic link in
// its place is not followed and anything but a regular file is not written
// to; each such refusal is said once per run and file on standard error.
// A file at the size limit is renamed first. Null when refused or failed.
std::FILE* OpenLogFile(const std::filesystem::path& path);

// Whether a log file that is kept open has reached the size limit, so its
// owner should close it and open it again.
bool IsLogFileFull(std::FILE* file);
