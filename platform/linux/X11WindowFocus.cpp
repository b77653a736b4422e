#include "platform/linux/X11WindowFocus.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/linux/X11Connection.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// _NET_WM_STATE actions and the source indication of a request made on the
// user's behalf (as a pager or taskbar would make it).
constexpr uint32_t kStateRemove = 0;
constexpr uint32_t kStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;
constexpr uint32_t kSourceUser = 2;
// WM_STATE values.
constexpr uint32_t kWithdrawnState = 0;
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;

constexpr std::chrono::milliseconds kFocusPollInterval{10};
// Deeper nesting than this is not a window tree a program builds.
constexpr int kMaxTreeDepth = 64;

}  // namespace

X11WindowFocus::X11WindowFocus(X11Connection& connection, std::chrono::milliseconds focusWait)
    : m_connection(connection), m_focusWait(focusWait) {}

void X11WindowFocus::SendToWindowManager(xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5]) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (int i = 0; i < 5; ++i) message.data.data32[i] = data[i];
    xcb_send_event(m_connection.Get(), 0, m_connection.Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

bool X11WindowFocus::IsIconic(xcb_window_t window) {
    const xcb_atom_t wmState = m_connection.Atom("WM_STATE");
    const std::vector<uint32_t> state = m_connection.ReadCardinals(window, wmState, wmState);
    return !state.empty() && state[0] == kIconicState;
}

void X11WindowFocus::DropStates(xcb_window_t window) {
    const xcb_atom_t netWmState = m_connection.Atom("_NET_WM_STATE");
    SendToWindowManager(window, netWmState,
                        {kStateRemove, m_connection.Atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                         m_connection.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"), kSourceUser, 0});
    SendToWindowManager(window, netWmState,
                        {kStateRemove, m_connection.Atom("_NET_WM_STATE_HIDDEN"), 0, kSourceUser, 0});
}

void X11WindowFocus::ShowWindowNormal(WindowHandle window) {
    if (!m_connection.IsOpen() || window == kNoWindow) return;
    if (m_connection.WindowManagerSupports("_NET_WM_STATE")) DropStates(window);
    if (IsIconic(window)) SendToWindowManager(window, m_connection.Atom("WM_CHANGE_STATE"), {kNormalState, 0, 0, 0, 0});
    // Mapping restores a minimised window under a window manager and shows a
    // withdrawn one under any; an error for a vanished window is dropped.
    xcb_map_window(m_connection.Get(), window);
    xcb_flush(m_connection.Get());
    m_connection.PumpEvents();
}

void X11WindowFocus::AskWindowManagerToActivate(xcb_window_t window) {
    // Window managers that prevent focus stealing judge the request by its
    // time, so it carries a real one rather than "now".
    const std::vector<uint32_t> active =
        m_connection.ReadCardinals(m_connection.Root(), m_connection.Atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    const uint32_t current = active.empty() ? XCB_NONE : active[0];
    SendToWindowManager(window, m_connection.Atom("_NET_ACTIVE_WINDOW"),
                        {kSourceUser, m_connection.ServerTime(), current, 0, 0});
    xcb_flush(m_connection.Get());
}

bool X11WindowFocus::RaiseAndFocus(xcb_window_t window) {
    xcb_connection_t* connection = m_connection.Get();
    const uint32_t stackMode = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &stackMode);
    // The server refuses the focus for a window that is gone or not viewable.
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        connection, xcb_set_input_focus_checked(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME)));
    return error == nullptr;
}

bool X11WindowFocus::HoldsFocus(xcb_window_t window) {
    xcb_connection_t* connection = m_connection.Get();
    XcbReply<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!focus) return false;
    // A program may keep the focus in one of its inner windows.
    xcb_window_t current = focus->focus;
    for (int depth = 0; depth < kMaxTreeDepth; ++depth) {
        if (current == window) return true;
        if (current == XCB_NONE || current == XCB_INPUT_FOCUS_POINTER_ROOT || current == m_connection.Root())
            return false;
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr));
        if (!tree) return false;
        current = tree->parent;
    }
    return false;
}

bool X11WindowFocus::WaitForFocus(xcb_window_t window) {
    const auto deadline = std::chrono::steady_clock::now() + m_focusWait;
    while (!HoldsFocus(window)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kFocusPollInterval);
    }
    return true;
}

bool X11WindowFocus::SetForegroundWindow(WindowHandle window) {
    if (!m_connection.IsOpen() || window == kNoWindow) return false;
    bool held = false;
    if (m_connection.WindowManagerSupports("_NET_ACTIVE_WINDOW")) {
        AskWindowManagerToActivate(window);
        held = WaitForFocus(window);
    } else {
        held = RaiseAndFocus(window) && WaitForFocus(window);
    }
    m_connection.PumpEvents();
    return held;
}

void X11WindowFocus::KeepOffTaskbar(WindowHandle window) {
    if (!m_connection.IsOpen() || window == kNoWindow) return;
    const xcb_atom_t netWmState = m_connection.Atom("_NET_WM_STATE");
    const xcb_atom_t skipTaskbar = m_connection.Atom("_NET_WM_STATE_SKIP_TASKBAR");
    const xcb_atom_t skipPager = m_connection.Atom("_NET_WM_STATE_SKIP_PAGER");
    const xcb_atom_t wmState = m_connection.Atom("WM_STATE");
    const std::vector<uint32_t> state = m_connection.ReadCardinals(window, wmState, wmState);
    if (!state.empty() && state[0] != kWithdrawnState) {
        // A window the window manager holds is changed by asking it.
        SendToWindowManager(window, netWmState, {kStateAdd, skipTaskbar, skipPager, kSourceApplication, 0});
        xcb_flush(m_connection.Get());
        return;
    }
    // A withdrawn window carries its states in the property, which the
    // window manager reads when the window is mapped; the toolkit adds its
    // own to what it finds there.
    std::vector<uint32_t> states = m_connection.ReadCardinals(window, netWmState, XCB_ATOM_ATOM);
    for (const xcb_atom_t wanted : {skipTaskbar, skipPager}) {
        if (std::find(states.begin(), states.end(), wanted) == states.end()) states.push_back(wanted);
    }
    xcb_change_property(m_connection.Get(), XCB_PROP_MODE_REPLACE, window, netWmState, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    // Done before the toolkit, on its own connection, maps the window.
    m_connection.Sync();
}
