#pragma once
// The program object: it owns the link to the phone (ports, received-frame
// queue, link and countdown state), the language table and the option
// models. It has no windows of its own; the shell or the headless engine
// calls OnTimer every 100 ms and tests call it themselves.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/Frames.h"
#include "core/ISettingsStore.h"
#include "core/Log.h"
#include "core/PacketQueue.h"
#include "core/SerialPort.h"
#include "core/TextCodec.h"
#include "platform/IClock.h"
#include "platform/IProgramRestarter.h"
#include "platform/ISerialPorts.h"
#include "platform/IShutdownExecutor.h"
#include "platform/IUserInterface.h"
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
};

inline constexpr int kCandidatePortCount = 256;
inline constexpr int kLanguageStringCount = 184;
inline constexpr uint32_t kWatchdogLimitTicks = 150;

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

    // The 100 ms tick.
    void OnTimer();
    void StartLink(bool bNoFeedback);
    void StopLink(bool bNoFeedback);
    void UpdateLinkUi();
    void CheckClockJump();
    void ShowWarning(const std::u16string& text);

    // Port objects.
    void CreatePortObjects();
    void PreparePorts();
    void SetDefaultPortSettings();

    // Replies.
    void SendAcknowledge();
    void SendSystemFrame(uint8_t command, uint8_t param, uint8_t param2);
    void SendDisconnect();

    // Language table.
    void SetProgramFolder();
    bool LoadLanguage();
    // Language string N, or an empty text when no table is loaded.
    const std::u16string& LanguageString(int number) const;

    void WriteSettings();
    void ReadSettings();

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

private:
    void AnalyseSystemPacket(const FrameBlock& frame) override;
    void AnalyseCommandPacket(const FrameBlock& frame) override;
    void AnalyseTextPacket(const FrameBlock& frame) override;

    void PollPorts();
    void PollCandidates();
    void RunNotice();
    void RunWatchdog();
    void RunCountdown();
    void RunRestartOrFeedback();
    std::u16string BuildRestartSwitches() const;
    std::unique_ptr<CSerialPort> MakePort();

    TelvantaPlatform m_platform;
    std::filesystem::path m_programFolder;
    CPacketQueue m_packetQueue;
    // The current port when it is not one of the candidates (fixed-port mode).
    std::unique_ptr<CSerialPort> m_ownedCurrentPort;
    bool m_bExited = false;
};
