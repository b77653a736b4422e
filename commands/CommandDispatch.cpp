// Command frames from the phone: one key press for the system tables, for
// one of the controlled applications or for a plug-in.

#include <algorithm>
#include <array>
#include <string_view>

#include "core/TelvantaDlg.h"

namespace {


// The end marker is looked for where a frame copy can hold all five bytes
// with room to spare.
constexpr std::size_t kLastCommandMarkerPos = 250;

constexpr uint8_t kSystemProg = 1;
constexpr uint8_t kLastAppProg = 200;

using CommandPacket = std::array<uint8_t, kCommandPacketSize>;

const KeyTable& ChooseTable(uint8_t param2, const KeyTable& first, const KeyTable& second) {
    return param2 != 0 ? second : first;
}

}  // namespace

void CTelvantaDlg::AnalyseCommandPacket(const FrameBlock& frame) {
    WriteLog("AnalyseCommandPacket", kLogFile);
    const std::array<Marker, 1> commandMarker{Marker::Command};
    const auto hit = FindFirstMarker(frame, kLastCommandMarkerPos, commandMarker);
    if (!hit) {
        WriteLog("Error - not found end marker", kLogFile);
        SendAcknowledge();
        return;
    }
    if (hit->position + kMarkerSize > kCommandPacketSize) {
        WriteLog("Error - received buffer size is too big", kLogFile);
        SendAcknowledge();
        return;
    }

    CommandPacket packet{};
    std::copy_n(frame.begin(), packet.size(), packet.begin());
    const uint8_t prog = packet[kCommandProgOffset];
    if (prog == kSystemProg) {
        ExecuteCommandForSystem(packet[kCommandCommandOffset], packet[kCommandParamOffset],
                                packet[kCommandParam2Offset]);
        SendAcknowledge();
    } else if (prog <= kLastAppProg) {
        ExecuteCommandForApp(packet.data());
        SendAcknowledge();
    } else {
        // The plug-in answers the phone itself, when it has something to say.
        if (g_bLogging && m_pPacketLog) {
            m_pPacketLog->DumpCommandPacket(
                packet.data(), "CTelvantaDlg::AnalyseCommandPacket - if(packet.uiProg > 200)");
        }
        m_platform.plugins.ExecuteCommandForPlug(packet.data());
    }
}

void CTelvantaDlg::ExecuteCommandForSystem(uint8_t command, uint8_t param, uint8_t param2) {
    WriteLog("ExecuteCommandForSystem", kLogFile);
    // The system's keys go to whatever window has the focus.
    m_inputExecutor.ExecuteKeyEntry(ChooseTable(param2, m_systemKeys, m_systemKeys2), command,
                                    param, kNoWindow);
}

void CTelvantaDlg::ExecuteCommandForApp(const uint8_t* packet) {
    WriteLog("ExecuteCommandForApp", kLogFile);
    int index = -1;
    // An application that was not running has just been started; this key
    // press is dropped and the user presses again once it shows a window.
    if (!ActivateApp(packet, index)) return;
    const CAppEntry& app = *m_apps[static_cast<std::size_t>(index)];
    m_inputExecutor.ExecuteKeyEntry(ChooseTable(packet[kCommandParam2Offset], app.keys, app.keys2),
                                    packet[kCommandCommandOffset], packet[kCommandParamOffset],
                                    app.windows.currentWindow);
}
