#pragma once
// Writing a file whole: a reader, or the next start after a crash or a full
// disk, finds either the old content or the new one, never a mixture.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

class IFileReplacer {
public:
    virtual ~IFileReplacer() = default;

    // Puts `bytes` in place of `target`'s content. False when that was not
    // possible; `target` is then exactly as it was.
    virtual bool ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) = 0;
    // Why the last ReplaceFile failed, in the system's words; empty when unknown.
    virtual std::string LastError() const { return {}; }

    // Removes what a replacement of `target` cut short by a crash left
    // beside it. Called at start-up, when no replacement can be under way.
    virtual void RemoveLeftovers(const std::filesystem::path& target) { (void)target; }
};
