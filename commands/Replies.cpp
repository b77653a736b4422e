// What the phone's menus are drawn from: the list of programs, the
// description of every phone key, window counts and titles, the shutdown
// countdown and the mouse settings. Every frame goes out in its own
// 0xFF-filled block; texts travel in fixed fields, cut to their bytes.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"

namespace {


// Codes of the system reply frames.
constexpr uint8_t kListBeginCode = 2;
constexpr uint8_t kListEndCode = 3;
constexpr uint8_t kConnectCode = 4;
constexpr uint8_t kAliveCode = 6;
constexpr uint8_t kDescriptionsBeginCode = 8;
constexpr uint8_t kDescriptionsEndCode = 9;
constexpr uint8_t kWindowCountCode = 11;
constexpr uint8_t kCountdownCode = 31;
constexpr uint8_t kCountdownStateCode = 33;
constexpr uint8_t kMouseSettingsCode = 41;

constexpr uint8_t kSystemProg = 1;

// List entry: "TVK05", program number, name, "TVK06".
constexpr std::size_t kListEntryProgOffset = 5;
constexpr std::size_t kListEntryNameOffset = 6;
constexpr std::size_t kListEntryNameBytes = 32;
constexpr std::size_t kListEntryEndOffset = 38;

// Key description: "TVK07", program number, key, description, 0xFF, "TVK08".
constexpr std::size_t kKeyTextProgOffset = 5;
constexpr std::size_t kKeyTextKeyOffset = 6;
constexpr std::size_t kKeyTextDescriptionOffset = 7;
constexpr std::size_t kKeyTextDescriptionBytes = 32;
constexpr std::size_t kKeyTextSpareOffset = 39;
constexpr std::size_t kKeyTextEndOffset = 40;

// Window title: "TVK09", application id, title, "TVK10".
constexpr std::size_t kTitleIdOffset = 5;
constexpr std::size_t kTitleTextOffset = 6;
constexpr std::size_t kTitleTextBytes = 126;
constexpr std::size_t kTitleEndOffset = 132;
// The title is read as into a buffer of 125 units with its zero.
constexpr std::size_t kMaxTitleLength = 124;

// The phone's screen shows system descriptions of up to 30 characters;
// one of 31 still goes out whole and is cut to the field's bytes.
constexpr std::size_t kSystemDescriptionShortenFrom = 32;
constexpr std::size_t kShortSystemDescriptionLength = 30;

// The phone needs a moment after asking before it can take descriptions.
constexpr int kDescriptionsPauseMs = 100;

// Each unit of a countdown request is two seconds of ten ticks each.
constexpr uint32_t kTicksPerCountdownUnit = 20;
constexpr uint32_t kTicksPerSecond = 10;

constexpr int kMinMouseRate = 1;
constexpr int kMaxMouseRate = 8;

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

bool IsAppProgram(uint8_t prog) { return prog >= kFirstAppId && prog <= kLastAppId; }

// The UTF-8 bytes cut to the field; a zero after them when they leave room
// and zeros to the end of the field, so no old bytes can follow the text.
// The cut falls between characters, never inside one.
void WriteTextField(TransmitBlock& block, std::size_t offset, std::size_t width,
                    std::string_view utf8) {
    const std::size_t length = Utf8CutLength(utf8, width);
    std::copy_n(utf8.begin(), length, block.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(offset + length),
              block.begin() + static_cast<std::ptrdiff_t>(offset + width), uint8_t{0});
}

TransmitBlock ListEntryBlock(uint8_t prog, std::string_view utf8Name) {
    TransmitBlock block = MakeEmptyBlock();
    WriteStartMarker(block.data(), Marker::ListEntry);
    block[kListEntryProgOffset] = prog;
    WriteTextField(block, kListEntryNameOffset, kListEntryNameBytes, utf8Name);
    WriteMarker(block.data() + kListEntryEndOffset, Marker::ListEntry);
    return block;
}

TransmitBlock KeyDescriptionBlock(uint8_t prog, uint8_t key, std::string_view utf8Description) {
    TransmitBlock block = MakeEmptyBlock();
    WriteStartMarker(block.data(), Marker::KeyText);
    block[kKeyTextProgOffset] = prog;
    block[kKeyTextKeyOffset] = key;
    WriteTextField(block, kKeyTextDescriptionOffset, kKeyTextDescriptionBytes, utf8Description);
    block[kKeyTextSpareOffset] = 0xFF;
    WriteMarker(block.data() + kKeyTextEndOffset, Marker::KeyText);
    return block;
}

TransmitBlock TitleBlock(uint8_t id, std::string_view utf8Title) {
    TransmitBlock block = MakeEmptyBlock();
    WriteStartMarker(block.data(), Marker::Text);
    block[kTitleIdOffset] = id;
    WriteTextField(block, kTitleTextOffset, kTitleTextBytes, utf8Title);
    WriteMarker(block.data() + kTitleEndOffset, Marker::Text);
    return block;
}

std::u16string ShortenSystemDescription(const std::u16string& description) {
    if (description.size() < kSystemDescriptionShortenFrom) return description;
    return description.substr(0, kShortSystemDescriptionLength);
}

// Sends frames in the order they are asked for, each in its own block.
class CFrameSender {
public:
    CFrameSender(CSerialPort* port, const CTextCodec& codec) : m_pPort(port), m_codec(codec) {}

