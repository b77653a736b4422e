#pragma once
// Replaces a file through a temporary file beside it: written, flushed to
// the disk, then renamed over the target, so a crash, a power cut or a full
// disk leaves the old file or the new one and never a torn one.

#include "platform/IFileReplacer.h"

class AtomicFileReplacer : public IFileReplacer {
public:
    // The temporary file's name: the target's with this after it. A fixed
    // name, so an interrupted save leaves one stray file, not one per try.
    static constexpr char kTemporarySuffix[] = ".new";

    bool ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) override;
    // The temporary file of a save killed between writing and renaming.
    void RemoveLeftovers(const std::filesystem::path& target) override;
};
