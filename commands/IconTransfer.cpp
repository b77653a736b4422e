// Icons for the phone's menus: the small icons of every program at once
// (request 14) and the large icon of one program (request 17). Pictures go
// out as rows of blue, green, red bytes in 1024-byte icon data frames,
// between announcing system frames.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/TelvantaDlg.h"

namespace {


// Announcing system frames.
constexpr uint8_t kSmallListBegins = 20;
constexpr uint8_t kSmallListEntry = 15;
constexpr uint8_t kSmallListEnds = 16;
constexpr uint8_t kLargeIconBegins = 18;
constexpr uint8_t kLargeIconEnds = 19;
// p2 of frames 15 and 18: picture frames follow, or the program has no icon.
constexpr uint8_t kIconFollows = 0xFF;
constexpr uint8_t kNoIcon = 1;

constexpr uint8_t kSystemProgram = 1;
constexpr std::size_t kRequestProgramOffset = kSystemParamOffset;

constexpr int kSmallSize = 16;
constexpr int kLargeSize = 32;
constexpr std::size_t kSourceBytesPerPixel = 4;  // blue, green, red, alpha
constexpr std::size_t kSentBytesPerPixel = 3;    // the phone gets no alpha

// The icon data frame: "TVK11", program number, picture byte count (16 bits,
// low byte first), up to 1011 picture bytes, "TVK12" on the block's last bytes.
constexpr std::size_t kIconProgramOffset = 5;
constexpr std::size_t kIconCountOffset = 6;
constexpr std::size_t kIconPictureOffset = 8;
constexpr std::size_t kIconEndMarkerOffset = kBlockSize - kMarkerSize;
constexpr std::size_t kPictureBytesPerFrame = kIconEndMarkerOffset - kIconPictureOffset;

void StoreLe16(uint8_t* out, std::size_t value) {
    out[0] = static_cast<uint8_t>(value & 0xFF);
    out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// Icons come from outside (an icon theme, a plug-in's record); one whose
// bytes do not cover its stated size counts as no icon, so it is never read
// past its end.
bool IsUsable(const IconImage* icon) {
    if (icon == nullptr || icon->size <= 0) return false;
    const auto side = static_cast<std::size_t>(icon->size);
    return icon->bgra.size() >= side * side * kSourceBytesPerPixel;
}

// The picture as the phone draws it: `side` x `side` pixels, rows from the
// top, blue, green, red. An icon of another size is brought to it by taking
// every n-th pixel, so a 32 x 32 icon halves to its even rows and columns
// with no averaging.
std::vector<uint8_t> PictureBytes(const IconImage& icon, int side) {
    const auto target = static_cast<std::size_t>(side);
    const auto source = static_cast<std::size_t>(icon.size);
    std::vector<uint8_t> picture;
    picture.reserve(target * target * kSentBytesPerPixel);
    for (std::size_t row = 0; row < target; ++row) {
        const std::size_t sourceRow = row * source / target;
        for (std::size_t column = 0; column < target; ++column) {
            const std::size_t sourceColumn = column * source / target;
            const uint8_t* pixel =
                icon.bgra.data() + (sourceRow * source + sourceColumn) * kSourceBytesPerPixel;
            picture.insert(picture.end(), pixel, pixel + kSentBytesPerPixel);
        }
    }
    return picture;
}

// Each frame is its own block: the phone counts 1011 picture bytes per
// frame and reads the rest of the last one as fill.
void SendPictureFrames(CSerialPort* port, uint8_t program, const std::vector<uint8_t>& picture) {
    if (port == nullptr) return;
    for (std::size_t sent = 0; sent < picture.size(); sent += kPictureBytesPerFrame) {
        const std::size_t count = std::min(kPictureBytesPerFrame, picture.size() - sent);
        TransmitBlock block = MakeEmptyBlock();
        WriteStartMarker(block.data(), Marker::Icon);
        block[kIconProgramOffset] = program;
        StoreLe16(block.data() + kIconCountOffset, count);
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(sent), count,
                    block.begin() + kIconPictureOffset);
        WriteMarker(block.data() + kIconEndMarkerOffset, Marker::Icon);
        port->Write(block);
    }
}

uint8_t ProgramNumber(const CAppEntry& entry) { return static_cast<uint8_t>(entry.id & 0xFF); }

// The picture of one program in the size wanted; empty when it has no icon
// to send. A missing small icon is made from the large one.
std::vector<uint8_t> ChoosePicture(const IconImage* large, const IconImage* small, bool bSmall) {
    if (bSmall && IsUsable(small)) return PictureBytes(*small, kSmallSize);
    if (IsUsable(large)) return PictureBytes(*large, bSmall ? kSmallSize : kLargeSize);
    return {};
}

std::vector<uint8_t> AppPicture(const CAppEntry& entry, bool bSmall) {
    return ChoosePicture(&entry.largeIcon, &entry.smallIcon, bSmall);
}

std::vector<uint8_t> PluginPicture(const IPluginManager& plugins, int index, bool bSmall) {
    return ChoosePicture(plugins.PluginLargeIcon(index), plugins.PluginSmallIcon(index), bSmall);
}

// The program's own icon, loaded afresh for every request and dropped after.
std::vector<uint8_t> SystemPicture(IIconSource& icons, bool bSmall) {
    IconImage large32;
    IconImage small16;
    if (!icons.LoadProgramIcons(large32, small16)) return {};
    return ChoosePicture(&large32, &small16, bSmall);
}

// One program of the small list: frame 15, then its picture when it has one.
// Returns false when it had none, for the caller's log line.
bool SendSmallEntry(CTelvantaDlg& dlg, uint8_t program, const std::vector<uint8_t>& picture) {
    dlg.SendSystemFrame(kSmallListEntry, program, picture.empty() ? kNoIcon : kIconFollows);
    SendPictureFrames(dlg.m_pCurrentPort, program, picture);
    return !picture.empty();
}

// Frame 18, then with a large icon its pictures and frame 19; without one
// the phone gets only the acknowledgement after frame 18.
void SendLargeIcon(CTelvantaDlg& dlg, uint8_t program, const std::vector<uint8_t>& picture) {
    dlg.SendSystemFrame(kLargeIconBegins, program, picture.empty() ? kNoIcon : kIconFollows);
    if (!picture.empty()) {
        SendPictureFrames(dlg.m_pCurrentPort, program, picture);
        dlg.SendSystemFrame(kLargeIconEnds, kNoParam, kNoParam);
    } else {
        WriteLog("Not found large icon", kLogFile);
    }
    dlg.SendAcknowledge();
}

// The program's own icon is built in, so the system's entry always carries
// a picture; should it ever fail to decode, the entry says "no icon" rather
// than announcing frames that never come.
void SendSystemIconSmall(CTelvantaDlg& dlg) {
    SendSmallEntry(dlg, kSystemProgram, SystemPicture(dlg.Platform().icons, true));
}

void SendIconSmallForApps(CTelvantaDlg& dlg) {
    for (const std::unique_ptr<CAppEntry>& entry : dlg.m_apps) {
        dlg.RefreshAppIcons(*entry);
        if (!SendSmallEntry(dlg, ProgramNumber(*entry), AppPicture(*entry, true))) {
            WriteLog("Not found any icons", kLogFile);
        }
    }
}

// Plug-in icons are the ones read when the plug-in was loaded.
void SendIconSmallForPlug(CTelvantaDlg& dlg) {
    WriteLog("SendIconSmallForPlug", kLogFile);
    const IPluginManager& plugins = dlg.Platform().plugins;
    for (int i = 0; i < plugins.PluginCount(); ++i) {
        if (!SendSmallEntry(dlg, plugins.PluginId(i), PluginPicture(plugins, i, true))) {
            WriteLog("Not found any icons for plugin", kLogFile);
        }
    }
}

int FindPluginById(const IPluginManager& plugins, uint8_t id) {
    for (int i = 0; i < plugins.PluginCount(); ++i) {
        if (plugins.PluginId(i) == id) return i;
    }
    return -1;
}

}  // namespace

