#pragma once
// Runs a piece of the program that must not wait on a FIFO standing in a
// file's place. If it does wait, the test fails instead of hanging: the FIFO
// is opened from the other end, which lets the waiting open or read end.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

namespace settings_test {

inline bool MakeFifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0644) == 0; }

// True when `work` finished within a generous bound without anyone at the
// FIFO's other end.
inline bool FinishesWithoutWaiting(const std::function<void()>& work, const std::filesystem::path& fifo) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    // A reader waits for a writer and a writer for a reader; play both. A
    // writer let through then writes to no one, which must fail the write,
    // not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    for (const int mode : {O_WRONLY, O_RDONLY}) {
        const int fd = open(fifo.c_str(), mode | O_NONBLOCK);
        if (fd >= 0) close(fd);
    }
    done.wait();
    return false;
}

}  // namespace settings_test
