#include "platform/linux/AtomicFileReplacer.h"

#include "base/ProgramFiles.h"

bool AtomicFileReplacer::ReplaceFile(const std::filesystem::path& target,
                                     std::span<const uint8_t> bytes) {
    return ReplaceFileWhole(target, bytes);
}

void AtomicFileReplacer::RemoveLeftovers(const std::filesystem::path& target) {
    RemoveReplaceLeftovers(target);
}
