#pragma once
// The program object: it owns the link to the phone (ports, received-frame
// queue, link and countdown state), the language table and the option
// models. It has no windows of its own; the shell and the headless engine
// drive it from a loop that sleeps until something is due (RunDue), and
// tests hand it ticks or the time that passed themselves.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/AppEntry.h"
#include "commands/InputExecutor.h"
#include "core/CommandLine.h"
#include "core/Frames.h"
#include "core/ISettingsStore.h"
#include "core/Log.h"
#include "core/PacketQueue.h"
#include "core/SerialPort.h"
#include "core/TextCodec.h"
#include "platform/IClock.h"
#include "platform/IDesktop.h"
#include "platform/IDisplayControl.h"
#include "platform/IIconSource.h"
#include "platform/IInputInjector.h"
#include "platform/IProgramRestarter.h"
#include "platform/ISerialPorts.h"
#include "platform/IShutdownExecutor.h"
#include "platform/IUserInterface.h"
#include "platform/IWebLink.h"
#include "platform/IWindowFocus.h"
#include "plugins/IPluginManager.h"
#include "settings/KeyTable.h"
#include "settings/KeysOptionsModel.h"
#include "settings/OptionModels.h"

// What the program object needs from outside, handed in at construction.
struct TelvantaPlatform {
    ISerialPorts& serialPorts;
    IClock& clock;
    IUserInterface& ui;
    IShutdownExecutor& shutdown;
    IProgramRestarter& restarter;
    ISettingsStore& settings;
    IInputInjector& input;
    IWindowFocus& windowFocus;
    IDesktop& desktop;
    IIconSource& icons;
    IPluginManager& plugins;
    IDisplayControl& display;
};

inline constexpr int kCandidatePortCount = 256;
inline constexpr int kLanguageStringCount = 184;
inline constexpr uint32_t kWatchdogLimitTicks = 150;
inline constexpr int kTickIntervalMs = 100;

// Tray states.
inline constexpr int kTrayStopped = 1;
inline constexpr int kTrayReady = 2;
inline constexpr int kTrayPhoneActive = 3;

class CTelvantaDlg : private IPacketHandler {
public:
    CTelvantaDlg(const TelvantaPlatform& platform, std::filesystem::path programFolder);
    ~CTelvantaDlg() override;
    CTelvantaDlg(const CTelvantaDlg&) = delete;
    CTelvantaDlg& operator=(const CTelvantaDlg&) = delete;

    // Start-up: language, defaults, settings, command line, ports, autostart of
    // the link, first tick time. False when the program cannot run (no
    // language file); the caller then ends.
    bool Initialise(const CommandLine& commandLine);
    // Orderly exit: disconnect notice, port closed, queue and candidates freed.
    void ExitApplication(bool bReleasePlugins);
    // True once ExitApplication ran; the driver of the tick stops then.
    bool HasExited() const { return m_bExited; }

    // The program without windows, which has no Start button and nobody to
    // press it: the link starts at once and what happens is told through
    // `report`. (Both programs try a port that cannot be opened or that goes
    // away again every two seconds.) Set before Initialise.
    void RunHeadless(ILinkReport& report);
    static constexpr int kPortRetryTicks = 20;

    // The web phone: a paired page takes the link from whichever phone has
    // it, and gives it back to the ports when it goes. Attached before
    // Initialise, which starts its server when the stored choice or
    // RequestWebLink asks for it.
    void AttachWebLink(IWebLink& web) { m_pWebLink = &web; }
    IWebLink* WebLink() const { return m_pWebLink; }
    // --web and --web-plain: the server runs this time whatever is stored.
    void RequestWebLink(bool bPlain) {
        m_bWebRequested = true;
        m_bWebPlain = bPlain;
    }
    // Starts or stops the server and says so; a web phone that has the
    // link loses it on stop.
    bool StartWebLink(std::string& error);
    void StopWebLink();
    bool IsWebPhoneConnected() const { return m_webPort && m_pCurrentPort == m_webPort.get(); }
    const std::string& WebPhoneName() const { return m_webPhoneName; }

