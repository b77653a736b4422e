#include "core/TelvantaDlg.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/TextCodec.h"
#include "settings/DefaultKeyTables.h"

namespace {

// Language strings of the link.
constexpr int kStringWarningCaption = 117;
constexpr int kStringOpenFailed = 118;
constexpr int kStringCloseFailed = 119;
constexpr int kStringSearchNotice = 182;
constexpr int kStringSearchNoticeCaption = 183;

// The notice about the port search comes on the sixth tick, when the main
// window has had time to show.
constexpr int kNoticeDelayTicks = 5;
// With "Hide message" chosen, the countdown reappears for its last ten seconds.
constexpr uint32_t kCountdownLastSecondsTicks = 100;
// A tick comes every 100 ms, so more than this between two ticks means the
// machine slept or the clock was put forward.
constexpr int64_t kClockJumpSeconds = 5;
constexpr int kButtonFeedbackTicks = 2;
constexpr int kTicksPerSecond = 10;

std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string CountdownText(uint32_t ticks) {
    const uint32_t seconds = ticks / kTicksPerSecond;
    char text[64];
    std::snprintf(text, sizeof text, "System shutdown: %02u:%02u:%02u", seconds / 3600,
                  (seconds % 3600) / 60, seconds % 60);
    return Widen(text);
}

}  // namespace

CTelvantaDlg::CTelvantaDlg(const TelvantaPlatform& platform, std::filesystem::path programFolder)
    : m_inputExecutor(platform.input, platform.windowFocus, m_generalOptions, m_textCodec),
      m_platform(platform), m_programFolder(std::move(programFolder)), m_packetQueue(*this) {
    // Start-up takes the time again just before the first tick; this only
    // keeps a tick run without start-up from seeing a jump from 1970.
    m_lastTickTime = m_platform.clock.Now();
}

CTelvantaDlg::~CTelvantaDlg() = default;

// ---------------------------------------------------------------------------
// Start-up and exit

bool CTelvantaDlg::Initialise(const CommandLine& commandLine) {
    m_pCurrentPort = nullptr;
    m_bSearching = false;
    m_bStarted = false;
    m_bPhoneActive = false;
    m_packetQueue.EndRun();
    m_bRestartRequested = false;
    m_inputExecutor.StopCursorFluid();

    // Loading the language also makes the program folder the current
    // folder, which every later relative file name relies on.
    if (!LoadLanguage()) {
        std::u16string text = u"Error load language file. Application can't be run.";
        if (!m_languageFailure.empty()) text += u"\n" + m_languageFailure;
        m_platform.ui.ShowMessageBox(text, u"Error lang", MessageIcon::Warning, MessageButtons::Ok);
        ExitApplication(false);
        return false;
    }
    // The dialogs get their texts before anything can show them; plug-ins
    // load before the settings so that the settings can refer to them.
    ApplyLanguageTexts();
    m_platform.plugins.LoadPlugins();

    ReadSettingsOverDefaults();

    m_bHideOnFirstTick = false;
    g_bLogging = false;
    if (commandLine.HasSwitch("/tray")) m_bHideOnFirstTick = true;
    if (commandLine.HasSwitch("/log")) {
        g_bLogging = true;
        m_pPacketLog = std::make_unique<CPacketLog>();
    }
    const bool bStartSwitch = commandLine.HasSwitch("/start");

    m_nWatchdogTicks = 0;
    m_nNoticeTicks = 0;
    m_bCountdownActive = false;
    m_nCountdownTicks = 0;
    m_bCountdownLastSeconds = false;

    // The port objects follow the settings: they decide between the search
    // and one fixed port.
    CreatePortObjects();
    if (m_bSkinned) m_platform.ui.ResetSkinImages();
    // In fixed-port mode creating the port already numbers it; the search
    // opens its candidates only now.
    if (m_bAutoSearch) PreparePorts();

    // Headless there is no Start button: the link starts as with "/start".
    m_bStarting = true;
    if (m_generalOptions.startWithRun || bStartSwitch || m_pLinkReport != nullptr) {
        m_platform.ui.SetTrayState(kTrayReady);
        StartLink(false);
    } else {
        m_platform.ui.SetTrayState(kTrayStopped);
    }

    if (m_pWebLink != nullptr && (m_bWebRequested || m_pWebLink->IsEnabled())) {
        std::string error;
        if (!StartWebLink(error) && m_pLinkReport == nullptr) {
            ShowWarning(u"The web phone could not start: " + Utf8ToUtf16(error));
        }
    }

    // The words come once start-up has decided what the link does, not for
    // each step on the way there.
    m_bStatusLive = true;
    PublishLinkStatus();

    // Last, so the first tick measures from now and finds everything built.
    m_lastTickTime = m_platform.clock.Now();
    m_platform.ui.StartTimer(kTickIntervalMs);
    // A port that could not be opened at start-up is said only now that the
    // link runs: while the user reads the box, the phone that appears is
    // taken up and callers are answered.
    m_bStarting = false;
    if (!m_startWarning.empty()) ShowWarning(std::exchange(m_startWarning, std::u16string()));
    return true;
}

