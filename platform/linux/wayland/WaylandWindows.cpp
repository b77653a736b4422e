#include "platform/linux/wayland/WaylandWindows.h"

#include <wayland-client.h>

#include <algorithm>
#include <cctype>

#include "base/Utf8.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "plasma-window-management-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

void WaylandWindows::StartListing() {
    auto lock = m_connection.Lock();
    m_connection.Dispatch();
}

bool WaylandWindows::FinishListing(std::vector<TopLevelWindow>& windows) {
    auto lock = m_connection.Lock();
    windows.clear();
    if (!m_connection.IsOpen() || !m_connection.HasToplevels()) return false;
    std::vector<WaylandConnection::Toplevel*> toplevels = m_connection.Toplevels();
    // Owners are looked for once per window (and again when its title or
    // app_id changes), all new windows in one question.
    std::vector<WaylandOwners::Window> unknown;
    std::vector<WaylandConnection::Toplevel*> asked;
    for (WaylandConnection::Toplevel* toplevel : toplevels) {
        if (toplevel->ownerLooked) continue;
        unknown.push_back({toplevel->appId, toplevel->title});
        asked.push_back(toplevel);
    }
    if (!unknown.empty()) {
        const std::vector<uint32_t> owners = m_owners.FindOwners(unknown);
        for (std::size_t i = 0; i < asked.size(); ++i) {
            asked[i]->ownerPid = owners[i];
            asked[i]->ownerLooked = true;
        }
    }
    std::sort(toplevels.begin(), toplevels.end(), [](const auto* a, const auto* b) {
        if (a->activated != b->activated) return a->activated;
        if (a->activatedStamp != b->activatedStamp) return a->activatedStamp > b->activatedStamp;
        return a->handle > b->handle;
    });
    windows.reserve(toplevels.size());
    // A minimised window counts as visible, as an iconic one does on X11.
    for (const WaylandConnection::Toplevel* toplevel : toplevels)
        windows.push_back({toplevel->handle, toplevel->ownerPid, true});
    return true;
}

std::u16string WaylandWindows::GetWindowTitle(WindowHandle window) {
    auto lock = m_connection.Lock();
    const WaylandConnection::Toplevel* toplevel = m_connection.FindToplevel(window);
    return toplevel != nullptr ? Utf8ToUtf16(toplevel->title) : std::u16string();
}

std::u16string WaylandWindows::GetWindowClass(WindowHandle window) {
    auto lock = m_connection.Lock();
    const WaylandConnection::Toplevel* toplevel = m_connection.FindToplevel(window);
    return toplevel != nullptr ? Utf8ToUtf16(toplevel->appId) : std::u16string();
}

void WaylandWindowFocus::ShowWindowNormal(WindowHandle window) {
    auto lock = m_connection.Lock();
    m_connection.Dispatch();
    WaylandConnection::Toplevel* toplevel = m_connection.FindToplevel(window);
    if (toplevel == nullptr) return;
    if (toplevel->plasma != nullptr) {
        const uint32_t flags = (toplevel->minimized ? ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED : 0) |
                               (toplevel->maximized ? ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED : 0);
        if (flags != 0) org_kde_plasma_window_set_state(toplevel->plasma, flags, 0);
    } else {
        if (toplevel->minimized) zwlr_foreign_toplevel_handle_v1_unset_minimized(toplevel->proxy);
        if (toplevel->maximized) zwlr_foreign_toplevel_handle_v1_unset_maximized(toplevel->proxy);
    }
    m_connection.Flush();
}

bool WaylandWindowFocus::SetForegroundWindow(WindowHandle window) {
    auto lock = m_connection.Lock();
    m_connection.Dispatch();
    WaylandConnection::Toplevel* toplevel = m_connection.FindToplevel(window);
    if (toplevel == nullptr) return false;
    if (toplevel->plasma != nullptr) {
        // KWin activates a window whose state is set active, as its task bar does.
        org_kde_plasma_window_set_state(toplevel->plasma, ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE,
                                        ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE);
    } else {
        if (m_connection.Seat() == nullptr) return false;
        zwlr_foreign_toplevel_handle_v1_activate(toplevel->proxy, m_connection.Seat());
    }
    m_connection.Flush();
    // Looked up afresh each time: the window may close while we wait.
    auto active = [&] {
        const WaylandConnection::Toplevel* current = m_connection.FindToplevel(window);
        return current == nullptr || current->activated;
    };
    m_connection.WaitFor(active, m_focusWait);
    const WaylandConnection::Toplevel* current = m_connection.FindToplevel(window);
    return current != nullptr && current->activated;
}

bool WaylandWindowClasses::HasTopLevelWindowOfClass(const std::string& windowClass) {
    auto lock = m_connection.Lock();
    m_connection.Dispatch();
    auto same = [&](const std::string& appId) {
        return appId.size() == windowClass.size() &&
               std::equal(appId.begin(), appId.end(), windowClass.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (const WaylandConnection::Toplevel* toplevel : m_connection.Toplevels())
        if (same(toplevel->appId)) return true;
    return false;
}

bool WaylandDisplayControl::SetDisplayPower(bool on) {
    auto lock = m_connection.Lock();
    return m_connection.SetOutputPower(on);
}
