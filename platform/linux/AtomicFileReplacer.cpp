/*
 * Delegates to the shared file helpers, keeping a failed replace's path and errno text for
 * LastError.
 */
#include "platform/linux/AtomicFileReplacer.h"

#include <cerrno>
#include <cstring>

#include "base/ProgramFiles.h"

bool AtomicFileReplacer::ReplaceFile(const std::filesystem::path& target,
                                     std::span<const uint8_t> bytes) {
    // Cleared first, so success leaves no earlier failure's message.
    m_lastError.clear();
    if (ReplaceFileWhole(target, bytes)) return true;
    m_lastError = target.string() + ": " + std::strerror(errno);
    return false;
}

void AtomicFileReplacer::RemoveLeftovers(const std::filesystem::path& target) {
    RemoveReplaceLeftovers(target);
}