void CTelvantaDlg::ReadSettingsOverDefaults() {
    // Defaults that a settings file, when there is one, overrides.
    m_nPortNumber = 1;
    FillDefaultKeyTables(m_keysOptions,
                         {m_systemKeyTexts, m_systemKeyTexts2, m_systemKeys, m_systemKeys2},
                         true, false, true, m_languageStrings);
    m_generalOptions.showShutdownMessage = true;
    m_generalOptions.fluidMouseMove = true;
    m_generalOptions.mouseRate = 6;
    ReadSettings();
}

void CTelvantaDlg::ExitApplication(bool bReleasePlugins) {
    // Several ways lead here (an Exit command, the restart, a signal); the
    // program ends once. Marking it first also stops the tick, so ticks
    // nested in a warning box below cannot start a second restart.
    if (m_bExited) return;
    m_bExited = true;

    // A page whose port closes below is told the program ends, so that it
    // comes back with it.
    if (m_pWebLink != nullptr) m_pWebLink->BeginExit();
    // The notice needs the port, so it goes before the port closes.
    if (m_bPhoneActive) SendDisconnect();
    StopLink(false);
    // A successor must find the web phone's port free.
    if (m_pWebLink != nullptr) m_pWebLink->Stop();
    m_platform.ui.KillTimer();
    // Without a language table nothing was loaded, so there is nothing to release.
    if (bReleasePlugins) m_platform.plugins.ReleasePlugins();
    m_platform.ui.RemoveTrayIcon();

    m_pCurrentPort = nullptr;
    m_ownedCurrentPort.reset();
    m_webPort.reset();
    m_pPacketLog.reset();
    m_packetQueue.Clear();
    m_candidatePorts.clear();
    // A new instance waiting for us may go on only now: the port is closed
    // and nothing of ours is left that it could trip over.
    m_platform.restarter.ReleaseRestartMutex();
}

// ---------------------------------------------------------------------------
// The tick

void CTelvantaDlg::OnTimer() { RunPass(1, true, kTickIntervalMs); }

void CTelvantaDlg::RunPass(uint32_t ticks, bool bRead, int64_t elapsedMs) {
    if (m_bExited) return;
    m_nTickCount += ticks;
    m_platform.desktop.ReapEndedPrograms();

    if (m_bHideOnFirstTick) {
        m_bHideOnFirstTick = false;
        m_platform.ui.HideMainWindow();
    }
    PollWebLink();
    if (bRead) PollPorts();
    // With windows or without, the phone is searched for, lost and found
    // again the same way: a port that cannot be opened or went away, and
    // the numbers of the search without a device, are tried every 2 s.
    RetryLostPort(ticks);
    RunNotice(ticks);
    CheckClockJump(elapsedMs);
    CheckScreenSaver();
    RunWatchdog(ticks);
    RunCountdown(ticks);
    if (m_pLinkReport != nullptr) {
        ReportPhoneState();
        ReportCountdown();
    }
    RunRestartOrFeedback(ticks);
    PublishLinkStatus();
}

