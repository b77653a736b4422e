#include "platform/linux/PluginCallGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the signal handler reads: fixed buffers, filled before the call is
// marked open, so the handler needs no allocation and no lock.
char g_library[4096];
char g_call[64];
char g_crashFile[4096];
std::atomic<bool> g_bOpen{false};
std::array<struct sigaction, 32> g_previous{};

// What the watchdog thread reads, under Watchdog().mutex. Made once and
// never destroyed: the thread waits on it until the process is gone, and
// destroying a condition variable a thread waits on is undefined.
struct WatchdogState {
    std::mutex mutex;
    std::condition_variable callOpened;
    uint64_t sequence = 0;
    SteadyClock::time_point started;
};
WatchdogState& Watchdog() {
    static WatchdogState* const s_state = new WatchdogState;
    return *s_state;
}
std::once_flag g_installed;

void CopyInto(char* buffer, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

// write(2) alone: safe in a signal handler, and it takes no lock that a
// hanging plug-in might hold.
void WriteText(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(fd, text, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

void OnFatalSignal(int signal, siginfo_t*, void*) {
    const int savedErrno = errno;
    if (g_bOpen.load()) {
        const char* parts[] = {"telvanta: the plug-in ", g_library, " crashed (", SignalName(signal), ") in ",
                               g_call, "; it is left out at the next start\n"};
        for (const char* part : parts) WriteText(STDERR_FILENO, part);
        if (g_crashFile[0] != '\0') {
            const int fd = open(g_crashFile, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const char* line[] = {g_library, "\t", g_call, "\t", SignalName(signal), "\n"};
                for (const char* part : line) WriteText(fd, part);
                fsync(fd);
                close(fd);
            }
        }
        g_bOpen.store(false);
    }
    // On with whatever handled the signal before (the default: the program
    // dies of it): raised again, it comes once this handler returns.
    sigaction(signal, &g_previous[static_cast<std::size_t>(signal)], nullptr);
    raise(signal);
    errno = savedErrno;
}

sigset_t ExitSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// Ends the program on the exit signal waiting in `signalFd`, as that signal
// ends a program that does not handle it.
[[noreturn]] void EndOnExitSignal(int signalFd, const std::string& library, const std::string& call) {
    signalfd_siginfo info{};
    int signal = SIGTERM;
    if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) signal = static_cast<int>(info.ssi_signo);
    const std::string line = "telvanta: ending on " + std::string(SignalName(signal)) + " while the plug-in " +
                             library + " does not return from " + call + "; nothing is saved\n";
    WriteText(STDERR_FILENO, line.c_str());
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

// Watches every open call: says once when one runs long, and ends the
// program when an exit signal waits while a call holds the loop.
void Watch() {
    const sigset_t exitSignals = ExitSignals();
    // The signals stay for the program's loop; this thread only looks.
    pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
    const int signalFd = signalfd(-1, &exitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    WatchdogState& state = Watchdog();
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        state.callOpened.wait(lock, [] { return g_bOpen.load(); });
        const uint64_t sequence = state.sequence;
        const SteadyClock::time_point started = state.started;
        const std::string library = g_library;
        const std::string call = g_call;
        bool bTold = false;
        // When an exit signal was first seen waiting; the epoch: none waits.
        SteadyClock::time_point signalSeen{};
        while (g_bOpen.load() && state.sequence == sequence) {
            lock.unlock();
            pollfd watched{signalFd, POLLIN, 0};
            const bool bSignal = signalFd >= 0 && poll(&watched, 1, 100) > 0 && (watched.revents & POLLIN) != 0;
            // A waiting signal keeps the descriptor readable: look again after a pause, not at once.
            if (bSignal || signalFd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            lock.lock();
            if (!g_bOpen.load() || state.sequence != sequence) break;
            const auto now = SteadyClock::now();
            if (!bTold && now - started >= std::chrono::seconds(kPluginCallReportSeconds)) {
                const std::string line = "telvanta: the plug-in " + library + " has not returned from " + call +
                                         " for " + std::to_string(kPluginCallReportSeconds) +
                                         " s; the program waits for it\n";
                WriteText(STDERR_FILENO, line.c_str());
                bTold = true;
            }
            if (!bSignal) {
                signalSeen = {};
            } else if (signalSeen == SteadyClock::time_point{}) {
                signalSeen = now;
            } else if (now - signalSeen >= std::chrono::milliseconds(kPluginExitGraceMs)) {
                EndOnExitSignal(signalFd, library, call);
            }
        }
    }
}

void Install() {
    // Room to run the handler when the crash is a plug-in's stack overflow,
    // unless the thread has a signal stack already (a sanitizer's).
    static std::array<char, 64 * 1024> s_stack;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t ours{};
        ours.ss_sp = s_stack.data();
        ours.ss_size = s_stack.size();
        sigaltstack(&ours, nullptr);
    }
    for (const int signal : kFatalSignals) {
        struct sigaction action {};
        action.sa_sigaction = OnFatalSignal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &g_previous[static_cast<std::size_t>(signal)]);
    }
    std::thread(Watch).detach();
}

}  // namespace

CPluginCallScope::CPluginCallScope(const std::filesystem::path& library, const char* call,
                                   const std::filesystem::path& crashFile) {
    std::call_once(g_installed, Install);
    WatchdogState& state = Watchdog();
    const std::lock_guard<std::mutex> guard(state.mutex);
    CopyInto(g_library, sizeof g_library, library.string());
    CopyInto(g_call, sizeof g_call, call);
    CopyInto(g_crashFile, sizeof g_crashFile, crashFile.string());
    ++state.sequence;
    state.started = SteadyClock::now();
    g_bOpen.store(true);
    state.callOpened.notify_all();
}

CPluginCallScope::~CPluginCallScope() {
    const std::lock_guard<std::mutex> guard(Watchdog().mutex);
    g_bOpen.store(false);
}

std::vector<PluginCrash> ReadPluginCrashes(const std::filesystem::path& crashFile) {
    std::vector<PluginCrash> crashes;
    if (crashFile.empty()) return crashes;
    std::error_code error;
    if (!std::filesystem::is_regular_file(crashFile, error)) return crashes;
    std::ifstream in(crashFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t first = line.find('\t');
        if (first == std::string::npos || first == 0) continue;
        const std::size_t second = line.find('\t', first + 1);
        PluginCrash crash;
        crash.library = line.substr(0, first);
        crash.call = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) crash.signal = line.substr(second + 1);
        crashes.push_back(std::move(crash));
    }
    return crashes;
}

void ForgetPluginCrashes(const std::filesystem::path& crashFile) {
    if (crashFile.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(crashFile, ignored);
}
