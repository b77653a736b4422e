#include "shell/HeadlessEngine.h"

#include "core/InstanceRequests.h"
#include "core/TextCodec.h"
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

// SIGINT, SIGTERM and SIGHUP (the terminal or the SSH session going away)
// are blocked and read from a descriptor, so the exit runs in the ordinary
// flow of the loop and never inside a signal handler.
int OpenSignalFd() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
    return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

enum class Wake { Tick, Signal, Request };

// Waits until `deadline`, a signal on `signalFd` or a caller on the instance
// socket `requestFd` (-1 for none).
Wake WaitForEvent(int signalFd, int requestFd, SteadyClock::time_point deadline) {
    for (;;) {
        const auto left = deadline - SteadyClock::now();
        const auto ns = std::max<int64_t>(
            0, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                               static_cast<long>(ns % 1'000'000'000)};
        pollfd watched[2] = {{signalFd, POLLIN, 0}, {requestFd, POLLIN, 0}};
        const int ready = ppoll(watched, requestFd >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready > 0) return (watched[0].revents & POLLIN) != 0 ? Wake::Signal : Wake::Request;
        if (ready == 0) return Wake::Tick;
        if (errno != EINTR) return Wake::Tick;
    }
}

// Without --dry-run the actions are real, through logind on the system bus.
std::unique_ptr<IPowerService> MakePowerService(bool dryRun) {
    if (dryRun) return std::make_unique<DryRunPowerService>();
    return std::make_unique<LogindPowerService>();
}

}  // namespace

CHeadlessEngine::CHeadlessEngine(std::filesystem::path programFolder,
                                 std::vector<std::string> restartArguments, bool dryRun,
                                 CInstanceServer* instance, bool connectDisplay)
    : m_programFolder(programFolder),
      m_instance(instance),
      m_serialPorts(programFolder),
      m_powerService(MakePowerService(dryRun)),
      m_shutdown(*m_powerService),
      m_restarter(std::move(restartArguments)),
      m_desktop(connectDisplay),
      m_dlg(TelvantaPlatform{m_serialPorts, m_clock, m_ui, m_shutdown, m_restarter, m_settings,
                             m_desktop.Input(), m_desktop.WindowFocus(), m_desktop.Desktop(),
                             m_desktop.Icons(), m_plugins, m_desktop.Display()},
            programFolder) {
    m_plugins.Attach(m_dlg);
}

int CHeadlessEngine::Run(const CommandLine& commandLine) {
    // Blocked before start-up, so a signal that comes while the ports are
    // being opened waits and still ends the program in order.
    const int signalFd = OpenSignalFd();
    if (signalFd < 0) {
        std::fprintf(stderr, "telvanta: cannot watch for SIGINT, SIGTERM and SIGHUP: %s\n",
                     std::strerror(errno));
        return 1;
    }
    // A write waiting on a stalled device gives way to the signal.
    m_serialPorts.SetWakeDescriptor(signalFd);
    m_dlg.RunHeadless(m_ui);
    if (!m_dlg.Initialise(commandLine)) {
        close(signalFd);
        SayWhatIsMissing();
        return 1;
    }
    SayWhichLanguageFileIsMissing();
    TickUntilSignal(signalFd);
    close(signalFd);
    if (!m_dlg.HasExited()) m_dlg.ExitApplication(true);
    return 0;
}

bool CHeadlessEngine::LoadSettingsOnly() {
    if (!m_dlg.LoadLanguage()) {
        SayWhatIsMissing();
        return false;
    }
    m_dlg.ReadSettingsOverDefaults();
    // The file also stores the port the program is set to and whether it
    // searches; without the start-up's port set-up it would store the
    // empty values instead. A search is only noted, no port is opened.
    if (m_dlg.m_bAutoSearch) {
        m_dlg.SetDefaultPortSettings();
        m_dlg.m_bSearching = true;
    }
    return true;
}

void CHeadlessEngine::SayWhichLanguageFileIsMissing() const {
    // The settings name a language file that is not there: the program
    // goes on in the default language and says so by name; here it is
    // said where the file was looked for. A name that is not a plain file
    // name is not looked for at all.
    const std::string name = Utf16ToUtf8(m_dlg.m_languageFile);
    if (name.empty() || name.find('/') != std::string::npos) return;
    const std::filesystem::path language = m_programFolder / "Language" / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(language, error)) {
        std::fprintf(stderr, "telvanta: the language file %s is missing\n", language.c_str());
    }
}

void CHeadlessEngine::SayWhatIsMissing() const {
    // The program's own message names the file alone; on a console the
    // place it was looked for is what helps.
    const std::filesystem::path language = m_programFolder / "Language" / "default.lng";
    std::error_code error;
    if (!std::filesystem::is_regular_file(language, error)) {
        std::fprintf(stderr, "telvanta: the language file %s is missing\n", language.c_str());
    }
}

void CHeadlessEngine::TickUntilSignal(int signalFd) {
    const auto tick = std::chrono::milliseconds(m_ui.TimerIntervalMs());
    auto next = SteadyClock::now() + tick;
    const int requestFd = m_instance != nullptr ? m_instance->Fd() : -1;
    while (!m_dlg.HasExited() && m_ui.TimerIntervalMs() > 0) {
        const Wake wake = WaitForEvent(signalFd, requestFd, next);
        if (wake == Wake::Signal) return;
        if (wake == Wake::Request) {
            m_instance->Serve([this](const std::vector<std::string>& request) {
                const InstanceAnswer answer = HandleInstanceRequest(m_dlg, request);
                return InstanceReply{answer.status, answer.text};
            });
            continue;
        }
        m_dlg.OnTimer();
        next += tick;
        // After a stall (a suspended machine, a slow port) carry on from now
        // rather than running the missed ticks back to back.
        const auto now = SteadyClock::now();
        if (next < now) next = now + tick;
    }
}