    void SendListEntry(uint8_t prog, const std::u16string& name) {
        Send(ListEntryBlock(prog, m_codec.Encode(name)));
    }

    // Keys 1 to 18 of one table, in entry order.
    void SendKeyDescriptions(uint8_t prog, const KeyTextTable& table, bool bSystem) {
        for (std::size_t i = 0; i < table.size(); ++i) {
            const std::u16string& description = table[i].Description();
            const std::u16string text =
                bSystem ? ShortenSystemDescription(description) : description;
            Send(KeyDescriptionBlock(prog, static_cast<uint8_t>(i + 1), m_codec.Encode(text)));
        }
    }

    void SendTitle(uint8_t id, const std::u16string& title) {
        Send(TitleBlock(id, m_codec.Encode(title)));
    }

private:
    void Send(TransmitBlock block) {
        if (m_pPort != nullptr) m_pPort->Write(block);
    }

    CSerialPort* m_pPort;
    const CTextCodec& m_codec;
};

// The title as a fixed buffer would read it: up to its first zero unit and
// at most kMaxTitleLength units.
std::u16string CutTitle(std::u16string title) {
    title.resize(std::min(title.find(u'\0'), title.size()));
    if (title.size() > kMaxTitleLength) title.resize(kMaxTitleLength);
    return title;
}

}  // namespace

std::array<uint8_t, kCommandPacketSize> CTelvantaDlg::MakeActivationPacket(uint8_t prog,
                                                                           uint8_t command,
                                                                           uint8_t param) {
    std::array<uint8_t, kCommandPacketSize> packet{};
    WriteStartMarker(packet.data(), Marker::Command);
    packet[kCommandProgOffset] = prog;
    packet[kCommandCommandOffset] = command;
    packet[kCommandParamOffset] = param;
    WriteMarker(packet.data() + kCommandPacketSize - kMarkerSize, Marker::Command);
    return packet;
}

// ---------------------------------------------------------------------------
// The program list and the link's greetings

void CTelvantaDlg::SendAppList() {
    SendSystemFrame(kListBeginCode, kNoParam, kNoParam);
    CFrameSender sender(m_pCurrentPort, m_textCodec);
    for (const auto& app : m_apps) sender.SendListEntry(LowByte(app->id), app->name);
    IPluginManager& plugins = m_platform.plugins;
    for (int i = 0; i < plugins.PluginCount(); ++i) {
        sender.SendListEntry(plugins.PluginId(i), plugins.PluginName(i));
    }
    SendSystemFrame(kListEndCode, kNoParam, kNoParam);
    SendAcknowledge();
}

void CTelvantaDlg::SendConnectReply() {
    SendSystemFrame(kConnectCode, kNoParam, kNoParam);
    SendAcknowledge();
}

void CTelvantaDlg::SendAliveReply() {
    SendSystemFrame(kAliveCode, kNoParam, kNoParam);
    SendAcknowledge();
}

// ---------------------------------------------------------------------------
// Key descriptions

void CTelvantaDlg::SendKeyDescriptions(const FrameBlock& request) {
    // Until its application has announced itself the phone does not listen
    // for descriptions, so it is not even acknowledged.
    if (!m_bPhoneActive) return;
    const uint8_t prog = request[kSystemParamOffset];
    int index = -1;
    if (IsAppProgram(prog) && !FindAppById(prog, index)) {
        SendAcknowledge();
        return;
    }

    m_platform.clock.SleepMs(kDescriptionsPauseMs);
    SendSystemFrame(kDescriptionsBeginCode, prog, kNoParam);
    CFrameSender sender(m_pCurrentPort, m_textCodec);
    if (prog == kSystemProg) {
        // The phone tells the tables apart by their order alone.
        sender.SendKeyDescriptions(prog, m_systemKeyTexts, true);
        sender.SendKeyDescriptions(prog, m_systemKeyTexts2, true);
    } else if (prog <= kLastAppId) {
        // A plug-in's keys are described by the plug-in's own menus.
        for (const auto& app : m_apps) {
            if (app->id != prog) continue;
            sender.SendKeyDescriptions(prog, app->keyTexts, false);
            sender.SendKeyDescriptions(prog, app->keyTexts2, false);
        }
    }
    SendSystemFrame(kDescriptionsEndCode, prog, kNoParam);
    SendAcknowledge();
}

// ---------------------------------------------------------------------------
// Windows of the controlled programs