    // The 100 ms tick: one read of the port, then one tick's periodic work.
    // Tests call it by hand; it is one pass of RunPass.
    void OnTimer();
    // `ticks` ticks' worth of periodic work at once (the watchdog, the
    // notice, the countdown, the button feedback, the port retries and the
    // pending starts count them), after at most one read of the port when
    // `bRead`; `elapsedMs` is the time that really passed since the last
    // pass, against which the wall clock is checked for a jump. The order
    // of the work is the tick's.
    void RunPass(uint32_t ticks, bool bRead, int64_t elapsedMs);
    // Time that passed without the port being read, for tests and drivers
    // that keep their own time: whole ticks of it run as one pass, the
    // rest waits for the next call.
    void TimePassed(int64_t ms);

    // Driving the link in real time, from a loop that sleeps until
    // something is due. `nowMs` is a steady clock in milliseconds; its first
    // use starts the count of ticks.
    // Runs a pass when a read or a tick is due, or when `bWoken` (a
    // descriptor woke the loop: the X server, a started program ending, the
    // clock being set).
    void RunDue(int64_t nowMs, bool bWoken);
    // When RunDue next has work without any descriptor waking the loop,
    // or -1 when nothing is due until then.
    int64_t NextDueMs(int64_t nowMs);
    // The descriptors whose bytes the link waits for: the current port, or
    // every candidate while the phone is searched for.
    void CollectWaitDescriptors(std::vector<int>& fds) const;
    // A port may have come or gone outside the program's own view (a phone
    // connected over Bluetooth): a lost port is let go and the ports are
    // tried again now, not at the next retry.
    void RetryPortsNow();
    void StartLink(bool bNoFeedback);
    void StopLink(bool bNoFeedback);
    void UpdateLinkUi();

    // What the link is doing: the one source of the tray's tip, the main
    // window's status line, `ctl status` and the headless state lines.
    enum class LinkState { Stopped, Searching, WaitingForPort, WaitingForPhone, Connected };
    LinkState CurrentLinkState() const;
    // The same in words: "Stopped", "Searching for the phone", "Waiting for
    // the port COM7 (/dev/rfcomm0)", "Waiting for the phone on COM7
    // (/dev/rfcomm0)", "Connected on COM7 (/dev/rfcomm0)".
    std::string LinkStatusText() const;
    // Hands the words to the user interface when they have changed.
    void PublishLinkStatus();

    void CheckClockJump();
    void CheckScreenSaver();
    void ShowWarning(const std::u16string& text);

    // Port objects.
    void CreatePortObjects();
    void PreparePorts();
    void SetDefaultPortSettings();

    // Replies.
    void SendAcknowledge();
    void SendSystemFrame(uint8_t command, uint8_t param, uint8_t param2);
    void SendDisconnect();

    // Answers to the phone's system requests; `request` is the frame copy of
    // the request (byte 6 its uiParam, byte 7 its uiParam2).
    void SendAppList();
    void SendConnectReply();
    void SendAliveReply();
    void SendKeyDescriptions(const FrameBlock& request);
    void SendNumberHandleApp(const FrameBlock& request);
    void SendNumberHandlePlugin(const FrameBlock& request);
    void OpenProgram(const FrameBlock& request);
    void SendWindowTitle(const FrameBlock& request);
    void SetCountdown(const FrameBlock& request);
    // Also the shutdown bar's "Shutdown abort".
    void ClearCountdown();
    void SendCountdown();
    void SendCountdownState();
    void SendMouseSettings();

    // Icons for the phone's menus; `frame` is the request's frame copy.
    void SendIconSmallForApp(const FrameBlock& frame);
    void SendSystemIconLarge(const FrameBlock& frame);
    void SendAppIconLarge(const FrameBlock& frame);
    void SendPlugIconLarge(const FrameBlock& frame);

    // Language table.
    void SetProgramFolder();
    bool LoadLanguage();
    // Why the last LoadLanguage found no table at all, with the full path
    // it looked for; empty when it found one.
    const std::u16string& LanguageFailure() const { return m_languageFailure; }
    // Language string N, or an empty text when no table is loaded.
    const std::u16string& LanguageString(int number) const;

    // False when the settings file could not be written; SettingsWriteError says why.
    bool WriteSettings();
    std::string SettingsWriteError() const { return m_platform.settings.LastWriteError(); }
    void ReadSettings();
    // The settings file over the defaults of a new installation, as the
    // start-up reads it; also for editing the settings without running.
    void ReadSettingsOverDefaults();