void CTelvantaDlg::TimePassed(int64_t ms) {
    if (ms <= 0) return;
    m_nPartTickMs += ms;
    const auto ticks = static_cast<uint32_t>(
        std::min<int64_t>(m_nPartTickMs / kTickIntervalMs, std::numeric_limits<uint32_t>::max()));
    m_nPartTickMs %= kTickIntervalMs;
    RunPass(ticks, false, ms);
}

// ---------------------------------------------------------------------------
// Real time

template <typename Visit>
void CTelvantaDlg::ForEachWatchedPort(Visit visit) const {
    if (m_bSearching) {
        for (const auto& candidate : m_candidatePorts) {
            if (candidate->IsOpened()) visit(*candidate);
        }
        return;
    }
    if (m_pCurrentPort != nullptr && m_pCurrentPort->IsOpened()) visit(*m_pCurrentPort);
}

void CTelvantaDlg::CollectWaitDescriptors(std::vector<int>& fds) const {
    ForEachWatchedPort([&](CSerialPort& port) {
        const int fd = port.WaitDescriptor();
        if (fd >= 0) fds.push_back(fd);
    });
}

uint32_t CTelvantaDlg::TicksUntilDue() const {
    uint32_t due = kNothingDue;
    const auto consider = [&](int64_t ticks) {
        due = std::min<uint32_t>(due, static_cast<uint32_t>(std::clamp<int64_t>(ticks, 0, kNothingDue)));
    };
    if (m_bRestartRequested) consider(0);
    if (m_bHideOnFirstTick) consider(1);
    if (m_nNoticeTicks >= 0 && m_bAutoSearch && m_bSearching && m_bStarted) {
        consider(kNoticeDelayTicks + 1 - m_nNoticeTicks);
    }
    // Only a phone that is active has anything to lose to the watchdog;
    // once it has run out, the later ticks only repeat the same tray state.
    if (m_bPhoneActive && m_nWatchdogTicks <= kWatchdogLimitTicks) {
        consider(int64_t{kWatchdogLimitTicks} + 1 - m_nWatchdogTicks);
    }
    // The countdown is shown and counted in tenths of a second.
    if (m_bCountdownActive) consider(1);
    if (m_bSkinned && m_nButtonFeedbackTicks > 0) consider(m_nButtonFeedbackTicks);
    {
        const bool bRetrying =
            m_bSearching || (m_pCurrentPort != nullptr && m_bStarted &&
                             !(m_pCurrentPort->IsOpened() && m_pCurrentPort->HasDevice()));
        if (bRetrying) consider(kPortRetryTicks - m_nRetryTicks);
    }
    return due;
}

void CTelvantaDlg::RunDue(int64_t nowMs, bool bWoken) {
    if (m_bExited) return;
    if (!m_bRealTimeStarted) {
        m_bRealTimeStarted = true;
        m_nOriginMs = nowMs;
        m_nLastPassMs = nowMs;
    }
    bool bReadDue = false;
    bool bLost = false;
    ForEachWatchedPort([&](CSerialPort& port) {
        const bool bWasLost = port.IsLost();
        if (port.Gather(nowMs)) bReadDue = true;
        if (!bWasLost && port.IsLost()) bLost = true;
    });
    const int64_t sinceOrigin = std::max<int64_t>(0, nowMs - m_nOriginMs);
    const auto tickNow = static_cast<uint64_t>(sinceOrigin / kTickIntervalMs);
    const uint64_t ticks = tickNow > m_nRealTicks ? tickNow - m_nRealTicks : 0;
    if (!bReadDue && !bWoken && !bLost && ticks == 0 && TicksUntilDue() != 0) return;
    m_nRealTicks += ticks;
    const int64_t elapsedMs = std::max<int64_t>(0, nowMs - m_nLastPassMs);
    m_nLastPassMs = nowMs;
    RunPass(static_cast<uint32_t>(std::min<uint64_t>(ticks, kNothingDue - 1)), bReadDue, elapsedMs);
}