void CTelvantaDlg::SendIconSmallForApp(const FrameBlock& /*frame*/) {
    WriteLog("SendIconSmallForApp", kLogFile);
    SendSystemFrame(kSmallListBegins, kNoParam, kNoParam);
    SendSystemIconSmall(*this);
    SendIconSmallForApps(*this);
    SendIconSmallForPlug(*this);
    SendSystemFrame(kSmallListEnds, kNoParam, kNoParam);
    SendAcknowledge();
}

void CTelvantaDlg::SendSystemIconLarge(const FrameBlock& /*frame*/) {
    SendLargeIcon(*this, kSystemProgram, SystemPicture(m_platform.icons, false));
}

void CTelvantaDlg::SendAppIconLarge(const FrameBlock& frame) {
    int index = -1;
    if (!FindAppById(frame[kRequestProgramOffset], index)) {
        WriteLog("Error SendAppIconLarge - not found application", kLogFile);
        SendAcknowledge();
        return;
    }
    CAppEntry& entry = *m_apps[static_cast<std::size_t>(index)];
    RefreshAppIcons(entry);
    SendLargeIcon(*this, ProgramNumber(entry), AppPicture(entry, false));
}

void CTelvantaDlg::SendPlugIconLarge(const FrameBlock& frame) {
    const uint8_t id = frame[kRequestProgramOffset];
    const int index = FindPluginById(m_platform.plugins, id);
    if (index < 0) {
        WriteLog("Error SendPlugIconLarge - not found application", kLogFile);
        SendAcknowledge();
        return;
    }
    SendLargeIcon(*this, id, PluginPicture(m_platform.plugins, index, false));
}
