#include "platform/linux/X11WindowClasses.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/linux/X11Connection.h"

namespace {

// WM_CLASS is two zero-terminated strings, the instance and the class.
constexpr uint32_t kClassLongs = 64;

// xcb allocates replies with malloc, so they must go back through free, not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The class part only: the instance name is the program's to choose (often
// its file name) and says nothing about which window this is.
bool ClassPartIs(std::string_view value, std::string_view wanted) {
    const std::size_t end = value.find('\0');
    if (end == std::string_view::npos) return false;
    std::string_view windowClass = value.substr(end + 1);
    if (const std::size_t classEnd = windowClass.find('\0'); classEnd != std::string_view::npos) {
        windowClass = windowClass.substr(0, classEnd);
    }
    return windowClass == wanted;
}

}  // namespace

std::vector<xcb_window_t> X11WindowClasses::TopLevelWindows() {
    xcb_connection_t* c = m_connection.Get();
    std::vector<xcb_window_t> windows;
    // Under a reparenting window manager a mapped window is a child of its
    // frame, so the manager's list names it; a window that is not mapped
    // (a player's hidden class window) stays a child of the root.
    if (m_connection.WindowManagerSupports("_NET_CLIENT_LIST")) {
        windows = m_connection.ReadCardinals(m_connection.Root(), m_connection.Atom("_NET_CLIENT_LIST"),
                                             XCB_ATOM_WINDOW);
    }
    std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, m_connection.Root()), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.insert(windows.end(), children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::sort(windows.begin(), windows.end());
    windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
    return windows;
}

bool X11WindowClasses::HasTopLevelWindowOfClass(const std::string& windowClass) {
    if (!m_connection.IsOpen()) return false;
    xcb_connection_t* c = m_connection.Get();
    const std::vector<xcb_window_t> windows = TopLevelWindows();

    // All requests first, then the replies: one round trip for the lot.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        cookies.push_back(xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kClassLongs));
    }
    bool found = false;
    for (const xcb_get_property_cookie_t cookie : cookies) {
        // A window that has gone in the meantime gives an error: skipped.
        std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
            xcb_get_property_reply(c, cookie, nullptr));
        if (found || !reply || reply->format != 8) continue;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        found = ClassPartIs(std::string_view(bytes, length), windowClass);
    }
    return found;
}
