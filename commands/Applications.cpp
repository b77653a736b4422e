// The controlled applications: finding an entry by its program number,
// finding its running windows or starting it, and the phone's choice among
// those windows.

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/CaseFold.h"
#include "core/TelvantaDlg.h"

namespace {


// Windows kept per process, however many it has.
constexpr std::size_t kMaxWindowsPerProcess = 1024;

// Program numbers and window numbers in requests from the phone.
constexpr std::size_t kRequestAppIdOffset = 6;
constexpr std::size_t kRequestWindowNumberOffset = 7;

// The office suite's launchers hand their documents to a running
// "soffice.bin" and end, so its windows are the ones that serve them.
constexpr std::u16string_view kOfficeProcess = u"soffice.bin";
constexpr std::array<std::u16string_view, 14> kOfficeLaunchers{
    u"swriter.exe", u"smath.exe", u"simpress.exe", u"sdraw.exe",   u"scalc.exe",
    u"sbase.exe",   u"libreoffice", u"soffice",    u"lowriter",    u"localc",
    u"loimpress",   u"lodraw",      u"lomath",     u"lobase"};

bool IsOfficeLauncher(std::u16string_view executableName) {
    return std::any_of(kOfficeLaunchers.begin(), kOfficeLaunchers.end(),
                       [&](std::u16string_view launcher) {
                           return EqualsIgnoringCase(executableName, launcher);
                       });
}

using WindowsByOwner = std::unordered_map<uint32_t, std::vector<WindowHandle>>;

// The visible windows of each process, front to back. Read once per search
// and shared by all processes, instead of walking every window once per
// process.
WindowsByOwner GroupVisibleWindows(const std::vector<TopLevelWindow>& windows) {
    WindowsByOwner byOwner;
    byOwner.reserve(windows.size());
    for (const TopLevelWindow& window : windows) {
        // A window whose owner is unknown belongs to no application.
        if (!window.visible || window.ownerPid == 0) continue;
        std::vector<WindowHandle>& owned = byOwner[window.ownerPid];
        if (owned.size() < kMaxWindowsPerProcess) owned.push_back(window.handle);
    }
    return byOwner;
}

// Sorted handles make the phone's window numbers stable between searches;
// the first process with windows decides which window gets the keys.
void SettleTarget(AppWindows& target) {
    const auto filled = static_cast<std::ptrdiff_t>(target.FilledSlots());
    std::sort(target.windowHandles.begin(), target.windowHandles.begin() + filled);
    if (target.currentWindow == kNoWindow && filled > 0) {
        target.currentWindow = target.windowHandles[0];
    }
}

}  // namespace

bool CTelvantaDlg::FindAppById(int id, int& index) const {
    for (std::size_t i = 0; i < m_apps.size(); ++i) {
        if (m_apps[i]->id == id) {
            index = static_cast<int>(i);
            return true;
        }
    }
    return false;
}

bool CTelvantaDlg::ActivateApp(const uint8_t* packet, int& index) {
    index = -1;
    if (!FindAppById(packet[kCommandProgOffset], index)) {
        index = -1;
        WriteLog("Not found ID application", kLogFile);
        return false;
    }
    CAppEntry& entry = *m_apps[static_cast<std::size_t>(index)];
    const std::size_t slash = entry.path.rfind(u'/');
    if (slash == std::u16string::npos) {
        WriteLog("Not found file name from path", kLogFile);
        return false;
    }
    const std::u16string executableName = entry.path.substr(slash + 1);

    // Every command searches afresh: windows come and go between key presses.
    entry.windows.Reset();
    bool bFound = false;
    FindAppWindows(executableName, bFound, index, false);
    if (!bFound && IsOfficeLauncher(executableName)) {
        FindAppWindows(std::u16string(kOfficeProcess), bFound, index, false);
    }
    if (bFound) return true;

    // Not running: start it; the phone's next command finds it running.
    if (!m_platform.desktop.OpenWithAssociatedProgram(entry.path)) {
        WriteLog("Error open application. Possible path to application is incorrect", kLogFile);
    }
    return false;
}

void CTelvantaDlg::FindAppWindows(const std::u16string& executableName, bool& bFound, int index,
                                  bool bPlugin) {
    bFound = false;
    AppWindows* target = nullptr;
    if (index >= 0) {
        if (bPlugin) {
            target = m_platform.plugins.PluginWindows(index);
        } else if (static_cast<std::size_t>(index) < m_apps.size()) {
            target = &m_apps[static_cast<std::size_t>(index)]->windows;
        }
    }

    std::vector<ProcessInfo> processes;
    if (!m_platform.desktop.ListProcesses(processes)) return;
    std::vector<TopLevelWindow> windows;
    // Without a window list no process has windows, but every process is
    // still examined so the target ends up settled as always.
    if (!m_platform.desktop.ListTopLevelWindows(windows)) windows.clear();
    const WindowsByOwner windowsByOwner = GroupVisibleWindows(windows);
    const std::u16string wantedName = ToUpperText(executableName);

    // The first entry of the list is the system's own first process.
    for (std::size_t i = 1; i < processes.size(); ++i) {
        const ProcessInfo& process = processes[i];
        // A process whose executable cannot be read is skipped, as one that
        // cannot be opened.
        if (process.executableName.empty()) continue;

        const auto owned = windowsByOwner.find(process.pid);
        if (owned != windowsByOwner.end() &&
            ToUpperText(Utf8ToUtf16(process.executableName)) == wantedName) {
            bFound = true;
            for (const WindowHandle window : owned->second) {
                if (target == nullptr) break;
                const std::size_t filled = target->FilledSlots();
                if (filled >= static_cast<std::size_t>(kMaxStoredWindows)) break;
                target->windowHandles[filled] = window;
                target->windowCount = static_cast<int32_t>(filled + 1);
            }
        }
        if (target != nullptr) SettleTarget(*target);
    }
}

void CTelvantaDlg::SetCurrentHandle(const uint8_t* request) {
    int index = -1;
    if (!FindAppById(request[kRequestAppIdOffset], index)) {
        WriteLog("Error SetCurrentHandle - not found application", kLogFile);
    } else {
        AppWindows& windows = m_apps[static_cast<std::size_t>(index)]->windows;
        const std::size_t number = request[kRequestWindowNumberOffset];
        // The handles are those of the last search; none is looked for here.
        if (number == 0 || number > windows.FilledSlots()) {
            WriteLog("Error SetCurrentHandle - set current handle", kLogFile);
        } else {
            windows.currentWindow = windows.windowHandles[number - 1];
        }
    }
    SendAcknowledge();
}

void CTelvantaDlg::RefreshAppIcons(CAppEntry& entry) {
    entry.largeIcon = IconImage{};
    entry.smallIcon = IconImage{};
    if (!m_platform.icons.LoadExecutableIcons(entry.path, entry.largeIcon, entry.smallIcon)) {
        // A program without icons shows none, whatever the source left behind.
        entry.largeIcon = IconImage{};
        entry.smallIcon = IconImage{};
    }
}
