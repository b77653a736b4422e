// System and text frames from the phone: its application announcing itself
// and keeping the link alive, its requests for lists, descriptions, titles
// and icons, the power actions, the display, the mouse settings, and free
// text to type.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/TelvantaDlg.h"

namespace {

// The end marker is looked for where a frame copy can hold all five bytes
// with room to spare.
constexpr std::size_t kLastMarkerPos = 250;

// The first byte of a text frame: 1 types into the window in front, any
// other value names the application to bring forward first.
constexpr std::size_t kTextTargetOffset = 5;
constexpr uint8_t kTargetWindowInFront = 1;

constexpr uint8_t kLastAppProg = 200;
constexpr uint8_t kSystemProg = 1;

enum SystemRequest : uint8_t {
    kRequestAppList = 1,
    kRequestPhoneAnnounced = 4,
    kRequestPhoneGone = 5,
    kRequestKeepAlive = 6,
    kRequestKeyDescriptions = 7,
    kRequestWindowCount = 10,
    kRequestChooseWindow = 12,
    kRequestOpenProgram = 13,
    kRequestSmallIcons = 14,
    kRequestLargeIcon = 17,
    kRequestWindowTitle = 21,
    kRequestShutdown = 22,
    kRequestLogOff = 23,
    kRequestHibernate = 24,
    kRequestDisplayOn = 25,
    kRequestDisplayStandby = 26,
    kRequestScreenSaver = 27,
    kRequestRestart = 28,
    kRequestSetCountdown = 29,
    kRequestClearCountdown = 30,
    kRequestRemainingCountdown = 31,
    kRequestMouseReleased = 32,
    kRequestCountdownState = 33,
    kRequestMouseSettings = 40,
    kRequestSetMouseSettings = 42,
};

// The requests the request log records once they have been handled.
constexpr std::array<uint8_t, 11> kLoggedRequests{
    kRequestAppList,     kRequestPhoneAnnounced, kRequestPhoneGone,   kRequestKeepAlive,
    kRequestKeyDescriptions, kRequestWindowCount, kRequestChooseWindow, kRequestOpenProgram,
    kRequestSmallIcons,  kRequestLargeIcon,      kRequestWindowTitle};

bool IsLoggedRequest(uint8_t command) {
    return std::find(kLoggedRequests.begin(), kLoggedRequests.end(), command) !=
           kLoggedRequests.end();
}

}  // namespace

void CTelvantaDlg::AnalyseSystemPacket(const FrameBlock& frame) {
    // A malformed request is not answered: the phone sends it again when it
    // has waited long enough for the acknowledgement.
    const std::array<Marker, 1> systemMarker{Marker::System};
    const auto hit = FindFirstMarker(frame, kLastMarkerPos, systemMarker);
    if (!hit) {
        WriteLog("Error - not found end marker", kLogFile);
        return;
    }
    if (hit->position + kMarkerSize > kSystemPacketSize) {
        WriteLog("Error - received buffer size is too big", kLogFile);
        return;
    }

    const uint8_t command = frame[kSystemCommandOffset];
    ExecuteSystemRequest(frame);
    if (IsLoggedRequest(command)) WriteLog(std::to_string(command), kRequestLogFile);
}