    // Language change. Rewrites the key names that are language strings
    // into the texts of "Language/<fileName>"; nothing when that file cannot
    // be read or has another number of strings.
    void TranslateKeyNames(const std::u16string& fileName);
    // Notes which key names are key-name language strings, and after the
    // table has been reloaded writes the new texts into them.
    void RememberKeyNameIndices();
    void RestoreKeyNameIndices();
    // The language table into the texts of every dialog and the main window.
    void ApplyLanguageTexts();

    // Command frames.
    void ExecuteCommandForSystem(uint8_t command, uint8_t param, uint8_t param2);
    // `packet` is the 14-byte command frame.
    void ExecuteCommandForApp(const uint8_t* packet);

    // Applications.
    bool FindAppById(int id, int& index) const;
    // True when the application of the 14-byte `packet`'s uiProg runs and
    // shows a window; `index` is its list index, or -1 when no entry has
    // that program number. One that does not run is started (false).
    bool ActivateApp(const uint8_t* packet, int& index);
    // Looks for the visible top-level windows of processes named
    // `executableName` (ignoring case). With `index` 0 or more they are
    // stored into that application entry, or with `bPlugin` into that
    // plug-in record.
    void FindAppWindows(const std::u16string& executableName, bool& bFound, int index,
                        bool bPlugin);
    // The same for a program known by several names (the configured one and
    // the one its links lead to); a process matches when its executable's or
    // its first argument's base name is one of them.
    void FindAppWindows(const std::vector<std::u16string>& executableNames, bool& bFound,
                        int index, bool bPlugin);
    // `request` is a system frame: byte 6 the application's id, byte 7 the
    // window number from 1. Always acknowledged.
    void SetCurrentHandle(const uint8_t* request);
    // Drops the entry's icons and reads them afresh from its executable.
    void RefreshAppIcons(CAppEntry& entry);

    // The receive path, for the tick and for tests.
    CPacketQueue& PacketQueue() { return m_packetQueue; }
    const std::filesystem::path& ProgramFolder() const { return m_programFolder; }
    const TelvantaPlatform& Platform() const { return m_platform; }

    // Link state.
    CSerialPort* m_pCurrentPort = nullptr;
    std::vector<std::unique_ptr<CSerialPort>> m_candidatePorts;
    bool m_bAutoSearch = false;
    int m_nPortNumber = 1;
    bool m_bSearching = false;
    bool m_bStarted = false;
    bool m_bPhoneActive = false;
    uint32_t m_nWatchdogTicks = 0;
    bool m_bCountdownActive = false;
    uint32_t m_nCountdownTicks = 0;
    bool m_bCountdownLastSeconds = false;
    bool m_bHideOnFirstTick = false;
    bool m_bRestartRequested = false;
    bool m_bSkinned = false;
    int m_nButtonFeedbackTicks = 0;
    LocalTime m_lastTickTime;
    int m_nNoticeTicks = 0;

    // Options and tables.
    GeneralOptions m_generalOptions;
    PortOptions m_portOptions;
    std::vector<uint8_t> m_knownPorts;
    std::vector<std::u16string> m_languageStrings;
    std::u16string m_languageFile = u"default.lng";
    // The system's key tables, first and second: runtime form and text form.
    KeyTable m_systemKeys{}, m_systemKeys2{};
    KeyTextTable m_systemKeyTexts{}, m_systemKeyTexts2{};
    // The Keys options dialog's working state.
    KeysOptionsModel m_keysOptions;

    CTextCodec m_textCodec;
    std::unique_ptr<CPacketLog> m_pPacketLog;

    // The controlled applications, in the order the phone and the dialogs show them.
    std::vector<std::unique_ptr<CAppEntry>> m_apps;
    // Runs key entries and typed text; reads m_generalOptions at each use.
    CInputExecutor m_inputExecutor;

