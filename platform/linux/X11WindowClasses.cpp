/*
 * Answers whether some child of the root window carries a given name in its WM_CLASS. The window
 * tree supplies the candidates, one property request is queued per child, and each reply is then
 * split into its strings and compared exactly, case included. A closed connection or a failed tree
 * query gives false.
 */
#include "platform/linux/X11WindowClasses.h"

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

// For "xterm\0XTerm\0" the first pass compares "xterm" and drops 6 bytes, the second compares
// "XTerm" and empties the view.
bool ClassPropertyNames(std::string_view value, std::string_view wanted) {
    while (!value.empty()) {
        const std::size_t end = value.find('\0');
        if (value.substr(0, end) == wanted) return true;
        // Needed for an unterminated last string: npos + 1 wraps to 0, so nothing would be removed
        // and the loop would never end.
        if (end == std::string_view::npos) break;
        value.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

bool X11WindowClasses::HasTopLevelWindowOfClass(const std::string& windowClass) {
    if (!m_connection.IsOpen()) return false;
    xcb_connection_t* c = m_connection.Get();
    std::unique_ptr<xcb_query_tree_reply_t, FreeDeleter> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, m_connection.Root()), nullptr));
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());

    // All requests first, then the replies: one round trip for the lot.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        cookies.push_back(xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                           0, kClassLongs));
    }
    bool found = false;
    for (const xcb_get_property_cookie_t cookie : cookies) {
        // A window that has gone in the meantime gives an error: skipped.
        std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply(
            xcb_get_property_reply(c, cookie, nullptr));
        // After a match the loop still fetches the remaining replies, so none stays queued in the
        // connection.
        if (found || !reply || reply->format != 8) continue;
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
        const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
        found = ClassPropertyNames(std::string_view(bytes, length), windowClass);
    }
    return found;
}