void CTelvantaDlg::ExecuteSystemRequest(const FrameBlock& request) {
    const uint8_t param = request[kSystemParamOffset];
    const uint8_t param2 = request[kSystemParam2Offset];
    IUserInterface& ui = m_platform.ui;

    // Each handler sends its own acknowledgement, except where noted. A
    // request without a row is neither executed nor answered.
    switch (request[kSystemCommandOffset]) {
    case kRequestAppList:
        SendAppList();
        break;
    case kRequestPhoneAnnounced:
        m_bPhoneActive = true;
        ui.SetTrayState(kTrayPhoneActive);
        m_nWatchdogTicks = 0;
        SendConnectReply();
        break;
    case kRequestPhoneGone:
        // The phone is leaving and waits for nothing.
        m_bPhoneActive = false;
        ui.SetTrayState(kTrayReady);
        break;
    case kRequestKeepAlive:
        ui.SetTrayState(kTrayPhoneActive);
        m_nWatchdogTicks = 0;
        SendAliveReply();
        break;
    case kRequestKeyDescriptions:
        SendKeyDescriptions(request);
        break;
    case kRequestWindowCount:
        if (param > kLastAppProg) {
            SendNumberHandlePlugin(request);
        } else {
            SendNumberHandleApp(request);
        }
        break;
    case kRequestChooseWindow:
        SetCurrentHandle(request.data());
        break;
    case kRequestOpenProgram:
        OpenProgram(request);
        break;
    case kRequestSmallIcons:
        SendIconSmallForApp(request);
        break;
    case kRequestLargeIcon:
        if (param == kSystemProg) {
            SendSystemIconLarge(request);
        } else if (param <= kLastAppProg) {
            SendAppIconLarge(request);
        } else {
            SendPlugIconLarge(request);
        }
        break;
    case kRequestWindowTitle:
        SendWindowTitle(request);
        break;
    // The phone hears that we go before the system takes us down; the
    // notice carries the acknowledgement.
    case kRequestShutdown:
        SendDisconnect();
        m_platform.shutdown.ExitSystem(kExitShutdown | kExitForce);
        break;
    case kRequestLogOff:
        SendDisconnect();
        m_platform.shutdown.ExitSystem(kExitLogOff | kExitForce);
        break;
    case kRequestHibernate:
        SendDisconnect();
        m_platform.shutdown.SetPowerState(false, false);
        break;
    case kRequestRestart:
        SendDisconnect();
        m_platform.shutdown.ExitSystem(kExitReboot | kExitForce);
        break;
    // The display requests are answered first: switching the monitor may
    // take the server a while, and the phone should not wait for it.
    case kRequestDisplayOn:
        SendAcknowledge();
        m_platform.display.SetDisplayPower(true);
        break;
    case kRequestDisplayStandby:
        SendAcknowledge();
        m_platform.display.SetDisplayPower(false);
        break;
    case kRequestScreenSaver:
        SendAcknowledge();
        // The screen saver closes the link: the port must not stay held
        // while nobody sits at the desktop, and the user starts it again.
        StopLink(true);
        m_platform.display.StartScreenSaver();
        break;
    case kRequestSetCountdown:
        SetCountdown(request);
        break;
    case kRequestClearCountdown:
        ClearCountdown();
        break;
    case kRequestRemainingCountdown:
        SendCountdown();
        break;
    case kRequestMouseReleased:
        if (g_bLogging && m_pPacketLog) {
            m_pPacketLog->DumpSystemPacket(request.data(), "MSG_SP_SYSTEM_MOUSENOMOVE");
        }
        m_inputExecutor.StopCursorFluid();
        SendAcknowledge();
        break;
    case kRequestCountdownState:
        SendCountdownState();
        break;
    case kRequestMouseSettings:
        SendMouseSettings();
        break;
    case kRequestSetMouseSettings:
        SetMouseSettings(param, param2);
        break;
    default:
        break;
    }
}

void CTelvantaDlg::AnalyseTextPacket(const FrameBlock& frame) {
    // A malformed text frame is answered all the same, so the phone can go on.
    const std::array<Marker, 1> textMarker{Marker::Text};
    const auto hit = FindFirstMarker(frame, kLastMarkerPos, textMarker);
    if (!hit) {
        WriteLog("Error - not found end marker", kLogFile);
    } else if (hit->position + kMarkerSize > kTextPacketMaxSize) {
        WriteLog("Error - received buffer size is too big", kLogFile);
    } else {
        std::array<uint8_t, kTextPacketMaxSize> packet{};
        std::copy_n(frame.begin(), packet.size(), packet.begin());
        TypeTextForTarget(packet.data(), packet.size());
    }
    SendAcknowledge();
}

void CTelvantaDlg::TypeTextForTarget(const uint8_t* textPacket, std::size_t size) {
    const uint8_t target = textPacket[kTextTargetOffset];
    if (target == kTargetWindowInFront) {
        m_inputExecutor.TypeText(textPacket, size);
        return;
    }
    const auto packet = MakeActivationPacket(target, 0, 0);
    int index = -1;
    // An application that did not run has just been started; its window is
    // not there yet to take the text.
    if (!ActivateApp(packet.data(), index) || index < 0) return;
    const WindowHandle window = m_apps[static_cast<std::size_t>(index)]->windows.currentWindow;
    m_platform.windowFocus.ShowWindowNormal(window);
    // Text typed into whatever else has the focus would do harm there.
    if (m_platform.windowFocus.SetForegroundWindow(window)) {
        m_inputExecutor.TypeText(textPacket, size);
    }
}
