#pragma once
// Replaces a file through a temporary file beside it: written, flushed to
// the disk, then renamed over the target, so a crash, a power cut or a full
// disk leaves the old file or the new one and never a torn one. The one way
// the program replaces a file (ReplaceFileWhole), behind the interface the
// settings code is given.

#include "platform/IFileReplacer.h"

class AtomicFileReplacer : public IFileReplacer {
public:
    bool ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) override;
    std::string LastError() const override { return m_lastError; }
    // The temporary files of saves killed between writing and renaming.
    void RemoveLeftovers(const std::filesystem::path& target) override;

private:
    std::string m_lastError;
};