    // Per text table, per entry and name field: the key-name language
    // string the name is, or 0. Only filled during a language change.
    using KeyNameRecord = std::array<std::array<int, 3>, kKeyCount>;
    std::vector<KeyNameRecord> m_keyNameRecords;
    // The same for the Keys options' working tables and rows.
    std::vector<KeyNameRecord> m_keysOptionsNameRecords;

private:
    void AnalyseSystemPacket(const FrameBlock& frame) override;
    void AnalyseCommandPacket(const FrameBlock& frame) override;
    void AnalyseTextPacket(const FrameBlock& frame) override;
    void ExecuteSystemRequest(const FrameBlock& request);
    void SetMouseSettings(uint8_t mouseRate, uint8_t fluidMove);
    void TypeTextForTarget(const uint8_t* textPacket, std::size_t size);
    // The 14-byte packet the window search takes, for requests that name a program.
    static std::array<uint8_t, kCommandPacketSize> MakeActivationPacket(uint8_t prog,
                                                                       uint8_t command,
                                                                       uint8_t param);
    // The controlled application a window request names, after the window
    // search has run for it; none when it is not one of ours.
    const CAppEntry* ActivateRequestedApp(const FrameBlock& request);

    // True while the entry's last start may still bring up its window, so
    // that a new one would open a second copy.
    bool IsStartPending(CAppEntry& entry);

    // Ticks from the last pass until the periodic work has something to
    // do, or kNothingDue.
    static constexpr uint32_t kNothingDue = UINT32_MAX;
    uint32_t TicksUntilDue() const;
    // The ports RunDue gathers bytes from.
    template <typename Visit>
    void ForEachWatchedPort(Visit visit) const;

    void PollPorts();
    void PollCandidates();
    void PollWebLink();
    void HandOverToWebPhone(std::unique_ptr<ISerialDevice> device, const std::string& name);
    void GiveLinkBackToPorts();
    void RetryLostPort(uint32_t ticks);
    void RetryCandidates(uint32_t ticks);
    void ReportPhoneState();
    // Whether a port that cannot be opened or went away is tried again:
    // always, by the desktop program as by the headless one.
    bool RetriesLostPort() const { return true; }
    void ReportCountdown();
    void Report(const std::string& line);
    std::string DescribePort(const CSerialPort& port) const;
    void RunNotice(uint32_t ticks);
    void CheckClockJump(int64_t elapsedMs);
    void RunWatchdog(uint32_t ticks);
    void RunCountdown(uint32_t ticks);
    void RunCountdownTick();
    void RunRestartOrFeedback(uint32_t ticks);
    std::u16string BuildRestartSwitches() const;
    std::unique_ptr<CSerialPort> MakePort();

    TelvantaPlatform m_platform;
    std::filesystem::path m_programFolder;
    CPacketQueue m_packetQueue;
    // The current port when it is not one of the candidates (fixed-port mode).
    std::unique_ptr<CSerialPort> m_ownedCurrentPort;
    bool m_bExited = false;
    // The status words last handed to the user interface.
    std::string m_shownStatus;
    std::u16string m_languageFailure;
    bool m_bStatusLive = false;

    // Headless only (see RunHeadless).
    ILinkReport* m_pLinkReport = nullptr;
    // A stalled port (the phone stopped reading) has been said.
    bool m_bStallReported = false;
    // Initialise runs; a port warning waits in m_startWarning until the end.
    bool m_bStarting = false;
    std::u16string m_startWarning;
    int m_nRetryTicks = 0;
    bool m_bReportedPhoneActive = false;
    bool m_bCountdownReported = false;
    uint32_t m_nReportedCountdownSecond = 0;

    // The web phone.
    IWebLink* m_pWebLink = nullptr;
    bool m_bWebRequested = false;
    bool m_bWebPlain = false;
    std::unique_ptr<CSerialPort> m_webPort;
    // What the link was on when the web phone took it, to go back to.
    CSerialPort* m_pPortBeforeWeb = nullptr;
    bool m_bSearchingBeforeWeb = false;
    bool m_bPortOpenBeforeWeb = false;
    std::string m_webPhoneName;

    // Ticks run so far; the clock of pending application starts.
    uint64_t m_nTickCount = 0;
    // TimePassed's time short of a whole tick.
    int64_t m_nPartTickMs = 0;
    // Real time (RunDue): where the count of ticks began, the ticks passed
    // since, and the time of the last pass.
    bool m_bRealTimeStarted = false;
    int64_t m_nOriginMs = 0;
    uint64_t m_nRealTicks = 0;
    int64_t m_nLastPassMs = 0;
};
