#pragma once
// Shared by the dispatch and application tests: a program object on the fake
// platform with an open port, frames as the phone sends them, and the log
// files read back from a temporary current folder.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace apptest {

inline constexpr int kPortNumber = 3;

// A fresh folder made current (the logs go there) and removed after.
class TempFolder : public support::CurrentTempFolder {
public:
    TempFolder() : support::CurrentTempFolder("telvanta-apps") {}
};

using support::ReadLines;
using support::ReadText;

// True when `wanted` appear in `lines` in this order (others may lie between).
inline bool ContainsInOrder(const std::vector<std::string>& lines,
                            const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const std::string& line : lines) {
        if (next < wanted.size() && line == wanted[next]) ++next;
    }
    return next == wanted.size();
}

inline void AppendMarker(std::vector<uint8_t>& bytes, std::string_view marker) {
    bytes.insert(bytes.end(), marker.begin(), marker.end());
}

// A command frame with its end marker at `markerPosition` (9 in a proper
// frame; further on, the bytes between are zeros).
inline std::vector<uint8_t> CommandFrame(uint8_t prog, uint8_t command, uint8_t param,
                                         uint8_t param2, std::size_t markerPosition = 9) {
    std::vector<uint8_t> bytes;
    AppendMarker(bytes, "TVK03");
    bytes.insert(bytes.end(), {prog, command, param, param2});
    bytes.resize(markerPosition, 0);
    AppendMarker(bytes, "TVK04");
    return bytes;
}

inline std::vector<uint8_t> SystemFrame(uint8_t command, uint8_t param, uint8_t param2) {
    std::vector<uint8_t> bytes;
    AppendMarker(bytes, "TVK01");
    bytes.insert(bytes.end(), {command, param, param2});
    AppendMarker(bytes, "TVK02");
    return bytes;
}

// The acknowledgement as the phone receives it: the frame, a zero, 0xFF to the end.
inline std::vector<uint8_t> AcknowledgeBlock() {
    std::vector<uint8_t> block(kBlockSize, 0xFF);
    const std::vector<uint8_t> frame = SystemFrame(kAcknowledgeCommand, kNoParam, kNoParam);
    std::copy(frame.begin(), frame.end(), block.begin());
    block[frame.size()] = 0;
    return block;
}

// Processes and windows of a made-up desktop. Process 1, "init", stands for
// the system's first process and is never examined.
struct Proc {
    uint32_t pid;
    const char* name;
};
struct Win {
    WindowHandle handle;
    uint32_t owner;
    bool visible = true;
};

inline void FillDesktop(FakeDesktop& desktop, const std::vector<Proc>& processes,
                        const std::vector<Win>& windows) {
    desktop.AddProcess(1, "init");
    for (const Proc& process : processes) desktop.AddProcess(process.pid, process.name);
    for (const Win& window : windows) {
        desktop.AddWindow(FakeDesktop::Window{window.handle, window.owner, window.visible, {}, {}});
    }
}

inline KeyEntry Keys(std::initializer_list<int32_t> codes) {
    KeyEntry entry;
    for (const int32_t code : codes) entry.codes[static_cast<std::size_t>(entry.count++)] = code;
    return entry;
}

// The program object with an open port on COM3, as after a start of the link.
class Rig {
public:
    explicit Rig(FakePlatform& fake) : Rig(fake, fake.Get()) {}
    Rig(FakePlatform& fake, const TelvantaPlatform& platform) : m_fake(fake), dlg(platform, ".") {
        line = &fake.serial.AddPort(kPortNumber);
        dlg.m_bAutoSearch = false;
        dlg.m_nPortNumber = kPortNumber;
        dlg.CreatePortObjects();
        dlg.StartLink(true);
        line->written.clear();
        // Cursor moves run at once, without the glide worker.
        dlg.m_generalOptions.fluidMouseMove = false;
    }

    CAppEntry& AddApp(int32_t id, std::u16string path) {
        auto entry = std::make_unique<CAppEntry>();
        entry->id = id;
        entry->SetPath(path);
        entry->SetName(u"App " + path);
        dlg.m_apps.push_back(std::move(entry));
        return *dlg.m_apps.back();
    }

    // The phone's way: the frame, then the flush frame; one tick reads both.
    void Send(const std::vector<uint8_t>& frame) {
        line->Queue(frame);
        line->Queue(SystemFrame(kFlushCommand, 0, 0));
        m_fake.clock.AdvanceMs(100);
        dlg.OnTimer();
    }

    std::size_t Acknowledgements() const {
        std::size_t count = 0;
        for (const auto& block : line->written) count += block == AcknowledgeBlock() ? 1 : 0;
        return count;
    }

private:
    FakePlatform& m_fake;

public:
    CTelvantaDlg dlg;
    FakeSerialLine* line = nullptr;
};

// Logging switched on for one test, with the packet log open.
class LoggingOn {
public:
    explicit LoggingOn(CTelvantaDlg& dlg) : m_dlg(dlg) {
        g_bLogging = true;
        dlg.m_pPacketLog = std::make_unique<CPacketLog>();
    }
    ~LoggingOn() {
        m_dlg.m_pPacketLog.reset();
        g_bLogging = false;
    }
    LoggingOn(const LoggingOn&) = delete;
    LoggingOn& operator=(const LoggingOn&) = delete;

private:
    CTelvantaDlg& m_dlg;
};

}  // namespace apptest