int64_t CTelvantaDlg::NextDueMs(int64_t nowMs) {
    if (m_bExited) return -1;
    if (!m_bRealTimeStarted) {
        m_bRealTimeStarted = true;
        m_nOriginMs = nowMs;
        m_nLastPassMs = nowMs;
    }
    int64_t due = -1;
    const auto consider = [&](int64_t at) {
        if (due < 0 || at < due) due = at;
    };
    ForEachWatchedPort([&](CSerialPort& port) {
        const int64_t at = port.ReadDueAtMs();
        if (at >= 0) consider(at);
    });
    const uint32_t ticks = TicksUntilDue();
    if (ticks == 0) {
        consider(nowMs);
    } else if (ticks != kNothingDue) {
        consider(m_nOriginMs + static_cast<int64_t>(m_nRealTicks + ticks) * kTickIntervalMs);
    }
    return due;
}

// ---------------------------------------------------------------------------
// The headless link

void CTelvantaDlg::RunHeadless(ILinkReport& report) { m_pLinkReport = &report; }

void CTelvantaDlg::Report(const std::string& line) {
    if (m_pLinkReport != nullptr) m_pLinkReport->ReportLinkState(line);
}

std::string CTelvantaDlg::DescribePort(const CSerialPort& port) const {
    const std::string path = port.DevicePath();
    return path.empty() ? port.GetName() : port.GetName() + " (" + path + ")";
}

void CTelvantaDlg::RetryCandidates(uint32_t ticks) {
    // A candidate whose device went away is let go, so that it can be
    // opened afresh when it is back.
    for (auto it = m_candidatePorts.begin(); it != m_candidatePorts.end();) {
        if ((*it)->IsLost()) {
            (*it)->Close();
            it = m_candidatePorts.erase(it);
        } else {
            ++it;
        }
    }
    m_nRetryTicks = static_cast<int>(std::min<int64_t>(int64_t{m_nRetryTicks} + ticks, kPortRetryTicks));
    if (m_nRetryTicks < kPortRetryTicks) return;
    m_nRetryTicks = 0;
    // The numbers without a candidate are tried again, quietly: a phone
    // plugged in or bound later is found without a restart. The array stays
    // in COM order, so the higher number still wins a tie.
    std::vector<bool> present(kCandidatePortCount + 1, false);
    for (const auto& candidate : m_candidatePorts) {
        const int number = candidate->GetPortNumber();
        if (number >= 1 && number <= kCandidatePortCount) present[static_cast<std::size_t>(number)] = true;
    }
    const int dialogNumber = PortNumberFromText(m_portOptions.portNumberText);
    auto place = m_candidatePorts.begin();
    // One port object serves every attempt until one opens: most numbers
    // have no device, and the search runs for as long as no phone speaks.
    std::unique_ptr<CSerialPort> candidate;
    for (int number = 1; number <= kCandidatePortCount; ++number) {
        while (place != m_candidatePorts.end() && (*place)->GetPortNumber() < number) ++place;
        if (present[static_cast<std::size_t>(number)]) continue;
        if (!candidate) {
            candidate = MakePort();
            candidate->Configure(dialogNumber, m_portOptions.baudIndex, m_portOptions.byteSizeIndex,
                                 m_portOptions.parityIndex, m_portOptions.stopBitsIndex,
                                 m_portOptions.handshaking);
        }
        candidate->SetPortNumber(number);
        if (!candidate->Open()) {
            // A device half opened is let go before the next number.
            candidate->Close();
            continue;
        }
        candidate->SetOpened(true);
        m_portOptions.comList.push_back(number);
        place = std::next(m_candidatePorts.insert(place, std::move(candidate)));
    }
}

void CTelvantaDlg::RetryPortsNow() {
    if (m_bExited) return;
    // The first round lets a lost port go; the second, with the retry due,
    // opens what is there now.
    RetryLostPort(0);
    m_nRetryTicks = kPortRetryTicks;
    RetryLostPort(0);
}

