#pragma once
// The restart lock: an flock on one file in the runtime folder. The old
// instance takes it before it starts its successor and lets it go as the
// last step of its exit; the successor waits for it before doing anything,
// so it never meets the old instance's port or socket. The kernel drops an
// flock when its holder dies, so a crashed instance never leaves it taken.

#include <filesystem>

class CRestartLock {
public:
    explicit CRestartLock(std::filesystem::path lockFile);
    ~CRestartLock();
    CRestartLock(const CRestartLock&) = delete;
    CRestartLock& operator=(const CRestartLock&) = delete;

    // Takes the lock for this process. When another restart holds it:
    // waits until that one has let it go and answers false, without
    // holding it; when this process holds it already (through another
    // object), answers false at once. A lock file that cannot be made answers true: the
    // restart goes ahead unordered rather than not at all.
    bool Take();
    // Lets a waiting successor go on; nothing when not held.
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    std::filesystem::path m_lockFile;
    int m_fd = -1;
};

// A new instance started for a restart: waits, with no time limit, until
// the instance that started it has let the lock go or has ended.
void WaitForRestartMutex(const std::filesystem::path& lockFile);