const CAppEntry* CTelvantaDlg::ActivateRequestedApp(const FrameBlock& request) {
    const auto packet = MakeActivationPacket(request[kSystemParamOffset],
                                             request[kSystemCommandOffset],
                                             request[kSystemParam2Offset]);
    int index = -1;
    if (!ActivateApp(packet.data(), index) || index < 0) return nullptr;
    return m_apps[static_cast<std::size_t>(index)].get();
}

void CTelvantaDlg::SendNumberHandleApp(const FrameBlock& request) {
    // The count is the one this very search found; an application that did
    // not run has just been started and gets counted on the next request.
    if (const CAppEntry* app = ActivateRequestedApp(request)) {
        SendSystemFrame(kWindowCountCode, LowByte(app->id),
                        static_cast<uint8_t>(app->windows.FilledSlots()));
    }
    SendAcknowledge();
}

void CTelvantaDlg::SendNumberHandlePlugin(const FrameBlock& request) {
    const uint8_t id = request[kSystemParamOffset];
    IPluginManager& plugins = m_platform.plugins;
    for (int i = 0; i < plugins.PluginCount(); ++i) {
        if (plugins.PluginId(i) != id) continue;
        // No new search: the count is what the plug-in's last command left.
        const AppWindows* windows = plugins.PluginWindows(i);
        const std::size_t count = windows != nullptr ? windows->FilledSlots() : 0;
        SendSystemFrame(kWindowCountCode, id, static_cast<uint8_t>(count));
        SendAcknowledge();
        return;
    }
    WriteLog("Error SendNumberHandlePlugin - not found application", kLogFile);
    SendAcknowledge();
}

void CTelvantaDlg::OpenProgram(const FrameBlock& request) {
    const uint8_t prog = request[kSystemParamOffset];
    const auto packet = MakeActivationPacket(prog, request[kSystemCommandOffset],
                                             request[kSystemParam2Offset]);
    // Searching is enough: a program that does not run is started by it.
    int index = -1;
    if (prog > kLastAppId) {
        m_platform.plugins.ActivateAppForPlug(packet.data(), index);
    } else if (prog >= kFirstAppId) {
        ActivateApp(packet.data(), index);
    }
    SendAcknowledge();
}

void CTelvantaDlg::SendWindowTitle(const FrameBlock& request) {
    WriteLog("SendWindowTitle", kLogFile);
    if (const CAppEntry* app = ActivateRequestedApp(request)) {
        const std::u16string title =
            CutTitle(m_platform.desktop.GetWindowTitle(app->windows.currentWindow));
        CFrameSender(m_pCurrentPort, m_textCodec).SendTitle(LowByte(app->id), title);
    }
    SendAcknowledge();
}

// ---------------------------------------------------------------------------
// The shutdown countdown; the tick counts it down

void CTelvantaDlg::SetCountdown(const FrameBlock& request) {
    const uint32_t units =
        request[kSystemParamOffset] + 256u * static_cast<uint32_t>(request[kSystemParam2Offset]);
    const uint32_t ticks = kTicksPerCountdownUnit * units;
    if (ticks == 0) {
        // A length of nothing stops a running countdown.
        m_bCountdownActive = false;
    } else {
        m_nCountdownTicks = ticks;
        m_bCountdownActive = true;
        m_bCountdownLastSeconds = false;
    }
    SendAcknowledge();
}

void CTelvantaDlg::ClearCountdown() {
    m_bCountdownActive = false;
    m_nCountdownTicks = 0;
    m_bCountdownLastSeconds = false;
    SendAcknowledge();
}

void CTelvantaDlg::SendCountdown() {
    if (m_bCountdownActive) {
        const uint32_t seconds = m_nCountdownTicks / kTicksPerSecond;
        SendSystemFrame(kCountdownCode, static_cast<uint8_t>((seconds / 3600) & 0xFF),
                        static_cast<uint8_t>(((seconds % 3600) / 60) & 0xFF));
    }
    SendAcknowledge();
}

void CTelvantaDlg::SendCountdownState() {
    SendSystemFrame(kCountdownStateCode, m_bCountdownActive ? 1 : 0, kNoParam);
    SendAcknowledge();
}

// ---------------------------------------------------------------------------
// Mouse settings

void CTelvantaDlg::SendMouseSettings() {
    // The slider cannot show anything outside its range, whatever a damaged
    // settings file left in the model.
    const int rate = std::clamp(m_generalOptions.mouseRate, kMinMouseRate, kMaxMouseRate);
    SendSystemFrame(kMouseSettingsCode, static_cast<uint8_t>(rate),
                    m_generalOptions.fluidMouseMove ? 1 : 0);
    SendAcknowledge();
}

void CTelvantaDlg::SetMouseSettings(uint8_t mouseRate, uint8_t fluidMove) {
    // The slider holds any position given to it within its range, as it
    // does for the user's own drags.
    m_generalOptions.mouseRate =
        std::clamp(static_cast<int>(mouseRate), kMinMouseRate, kMaxMouseRate);
    m_generalOptions.fluidMouseMove = fluidMove == 1;
    WriteSettings();
    SendAcknowledge();
}
