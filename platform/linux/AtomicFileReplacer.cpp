#include "platform/linux/AtomicFileReplacer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool CloseChecked(int fd) {
    // After a failed close the descriptor is gone all the same; do not retry.
    return close(fd) == 0;
}

// The rename itself lives in the folder; flushing the folder makes it last.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool AtomicFileReplacer::ReplaceFile(const std::filesystem::path& target,
                                     std::span<const uint8_t> bytes) {
    std::filesystem::path temporary = target;
    temporary += kTemporarySuffix;
    // Whatever stands at the temporary name is left from an earlier try or
    // was put there: it goes, and the file is made anew, so the open never
    // waits on a FIFO nor writes through a link.
    unlink(temporary.c_str());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool bWritten = WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!CloseChecked(fd) || !bWritten || std::rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(target.parent_path());
    return true;
}

void AtomicFileReplacer::RemoveLeftovers(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary += kTemporarySuffix;
    // Whatever stands there is ours to remove, a link included (never what
    // it points to).
    unlink(temporary.c_str());
}
