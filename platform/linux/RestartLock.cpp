#include "platform/linux/RestartLock.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <unistd.h>

#include "platform/linux/RuntimeFiles.h"

namespace {

// Close-on-exec: the successor must not inherit the lock it waits for.
// O_NONBLOCK: whatever stands at the name, the open never waits. A lock
// file of another user's is not used (it could be held for ever); that is
// said in one line, and the restart goes ahead unordered.
int OpenLockFile(const std::filesystem::path& lockFile) {
    int fd;
    do {
        fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    std::string error;
    if (fd >= 0 && !IsOwnFile(fd, lockFile, error)) {
        std::fprintf(stderr, "telvanta: %s\n", error.c_str());
        close(fd);
        return -1;
    }
    return fd;
}

int Flock(int fd, int operation) {
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The lock files this process holds. An flock taken through a second
// descriptor conflicts with our own first one, so without this a second
// restart from the same process would wait for itself forever; the process
// owns the lock already, and the second restart is refused at once instead.
std::mutex g_heldMutex;
std::set<std::filesystem::path> g_held;

}  // namespace

CRestartLock::CRestartLock(std::filesystem::path lockFile) : m_lockFile(std::move(lockFile)) {}

CRestartLock::~CRestartLock() { Release(); }

bool CRestartLock::Take() {
    if (m_fd >= 0) return true;
    {
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        if (g_held.count(m_lockFile) != 0) return false;
    }
    const int fd = OpenLockFile(m_lockFile);
    if (fd < 0) return true;
    if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_fd = fd;
        const std::lock_guard<std::mutex> guard(g_heldMutex);
        g_held.insert(m_lockFile);
        return true;
    }
    // Another restart is under way: wait for it to finish, then give up ours.
    Flock(fd, LOCK_EX);
    Flock(fd, LOCK_UN);
    close(fd);
    return false;
}

void CRestartLock::Release() {
    if (m_fd < 0) return;
    // The file goes with the lock: a waiting successor holds it open and is
    // let go all the same, and nothing is left in the runtime folder.
    unlink(m_lockFile.c_str());
    Flock(m_fd, LOCK_UN);
    close(m_fd);
    m_fd = -1;
    const std::lock_guard<std::mutex> guard(g_heldMutex);
    g_held.erase(m_lockFile);
}

void WaitForRestartMutex(const std::filesystem::path& lockFile) {
    const int fd = OpenLockFile(lockFile);
    if (fd < 0) return;
    Flock(fd, LOCK_EX);
    Flock(fd, LOCK_UN);
    close(fd);
}