void CTelvantaDlg::RetryLostPort(uint32_t ticks) {
    if (m_bSearching) {
        RetryCandidates(ticks);
        return;
    }
    CSerialPort* port = m_pCurrentPort;
    // A web phone that goes is dealt with by the web link; it is not reopened.
    if (port == nullptr || !m_bStarted || IsWebPhoneConnected()) return;
    if (port->IsOpened() && port->HasDevice()) {
        if (!port->IsLost()) {
            m_bStallReported = false;
            return;
        }
        if (!port->HasVanished()) {
            // A phone that stopped reading is still there: closing its
            // device would hang up a Bluetooth link and throw away what it
            // sends meanwhile. The port stays open and listened to, and the
            // phone is answered again as soon as it speaks; said once.
            if (m_bStallReported) return;
            m_bStallReported = true;
            Report("lost " + DescribePort(*port) + ": " + port->GetLastError() +
                   "; the port stays open and the phone is answered when it speaks again");
            m_bPhoneActive = false;
            m_bReportedPhoneActive = false;
            m_platform.ui.SetTrayState(kTrayReady);
            return;
        }
        // The device went away. The port stays
        // marked open, as the user left it, and its device is let go until
        // it can be opened again; one line says so, not one per attempt.
        Report("lost " + DescribePort(*port) + ": " + port->GetLastError() + "; trying again every 2 s");
        port->Close();
        m_nRetryTicks = 0;
        // Nothing reaches the phone now: it counts as connected again only
        // when it speaks on the port that is back.
        m_bPhoneActive = false;
        m_bReportedPhoneActive = false;
        m_platform.ui.SetTrayState(kTrayReady);
        return;
    }
    m_nRetryTicks = static_cast<int>(std::min<int64_t>(int64_t{m_nRetryTicks} + ticks, kPortRetryTicks));
    if (m_nRetryTicks < kPortRetryTicks) return;
    m_nRetryTicks = 0;
    const bool bWasOpened = port->IsOpened();
    // Not marked open while it is tried, so Open does not ask to reopen.
    port->SetOpened(false);
    if (!port->Open()) {
        port->SetOpened(bWasOpened);
        // A device half opened is let go, so the next attempt starts afresh.
        port->Close();
        return;
    }
    port->SetOpened(true);
    // The status line says it is back ("Waiting for the phone on ...").
    if (!bWasOpened) UpdateLinkUi();
    PublishLinkStatus();
}

void CTelvantaDlg::ReportPhoneState() {
    if (m_bPhoneActive == m_bReportedPhoneActive) return;
    m_bReportedPhoneActive = m_bPhoneActive;
    // A connection is told by the status line itself ("Connected on ..."),
    // and a stop by "Stopped"; only why the phone went is added here.
    if (m_bPhoneActive || !m_bStarted) {
        return;
    } else if (m_nWatchdogTicks > kWatchdogLimitTicks) {
        Report("phone silent for 15 s");
    } else {
        Report("phone disconnected");
    }
}

void CTelvantaDlg::ReportCountdown() {
    // Said when it starts, at each whole minute and every second of the
    // last ten: enough to follow it in a log without a line ten times a second.
    if (!m_bCountdownActive) {
        if (m_bCountdownReported) Report("shutdown countdown cancelled");
        m_bCountdownReported = false;
        return;
    }
    // The tick has already counted down; the text shown was one tick earlier.
    const uint32_t shownTicks = m_nCountdownTicks == 0 ? 0 : m_nCountdownTicks + 1;
    const uint32_t seconds = shownTicks / kTicksPerSecond;
    if (m_bCountdownReported && seconds == m_nReportedCountdownSecond) return;
    if (m_bCountdownReported && seconds % 60 != 0 && seconds > 10) return;
    m_bCountdownReported = true;
    m_nReportedCountdownSecond = seconds;
    Report(Utf16ToUtf8(CountdownText(shownTicks)));
}

void CTelvantaDlg::PollPorts() {
    if (m_bSearching) {
        PollCandidates();
        return;
    }
    if (m_pCurrentPort == nullptr || !m_pCurrentPort->IsOpened()) return;
    ReceiveBuffer buffer{};
    if (m_pCurrentPort->Read(buffer)) m_packetQueue.ScanReceivedData(buffer);
}

