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

// The system's first process (init); it runs no application.
constexpr uint32_t kSystemFirstPid = 1;

// How long a start of an application may take to show its window before a
// new frame may start it again: 10 s of 100 ms ticks.
constexpr uint64_t kPendingStartTicks = 100;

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
    // A path through a link (most programs in /usr/bin on Debian are) runs
    // the program under the name of the link's target.
    std::vector<std::u16string> executableNames{entry.path.substr(slash + 1)};
    const std::u16string resolvedName = m_platform.desktop.ResolvedFileName(entry.path);
    if (!resolvedName.empty() && resolvedName != executableNames[0]) executableNames.push_back(resolvedName);

    // Every command searches afresh: windows come and go between key presses.
    entry.windows.Reset();
    bool bFound = false;
    FindAppWindows(executableNames, bFound, index, false);
    if (!bFound && std::any_of(executableNames.begin(), executableNames.end(), IsOfficeLauncher)) {
        FindAppWindows(std::u16string(kOfficeProcess), bFound, index, false);
    }
    if (bFound) {
        entry.pendingStart = PendingStart{};
        return true;
    }

    // Not running: start it; the phone's next command finds it running.
    // While a start is still under way the command is only acknowledged, or
    // every key press of a slow program would open another copy.
    if (IsStartPending(entry)) return false;
    uint32_t startedPid = 0;
    if (!m_platform.desktop.OpenWithAssociatedProgram(entry.path, startedPid)) {
        WriteLog("Error open application. Possible path to application is incorrect", kLogFile);
        return false;
    }
    entry.pendingStart = PendingStart{true, startedPid, m_nTickCount};
    return false;
}

bool CTelvantaDlg::IsStartPending(CAppEntry& entry) {
    PendingStart& pending = entry.pendingStart;
    if (!pending.active) return false;
    // A start settles when its process ends (a launcher hands over and
    // goes), when it shows a window (it runs, under a name the search does
    // not know), or after a while, so one that hangs does not block the
    // application for good.
    bool bSettled = m_nTickCount - pending.startedTick >= kPendingStartTicks ||
                    !m_platform.desktop.IsStartedProgramRunning(pending.pid);
    if (!bSettled) {
        std::vector<TopLevelWindow> windows;
        if (m_platform.desktop.ListTopLevelWindows(windows)) {
            bSettled = std::any_of(windows.begin(), windows.end(), [&](const TopLevelWindow& window) {
                return window.visible && window.ownerPid == pending.pid;
            });
        }
    }
    if (bSettled) pending = PendingStart{};
    return pending.active;
}

void CTelvantaDlg::FindAppWindows(const std::u16string& executableName, bool& bFound, int index,
                                  bool bPlugin) {
    FindAppWindows(std::vector<std::u16string>{executableName}, bFound, index, bPlugin);
}

void CTelvantaDlg::FindAppWindows(const std::vector<std::u16string>& executableNames, bool& bFound,
                                  int index, bool bPlugin) {
    bFound = false;
    AppWindows* target = nullptr;
    if (index >= 0) {
        if (bPlugin) {
            target = m_platform.plugins.PluginWindows(index);
        } else if (static_cast<std::size_t>(index) < m_apps.size()) {
            target = &m_apps[static_cast<std::size_t>(index)]->windows;
        }
    }

    // The windows first: the process list checks the names of the
    // processes that own them (see IDesktop::ListProcesses).
    std::vector<TopLevelWindow> windows;
    // Without a window list no process has windows, but every process is
    // still examined so the target ends up settled as always.
    if (!m_platform.desktop.ListTopLevelWindows(windows)) windows.clear();
    std::vector<ProcessInfo> processes;
    if (!m_platform.desktop.ListProcesses(processes)) return;
    const WindowsByOwner windowsByOwner = GroupVisibleWindows(windows);
    std::vector<std::u16string> wantedNames;
    for (const std::u16string& name : executableNames) wantedNames.push_back(ToUpperText(name));
    auto isWanted = [&](const std::string& name) {
        if (name.empty()) return false;
        const std::u16string upper = ToUpperText(Utf8ToUtf16(name));
        return std::find(wantedNames.begin(), wantedNames.end(), upper) != wantedNames.end();
    };

    for (const ProcessInfo& process : processes) {
        // The system's first process is never an application.
        if (process.pid == kSystemFirstPid) continue;
        // A process whose executable cannot be read is skipped, as one that
        // cannot be opened.
        if (process.executableName.empty()) continue;

        const auto owned = windowsByOwner.find(process.pid);
        if (owned != windowsByOwner.end() &&
            (isWanted(process.executableName) || isWanted(process.firstArgumentName))) {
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
