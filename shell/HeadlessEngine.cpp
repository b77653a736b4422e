#include "shell/HeadlessEngine.h"

#include "platform/linux/DryRunPowerService.h"
#include "platform/linux/LogindPowerService.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// SIGINT and SIGTERM are blocked and read from a descriptor, so the exit
// runs in the ordinary flow of the loop and never inside a signal handler.
int OpenSignalFd() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

// Waits until `deadline` or until the descriptor becomes readable; true
// when it did.
bool WaitForSignal(int signalFd, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left = deadline - SteadyClock::now();
        const auto ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd watched{signalFd, POLLIN, 0};
        const int ready = ppoll(&watched, 1, &timeout, nullptr);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Without --dry-run the actions are real, through logind on the system bus.
std::unique_ptr<IPowerService> MakePowerService(bool dryRun) {
    if (dryRun) return std::make_unique<DryRunPowerService>();
    return std::make_unique<LogindPowerService>();
}

}  // namespace

CHeadlessEngine::CHeadlessEngine(std::filesystem::path programFolder,
                                 std::vector<std::string> restartArguments, bool dryRun)
    : m_serialPorts(programFolder),
      m_powerService(MakePowerService(dryRun)),
      m_shutdown(*m_powerService),
      m_restarter(std::move(restartArguments)),
      m_dlg(TelvantaPlatform{m_serialPorts, m_clock, m_ui, m_shutdown, m_restarter, m_settings,
                             m_desktop.Input(), m_desktop.WindowFocus(), m_desktop.Desktop(),
                             m_desktop.Icons(), m_plugins, m_desktop.Display()},
            programFolder) {}

int CHeadlessEngine::Run(const CommandLine& commandLine) {
    // Blocked before start-up, so a signal that comes while the ports are
    // being opened waits and still ends the program in order.
    const int signalFd = OpenSignalFd();
    if (signalFd < 0) {
        std::fprintf(stderr, "telvanta: cannot watch for SIGINT and SIGTERM: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // A write waiting on a stalled device gives way to the signal.
    m_serialPorts.SetWakeDescriptor(signalFd);
    m_dlg.RunHeadless(m_ui);
    if (!m_dlg.Initialise(commandLine)) {
        close(signalFd);
        return 1;
    }
    TickUntilSignal(signalFd);
    close(signalFd);
    if (!m_dlg.HasExited()) m_dlg.ExitApplication(true);
    return 0;
}

void CHeadlessEngine::TickUntilSignal(int signalFd) {
    const auto tick = std::chrono::milliseconds(m_ui.TimerIntervalMs());
    auto next = SteadyClock::now() + tick;
    while (!m_dlg.HasExited() && m_ui.TimerIntervalMs() > 0) {
        if (WaitForSignal(signalFd, next)) return;
        m_dlg.OnTimer();
        next += tick;
        // After a stall (a suspended machine, a slow port) carry on from now
        // rather than running the missed ticks back to back.
        const auto now = SteadyClock::now();
        if (next < now) next = now + tick;
    }
}