void CTelvantaDlg::PollCandidates() {
    // The last candidate has the highest COM number; it wins a tie.
    for (auto it = m_candidatePorts.rbegin(); it != m_candidatePorts.rend(); ++it) {
        CSerialPort& port = **it;
        if (!port.IsOpened()) continue;
        ReceiveBuffer buffer{};
        if (!port.Read(buffer)) continue;

        // The search is over before the frames run: a box opened by their
        // handling lets further ticks in, and those must talk to this port
        // instead of searching on.
        m_pCurrentPort = &port;
        port.SetCurrent(true);
        m_nPortNumber = port.GetPortNumber();
        m_portOptions.portNumberText = Widen(std::to_string(m_nPortNumber));
        m_bSearching = false;
        Report("phone found on " + DescribePort(port));

        m_packetQueue.ScanReceivedData(buffer);
        // The settings now record the found port, so the next start opens it directly.
        WriteSettings();
        UpdateLinkUi();
        return;
    }
}

void CTelvantaDlg::RunNotice(uint32_t ticks) {
    // The notice says the program is searching, so it waits until the
    // search really runs (Start pressed) and never comes once it is over.
    if (m_nNoticeTicks < 0 || !m_bAutoSearch || !m_bSearching || !m_bStarted) return;
    m_nNoticeTicks = static_cast<int>(std::min<int64_t>(int64_t{m_nNoticeTicks} + ticks, kNoticeDelayTicks + 1));
    if (m_nNoticeTicks <= kNoticeDelayTicks) return;
    // Set before the box opens: the ticks that run while it is open must not show it again.
    m_nNoticeTicks = -1;
    m_platform.ui.ShowMessageBox(LanguageString(kStringSearchNotice),
                                 LanguageString(kStringSearchNoticeCaption),
                                 MessageIcon::Information, MessageButtons::Ok);
}

void CTelvantaDlg::CheckClockJump() { CheckClockJump(kTickIntervalMs); }

void CTelvantaDlg::CheckClockJump(int64_t elapsedMs) {
    const LocalTime now = m_platform.clock.Now();
    const int64_t nowSeconds = m_platform.clock.ToCalendarSeconds(now);
    const int64_t previousSeconds = m_platform.clock.ToCalendarSeconds(m_lastTickTime);
    // Stored before stopping: a warning box from the stop runs ticks of its
    // own, and they must not see the same jump again.
    m_lastTickTime = now;
    // The wall clock may run ahead of the time that passed by up to five
    // seconds; more, and the machine slept or the clock was put forward.
    // Whole seconds of a long sleep of the loop itself are no jump.
    const int64_t passedSeconds = std::max<int64_t>(0, elapsedMs / 1000);
    // After a suspend the phone's end of the link is gone; the user starts again.
    if (nowSeconds - kClockJumpSeconds > previousSeconds + passedSeconds) StopLink(true);
}

void CTelvantaDlg::CheckScreenSaver() {
    // Nobody sits at the desktop while the screen saver runs, so the port is
    // let go, as when the phone starts it; the user starts the link again.
    if (m_platform.display.ScreenSaverStarted()) StopLink(true);
}

void CTelvantaDlg::RunWatchdog(uint32_t ticks) {
    // Held just past the limit, so that a long quiet time cannot wrap it round.
    m_nWatchdogTicks = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{m_nWatchdogTicks} + ticks, uint64_t{kWatchdogLimitTicks} + 1));
    if (m_nWatchdogTicks <= kWatchdogLimitTicks) return;
    // The phone has fallen silent: keep telling the tray until it speaks again.
    m_bPhoneActive = false;
    bool ready = false;
    if (m_bSearching) {
        ready = m_bStarted;
    } else {
        ready = m_pCurrentPort != nullptr && m_pCurrentPort->IsOpened();
    }
    m_platform.ui.SetTrayState(ready ? kTrayReady : kTrayStopped);
}

void CTelvantaDlg::RunCountdown(uint32_t ticks) {
    IUserInterface& ui = m_platform.ui;
    if (!m_bCountdownActive) {
        if (ui.IsMessageShown()) ui.HideMessage();
        return;
    }
    // Ticks the loop slept through count as ticks, but the shutdown that
    // follows the end is asked for once, not once per tick missed.
    const uint32_t steps = std::min<uint32_t>(ticks, std::max<uint32_t>(m_nCountdownTicks, 1));
    for (uint32_t i = 0; i < steps && m_bCountdownActive; ++i) RunCountdownTick();
}

