#include "shell/HeadlessEngine.h"

#include "core/InstanceRequests.h"
#include "core/TextCodec.h"
#include "core/WebPairing.h"
#include "platform/linux/DryRunPowerService.h"
#include "platform/linux/LogindPowerService.h"
#include "shell/BluetoothLink.h"
#include "shell/LinkLoop.h"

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
      m_restarter(restartArguments),
      m_desktop(connectDisplay),
      m_pluginLibraries(std::filesystem::absolute(programFolder) / kPluginCrashFile),
      m_webLink(programFolder, programFolder / "web"),
      m_dlg(TelvantaPlatform{m_ports, m_clock, m_ui, m_shutdown, m_restarter, m_settings,
                             m_desktop.Input(), m_desktop.WindowFocus(), m_desktop.Desktop(),
                             m_desktop.Icons(), m_plugins, m_desktop.Display()},
            programFolder) {
    m_plugins.Attach(m_dlg);
    // "Run with system" starts the program as it was started here.
    const auto has = [&](const char* option) {
        return std::find(restartArguments.begin(), restartArguments.end(), option) != restartArguments.end();
    };
    m_autostart.SetStartSwitches(has("--headless"), has("--folder"));
    m_dlg.AttachWebLink(m_webLink);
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
    // Before the ports are opened, so the search takes in a phone that
    // connects over Bluetooth.
    if (const std::string bluetooth = m_ports.Start(); !bluetooth.empty()) {
        std::fprintf(stderr, "telvanta: %s\n", bluetooth.c_str());
    }
    m_dlg.RunHeadless(m_ui);
    if (!m_dlg.Initialise(commandLine)) {
        // Its one message, with the path looked for, is on standard error already.
        close(signalFd);
        return 1;
    }
    SayWhichLanguageFileIsMissing();
    ShowWebPairing();
    RunUntilSignal(signalFd);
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

void CHeadlessEngine::ShowWebPairing() {
    if (!m_webLink.IsRunning()) return;
    std::fputs(WebPairingText(m_webLink, true).c_str(), stderr);
}

void CHeadlessEngine::SayWhatIsMissing() const {
    if (m_dlg.LanguageFailure().empty()) return;
    std::fprintf(stderr, "telvanta: %s\n", Utf16ToUtf8(m_dlg.LanguageFailure()).c_str());
}

void CHeadlessEngine::RunUntilSignal(int signalFd) {
    CLinkLoop loop(m_dlg, m_instance, signalFd);
    // The X socket and the time-zone watch are read when the loop finds
    // them readable, not at every pass.
    m_desktop.FollowDescriptorsByReadiness();
    loop.AddWakeSource([this](std::vector<int>& fds) { m_desktop.CollectWaitDescriptors(fds); },
                       [this](int fd) { m_desktop.DescriptorReadable(fd); });
    m_clock.FollowZoneWatchByReadiness();
    loop.AddWakeSource(
        [this](std::vector<int>& fds) {
            if (m_clock.ZoneWatchDescriptor() >= 0) fds.push_back(m_clock.ZoneWatchDescriptor());
        },
        [this](int) { m_clock.ZoneWatchReadable(); });
    // A web phone that arrives or goes; its bytes wake the loop through its port.
    loop.AddWakeSource([this](std::vector<int>& fds) {
        if (m_webLink.WakeDescriptor() >= 0) fds.push_back(m_webLink.WakeDescriptor());
    });
    loop.AddQueuedWorkSource([this] { return m_desktop.TakeQueuedEvents(); });
    AttachBluetooth(loop, m_ports, m_dlg);
    std::vector<pollfd> fds;
    while (!m_dlg.HasExited() && m_ui.TimerIntervalMs() > 0) {
        loop.Collect(fds);
        const int timeoutMs = loop.TimeoutMs();
        timespec timeout{timeoutMs / 1000, static_cast<long>(timeoutMs % 1000) * 1'000'000};
        const int ready = ppoll(fds.data(), fds.size(), timeoutMs < 0 ? nullptr : &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "telvanta: waiting for the port failed: %s\n", std::strerror(errno));
            return;
        }
        if (ready < 0) continue;
        if (!loop.Process(fds)) return;
    }
}
