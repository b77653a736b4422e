#pragma once
// The plain way to serve the phone, for LinkLoopBench to measure us beside,
// and a window that notes its key presses. Kept apart from the program's
// headers: Xlib's macros would clash with them.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// A process that sleeps in read() on `device` and answers each frame ended
// by the phone's flush frame with the acknowledgement block, after pressing
// and releasing F1 with XTest when the frame was a key, or after a block
// that echoes the command of a system request.
pid_t StartBlockingReference(const std::string& device);
// The same started as a program of its own: `program` (the benchmark
// itself) run with "--blocking-reference DEVICE", so that its start costs
// an exec and the loading of its libraries as the program's start does.
pid_t ExecBlockingReference(const std::string& program, const std::string& device);
// What the reference process does; the benchmark's main calls it for
// "--blocking-reference DEVICE".
[[noreturn]] void RunBlockingReference(const std::string& device);

// A window that has the input focus and notes when each KeyPress comes.
class KeyWindow {
public:
    KeyWindow();
    ~KeyWindow();
    KeyWindow(const KeyWindow&) = delete;
    KeyWindow& operator=(const KeyWindow&) = delete;

    bool IsOpen() const;
    // Drops the events that came so far.
    void Drain();
    // When the next KeyPress came, or nothing within `limit`.
    std::optional<std::chrono::steady_clock::time_point> WaitForKeyPress(std::chrono::milliseconds limit);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