void CTelvantaDlg::RunCountdownTick() {
    IUserInterface& ui = m_platform.ui;

    const bool bShown = m_bCountdownLastSeconds ? m_nCountdownTicks <= kCountdownLastSecondsTicks
                                                : m_generalOptions.showShutdownMessage;
    if (bShown) ui.ShowText(CountdownText(m_nCountdownTicks));
    if (m_nCountdownTicks > 0) --m_nCountdownTicks;
    if (m_nCountdownTicks != 0) return;

    // The countdown stays active: while we still run, every tick asks again.
    ui.HideMessage();
    SendDisconnect();
    m_platform.shutdown.ExitSystem(kExitShutdown | kExitForce);
}

void CTelvantaDlg::RunRestartOrFeedback(uint32_t ticks) {
    if (m_bRestartRequested) {
        if (!m_platform.restarter.ActivateRestartProcess(BuildRestartSwitches())) {
            WriteLog("RA_ActivateRestartProcess failed!", kLogFile);
        }
        ExitApplication(true);
        return;
    }
    // Counting down only from a pressed look keeps the counter from running
    // away below zero while nothing is pressed.
    if (!m_bSkinned || m_nButtonFeedbackTicks <= 0 || ticks == 0) return;
    m_nButtonFeedbackTicks = static_cast<int>(std::max<int64_t>(0, int64_t{m_nButtonFeedbackTicks} - ticks));
    if (m_nButtonFeedbackTicks == 0) m_platform.ui.ResetSkinImages();
}

std::u16string CTelvantaDlg::BuildRestartSwitches() const {
    // The new instance carries on as this one: logging, and the link if it was up.
    std::u16string switches;
    if (g_bLogging) switches += u"/log";
    const bool bLinkUp = m_pCurrentPort != nullptr ? m_pCurrentPort->IsOpened() : m_bStarted;
    if (bLinkUp) switches += u"/start";
    return switches;
}

// ---------------------------------------------------------------------------
// Start and Stop

void CTelvantaDlg::StartLink(bool bNoFeedback) {
    m_nButtonFeedbackTicks = kButtonFeedbackTicks;
    m_bStarted = true;
    m_bStallReported = false;
    if (!bNoFeedback) m_platform.ui.ShowButtonPressed(LinkButton::Start);

    // While searching, the candidates are open and polled already; a web
    // phone's port is open while its page is connected.
    if (m_bSearching || IsWebPhoneConnected()) {
        UpdateLinkUi();
        return;
    }
    if (m_pCurrentPort == nullptr || !m_pCurrentPort->Open()) {
        std::u16string text = LanguageString(kStringOpenFailed);
        // The system's reason tells the user what to do (a busy device, a
        // missing group membership).
        if (m_pCurrentPort != nullptr && !m_pCurrentPort->GetLastError().empty()) {
            text += u'\n';
            text += Utf8ToUtf16(m_pCurrentPort->GetLastError());
        }
        if (m_bStarting) {
            m_startWarning = std::move(text);
        } else {
            ShowWarning(text);
        }
        return;
    }
    m_pCurrentPort->SetOpened(true);
    UpdateLinkUi();
}

void CTelvantaDlg::StopLink(bool bNoFeedback) {
    m_nButtonFeedbackTicks = kButtonFeedbackTicks;
    m_bStarted = false;
    // With the port closed the phone cannot reach us: it is never reported
    // connected over a stopped link.
    m_bPhoneActive = false;
    if (!bNoFeedback) m_platform.ui.ShowButtonPressed(LinkButton::Stop);

    if (m_pCurrentPort != nullptr) {
        const bool bClosed = m_pCurrentPort->Close();
        // Marked closed before a warning opens, so ticks meanwhile leave it alone.
        m_pCurrentPort->SetOpened(false);
        if (!bClosed) ShowWarning(LanguageString(kStringCloseFailed));
    }
    UpdateLinkUi();
}

