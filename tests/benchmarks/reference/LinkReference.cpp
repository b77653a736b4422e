// The plain way to serve the phone and the key-noting window (see the header).
#include "benchmarks/reference/LinkReference.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Runs only in a child process and leaves through _exit, so exit handlers and stdio buffers copied
// from the parent by fork are not run or flushed a second time.
[[noreturn]] void RunReference(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) _exit(2);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    // With VMIN 1 and VTIME 0, read() sleeps until at least one byte is there, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
    Display* display = XOpenDisplay(nullptr);
    // Without a display the keycode stays 0 and key frames are acknowledged but press nothing.
    const KeyCode f1 = display != nullptr ? XKeysymToKeycode(display, XK_F1) : 0;
    unsigned char ack[1024];
    std::memset(ack, 0xFF, sizeof ack);
    std::memcpy(ack, "TVK01\x25\xFF\xFFTVK02", 13);
    ack[13] = 0;
    std::vector<unsigned char> held;
    unsigned char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) _exit(0);
        // One read may bring only part of a frame, so bytes gather here until the flush frame is
        // the last thing held.
        held.insert(held.end(), buffer, buffer + n);
        // A flush frame at the end: everything before it is one request.
        while (held.size() >= 13 && std::memcmp(held.data() + held.size() - 5, "TVK02", 5) == 0 &&
               held[held.size() - 8] == 34) {
            // The flush frame takes the last 13 bytes, so a command frame's end marker starts 18
            // from the end: with 14 + 13 = 27 bytes held, at index 9.
            const bool key = held.size() >= 27 && std::memcmp(held.data() + held.size() - 18, "TVK04", 5) == 0;
            if (key && display != nullptr) {
                XTestFakeKeyEvent(display, f1, True, 0);
                XTestFakeKeyEvent(display, f1, False, 0);
                XFlush(display);
            }
            // A system request gets its answer before the acknowledgement,
            // as the program sends it: the same bytes written on both sides.
            if (!key && held.size() >= 26) {
                unsigned char answer[1024];
                std::memcpy(answer, ack, sizeof answer);
                // Steps back over the flush frame and the 8 bytes from command to end marker: with
                // 26 bytes held, 26 - 13 - 8 = 5, the command byte of the system frame.
                answer[5] = held[held.size() - 13 - 8];
                if (write(fd, answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) _exit(3);
            }
            held.clear();
            if (write(fd, ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) _exit(3);
        }
    }
}

}  // namespace

// The parent gets the child's pid, or -1 if fork failed; the child never returns from here.
pid_t StartBlockingReference(const std::string& device) {
    const pid_t pid = fork();
    if (pid == 0) RunReference(device);
    return pid;
}

pid_t ExecBlockingReference(const std::string& program, const std::string& device) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), program.c_str(), "--blocking-reference", device.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl failed.
        _exit(127);
    }
    return pid;
}

void RunBlockingReference(const std::string& device) { RunReference(device); }

struct KeyWindow::Impl {
    Display* display = nullptr;
    Window window = 0;
};

KeyWindow::KeyWindow() : m_impl(std::make_unique<Impl>()) {
    Display* display = XOpenDisplay(nullptr);
    m_impl->display = display;
    if (display == nullptr) return;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, 0, 0);
    m_impl->window = window;
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    // The window must be mapped before it takes the focus: X answers XSetInputFocus on an
    // unviewable window with a BadMatch error.
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify) break;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
}

KeyWindow::~KeyWindow() {
    if (m_impl->display != nullptr) XCloseDisplay(m_impl->display);
}

bool KeyWindow::IsOpen() const { return m_impl->display != nullptr; }

// Needs an open display, as does WaitForKeyPress; check IsOpen first.
void KeyWindow::Drain() {
    while (XPending(m_impl->display) > 0) {
        XEvent event;
        XNextEvent(m_impl->display, &event);
    }
}

std::optional<SteadyClock::time_point> KeyWindow::WaitForKeyPress(std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
        // Xlib may already have read events into its own queue, where poll() on the socket would
        // not see them, so the queue is emptied before each sleep.
        while (XPending(m_impl->display) > 0) {
            XEvent event;
            XNextEvent(m_impl->display, &event);
            if (event.type == KeyPress) return SteadyClock::now();
        }
        // Rounds down to whole milliseconds, so 0.6 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd watched{ConnectionNumber(m_impl->display), POLLIN, 0};
        poll(&watched, 1, static_cast<int>(left.count()));
    }
}