void CTelvantaDlg::UpdateLinkUi() {
    const bool bStarted = m_pCurrentPort != nullptr ? m_pCurrentPort->IsOpened() : m_bStarted;
    m_platform.ui.ShowLinkStarted(bStarted);
    // A phone that spoke already (the search finds it by its first frame)
    // keeps the tray green.
    m_platform.ui.SetTrayState(!bStarted ? kTrayStopped : m_bPhoneActive ? kTrayPhoneActive : kTrayReady);
    PublishLinkStatus();
}

CTelvantaDlg::LinkState CTelvantaDlg::CurrentLinkState() const {
    if (m_bSearching) return m_bStarted ? LinkState::Searching : LinkState::Stopped;
    const CSerialPort* port = m_pCurrentPort;
    if (port == nullptr) return LinkState::Stopped;
    if (!port->IsOpened()) {
        // Started, but the port would not open: only a link that tries again
        // is waiting for it; otherwise it stays stopped until Start.
        return m_bStarted && RetriesLostPort() ? LinkState::WaitingForPort : LinkState::Stopped;
    }
    // Marked open, its device let go after it went away: tried again.
    if (!port->HasDevice()) return LinkState::WaitingForPort;
    return m_bPhoneActive ? LinkState::Connected : LinkState::WaitingForPhone;
}

std::string CTelvantaDlg::LinkStatusText() const {
    const auto portText = [this] {
        const CSerialPort& port = *m_pCurrentPort;
        std::string path = port.DevicePath();
        // A port waiting for its device names the device it waits for.
        if (path.empty()) path = m_platform.serialPorts.DevicePathFor(port.GetPortNumber());
        return path.empty() ? port.GetName() : port.GetName() + " (" + path + ")";
    };
    const LinkState state = CurrentLinkState();
    // A web phone is named by the name it paired with; it has no port.
    if (IsWebPhoneConnected()) {
        if (state == LinkState::Connected) return "Phone connected (web, " + m_webPhoneName + ")";
        if (state == LinkState::WaitingForPhone) return "Waiting for the web phone " + m_webPhoneName;
    }
    switch (state) {
        case LinkState::Stopped: return "Stopped";
        case LinkState::Searching: return "Searching for the phone";
        case LinkState::WaitingForPort: return "Waiting for the port " + portText();
        case LinkState::WaitingForPhone: return "Waiting for the phone on " + portText();
        case LinkState::Connected: return "Connected on " + portText();
    }
    return "Stopped";
}

void CTelvantaDlg::PublishLinkStatus() {
    if (!m_bStatusLive) return;
    std::string status = LinkStatusText();
    if (status == m_shownStatus) return;
    m_shownStatus = std::move(status);
    m_platform.ui.ShowLinkStatus(Utf8ToUtf16(m_shownStatus));
}

void CTelvantaDlg::ShowWarning(const std::u16string& text) {
    m_platform.ui.ShowMessageBox(text, LanguageString(kStringWarningCaption), MessageIcon::Warning,
                                 MessageButtons::Ok);
}

// ---------------------------------------------------------------------------
// Replies

void CTelvantaDlg::SendSystemFrame(uint8_t command, uint8_t param, uint8_t param2) {
    if (m_pCurrentPort == nullptr) return;
    TransmitBlock block = MakeSystemFrameBlock(command, param, param2);
    m_pCurrentPort->Write(block);
}

void CTelvantaDlg::SendAcknowledge() {
    if (m_pCurrentPort != nullptr) {
        TransmitBlock block = MakeSystemFrameBlock(kAcknowledgeCommand, kNoParam, kNoParam);
        m_pCurrentPort->Write(block);
    }
    // The phone waits for this before its next frame; the run stops here.
    m_packetQueue.EndRun();
}

void CTelvantaDlg::SendDisconnect() {
    if (m_pCurrentPort == nullptr || !m_pCurrentPort->IsOpened()) return;
    SendSystemFrame(kDisconnectCommand, kNoParam, kNoParam);
    SendAcknowledge();
}

// ---------------------------------------------------------------------------
// Settings

bool CTelvantaDlg::WriteSettings() {
    return m_platform.settings.WriteSettings(*this);
}

void CTelvantaDlg::ReadSettings() {
    m_platform.settings.ReadSettings(*this);
}
