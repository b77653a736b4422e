/*
 * Drives and inspects an X display over one XCB connection, with queries that send a request and
 * block for its reply. A query that fails yields an empty list, an empty optional, zero or false,
 * so a window that vanishes midway reads as absent. The lookups build on each other: property
 * reads and tree queries feed the process walk, which feeds the window and tray searches, and the
 * places found give the points to click. Input goes through Fake, which returns once the server
 * has handled the event. Beyond the connection and root window set at construction nothing is
 * cached, so IsOpen has to be checked first.
 */
#pragma once
// What the desktop program's test asks of its private X server, through XCB:
// the windows of a process, their places and mapped state, the system tray,
// the work area, XTest clicks and keys, and screenshots.

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace desktope2e {

// Right and Bottom are exclusive: x = 10 with width 5 gives Right 15, while the last column is 14.
// CentreX is then 10 + 5 / 2 = 12, inside the rectangle.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    int CentreX() const { return x + width / 2; }
    int CentreY() const { return y + height / 2; }
};

class XDesktop {
public:
    explicit XDesktop(const std::string& display) {
        m_c = xcb_connect(display.c_str(), nullptr);
        // xcb_connect reports failure through an error connection, not a null pointer. Leaving
        // here keeps m_root at 0, which IsOpen reads as closed.
        if (xcb_connection_has_error(m_c) != 0) return;
        // The root of the first screen is taken, whatever screen number the display name carries.
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~XDesktop() {
        // A connection that failed to open is released here too.
        if (m_c != nullptr) xcb_disconnect(m_c);
    }
    // A copy would disconnect the same connection a second time.
    XDesktop(const XDesktop&) = delete;
    XDesktop& operator=(const XDesktop&) = delete;

    bool IsOpen() const { return m_root != 0; }
    xcb_window_t Root() const { return m_root; }

    xcb_atom_t Atom(const char* name) {
        // The 0 for only-if-exists makes the server create an unknown name, so XCB_ATOM_NONE comes
        // back only when the request itself fails.
        auto* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    // The 32-bit values of a property (CARDINAL, WINDOW, ATOM lists).
    std::vector<uint32_t> Cardinals(xcb_window_t window, const char* property) {
        std::vector<uint32_t> values;
        auto* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        // A property the window lacks still gets a reply, with format 0, so the format check
        // covers absence as well as values of another width.
        if (reply != nullptr && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            // The length is in bytes: 16 bytes make 4 values. The request's 1024 counts 32-bit
            // units, so at most 1024 values are read.
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }

    std::string Text(xcb_window_t window, const char* property) {
        std::string text;
        auto* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        // The property's type is not checked, only its 8-bit format, so STRING and UTF8_STRING
        // both pass. The bytes are returned undecoded, 4096 at most.
        if (reply != nullptr && reply->format == 8) {
            text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        }
        std::free(reply);
        return text;
    }

    // Direct children only, in the server's stacking order from bottom to top; WindowsOf relies on
    // that order.
    std::vector<xcb_window_t> Children(xcb_window_t window) {
        std::vector<xcb_window_t> children;
        auto* reply = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
        if (reply == nullptr) return children;
        const xcb_window_t* list = xcb_query_tree_children(reply);
        children.assign(list, list + xcb_query_tree_children_length(reply));
        std::free(reply);
        return children;
    }

    // XCB_WINDOW_NONE means either the root, which has no parent, or a failed query. The walks up
    // the tree end on it in both cases.
    xcb_window_t Parent(xcb_window_t window) {
        auto* reply = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr);
        const xcb_window_t parent = reply != nullptr ? reply->parent : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return parent;
    }

    // The window's ancestor that is a child of the root: the window
    // manager's frame around a managed window.
    xcb_window_t TopLevelOf(xcb_window_t window) {
        for (;;) {
            const xcb_window_t parent = Parent(window);
            // For a client inside a frame inside the root this returns the frame. The root passed
            // in comes back as itself.
            if (parent == m_root || parent == XCB_WINDOW_NONE) return window;
            window = parent;
        }
    }

    bool IsViewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
        // Viewable demands that the window and all its ancestors are mapped; a mapped window in an
        // unmapped frame does not count.
        const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    // The window's place on the screen.
    std::optional<Rect> Place(xcb_window_t window) {
        auto* geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
        if (geometry == nullptr) return std::nullopt;
        // Geometry gives a position relative to the parent, so the window's own origin is
        // translated to the root. A client at (4, 24) in a borderless frame at (100, 100) is
        // placed at (104, 124).
        auto* at = xcb_translate_coordinates_reply(
            m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0), nullptr);
        std::optional<Rect> place;
        if (at != nullptr) place = Rect{at->dst_x, at->dst_y, geometry->width, geometry->height};
        std::free(geometry);
        std::free(at);
        return place;
    }

    // Every window in the tree whose _NET_WM_PID is `pid`.
    std::vector<xcb_window_t> WindowsOf(pid_t pid) {
        std::vector<xcb_window_t> found;
        // An explicit stack makes this a depth-first walk. Children are pushed bottom to top and
        // popped in reverse, so parents come before their children and the topmost sibling comes
        // first.
        std::vector<xcb_window_t> todo{m_root};
        while (!todo.empty()) {
            const xcb_window_t window = todo.back();
            todo.pop_back();
            const std::vector<uint32_t> owner = Cardinals(window, "_NET_WM_PID");
            // A window without the property is not reported, but its children are still visited.
            if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid)) found.push_back(window);
            for (xcb_window_t child : Children(window)) todo.push_back(child);
        }
        return found;
    }

    // The viewable window of `pid` titled `title` whose size is `width` x
    // `height` (0: any).
    std::optional<xcb_window_t> FindWindow(pid_t pid, const std::string& title, int width = 0,
                                           int height = 0) {
        const std::vector<uint32_t> clients = Cardinals(m_root, "_NET_CLIENT_LIST");
        for (xcb_window_t window : WindowsOf(pid)) {
            // Only windows the window manager manages (not the tray icon);
            // without a window manager, the root's children.
            const bool managed = clients.empty()
                                     ? Parent(window) == m_root
                                     : std::find(clients.begin(), clients.end(), window) != clients.end();
            if (!managed) continue;
            // An empty title matches every window.
            if (!title.empty() && Text(window, "_NET_WM_NAME") != title) continue;
            if (!IsViewable(window)) continue;
            const std::optional<Rect> place = Place(window);
            if (!place) continue;
            // Width 0 turns off the height check too. With a width given, both must match exactly,
            // so leaving the height at its default of 0 then finds nothing.
            if (width != 0 && (place->width != width || place->height != height)) continue;
            // The first match wins, which is the topmost one given the order of WindowsOf.
            return window;
        }
        return std::nullopt;
    }

    // The window the system tray owns its selection with.
    xcb_window_t TrayOwner() {
        auto* reply = xcb_get_selection_owner_reply(
            m_c, xcb_get_selection_owner(m_c, Atom("_NET_SYSTEM_TRAY_S0")), nullptr);
        const xcb_window_t owner = reply != nullptr ? reply->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(reply);
        return owner;
    }

    // A window of `pid` embedded in the tray: viewable, small, and not a
    // window the window manager manages.
    std::optional<xcb_window_t> TrayIconOf(pid_t pid) {
        const std::vector<uint32_t> clients = Cardinals(m_root, "_NET_CLIENT_LIST");
        for (xcb_window_t window : WindowsOf(pid)) {
            if (std::find(clients.begin(), clients.end(), window) != clients.end()) continue;
            // A child of the root is not embedded in anything, so it cannot be an icon sitting in
            // the tray.
            if (Parent(window) == m_root || !IsViewable(window)) continue;
            const std::optional<Rect> place = Place(window);
            // The lower bound of 8 passes over tiny helper windows such as a 1 x 1 one.
            if (place && place->width <= 48 && place->height <= 48 && place->width >= 8) {
                return window;
            }
        }
        return std::nullopt;
    }

    // The deepest window under the point.
    xcb_window_t WindowAt(int x, int y) {
        xcb_window_t window = m_root;
        for (;;) {
            // The source is the root at every level, so x and y stay screen coordinates and need
            // no adjusting on the way down. The reply names the mapped child that holds the point,
            // or none at the deepest level.
            auto* reply = xcb_translate_coordinates_reply(
                m_c,
                xcb_translate_coordinates(m_c, m_root, window, static_cast<int16_t>(x),
                                          static_cast<int16_t>(y)),
                nullptr);
            const xcb_window_t child = reply != nullptr ? reply->child : xcb_window_t{XCB_WINDOW_NONE};
            std::free(reply);
            if (child == XCB_WINDOW_NONE) return window;
            window = child;
        }
    }

    // Walks up from `window`. It suits the result of WindowAt, which may be an inner child of the
    // window a test cares about.
    bool IsSelfOrAncestor(xcb_window_t ancestor, xcb_window_t window) {
        while (window != XCB_WINDOW_NONE) {
            // Compared before the root check, so the root counts as an ancestor of the windows
            // below it.
            if (window == ancestor) return true;
            if (window == m_root) return false;
            window = Parent(window);
        }
        return false;
    }

    std::optional<Rect> WorkArea() {
        const std::vector<uint32_t> area = Cardinals(m_root, "_NET_WORKAREA");
        // The property holds four values for each virtual desktop; with two desktops there are
        // eight, and the first desktop's four are used.
        if (area.size() < 4) return std::nullopt;
        return Rect{static_cast<int>(area[0]), static_cast<int>(area[1]),
                    static_cast<int>(area[2]), static_cast<int>(area[3])};
    }

    // XTest, each step waited for by the server before the next, as a
    // person's hand would be.
    void Click(int x, int y, uint8_t button = 1) {
        // A button event carries no position of its own and happens where the pointer is, so the
        // motion has to come first.
        Fake(XCB_MOTION_NOTIFY, 0, x, y);
        Pause(120);
        Fake(XCB_BUTTON_PRESS, button);
        Pause(80);
        Fake(XCB_BUTTON_RELEASE, button);
        Pause(80);
    }
    // The pointer moved there and left to rest, as a hand that hovers.
    void MovePointer(int x, int y) {
        Fake(XCB_MOTION_NOTIFY, 0, x, y);
        Pause(120);
    }
    // Takes a raw keycode, and the key goes to whatever has the keyboard focus. Without the
    // release the server would keep the key down and may repeat it.
    void Key(uint8_t keycode) {
        Fake(XCB_KEY_PRESS, keycode);
        Pause(50);
        Fake(XCB_KEY_RELEASE, keycode);
        Pause(50);
    }

    // Presses and releases the key that carries `symbol` unshifted on the
    // server's keyboard map (arrows, Return); false when no key has it.
    bool KeySym(xcb_keysym_t symbol) {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const uint8_t first = setup->min_keycode;
        // X keycodes start at 8 or above, so the count is at most 255 - 8 + 1 = 248 and fits in a
        // byte.
        const auto count = static_cast<uint8_t>(setup->max_keycode - first + 1);
        auto* map = xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, first, count),
                                                   nullptr);
        if (map == nullptr) return false;
        const int perKey = map->keysyms_per_keycode;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
        std::optional<uint8_t> keycode;
        for (int key = 0; key < count && !keycode && perKey > 0; ++key) {
            // The map is one flat array with perKey symbols for each key, the unshifted one first.
            // With perKey 7 and first 8, key 10 is read at index 70 and is keycode 18.
            if (symbols[key * perKey] == symbol) keycode = static_cast<uint8_t>(first + key);
        }
        // `symbols` points into this reply, so it is freed only after the search.
        std::free(map);
        if (!keycode) return false;
        Key(*keycode);
        return true;
    }

    // Types printable ASCII text on the server's keyboard map, with Shift
    // for a character on a key's second level. False, with nothing typed,
    // when a character is on no key.
    bool Type(const std::string& text) {
        const xcb_setup_t* setup = xcb_get_setup(m_c);
        const uint8_t first = setup->min_keycode;
        const auto count = static_cast<uint8_t>(setup->max_keycode - first + 1);
        auto* map = xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, first, count),
                                                   nullptr);
        if (map == nullptr) return false;
        const int perKey = map->keysyms_per_keycode;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map);
        // (keycode, level) of a keysym on the first two levels.
        auto find = [&](xcb_keysym_t symbol) -> std::optional<std::pair<uint8_t, int>> {
            // Level is the outer loop, so an unshifted key anywhere on the map is preferred to a
            // shifted one. The minimum keeps the index inside the key's own symbols when the map
            // has a single level.
            for (int level = 0; level < std::min(perKey, 2); ++level) {
                for (int key = 0; key < count; ++key) {
                    if (symbols[key * perKey + level] == symbol) {
                        return std::make_pair(static_cast<uint8_t>(first + key), level);
                    }
                }
            }
            return std::nullopt;
        };
        constexpr xcb_keysym_t kShiftLeft = 0xFFE1;
        // A map without this key is no failure in itself; it matters only once a character needs
        // the second level.
        const auto shift = find(kShiftLeft);
        std::vector<std::pair<uint8_t, int>> keys;
        // The whole text is resolved to keys before the first event is sent, which is what lets a
        // failure leave nothing typed.
        for (const char c : text) {
            // Printable ASCII characters are their own keysyms.
            const auto key = find(static_cast<unsigned char>(c));
            if (!key || (key->second == 1 && !shift)) break;
            keys.push_back(*key);
        }
        std::free(map);
        // The loop stops at the first character it cannot type, leaving fewer keys than
        // characters. Empty text passes and types nothing.
        if (keys.size() != text.size()) return false;
        for (const auto& [keycode, level] : keys) {
            // Shift is held for this one character only: "aB" sends a down and up, then Shift
            // down, b down and up, Shift up.
            if (level == 1) Fake(XCB_KEY_PRESS, shift->first);
            Fake(XCB_KEY_PRESS, keycode);
            Fake(XCB_KEY_RELEASE, keycode);
            if (level == 1) Fake(XCB_KEY_RELEASE, shift->first);
        }
        return true;
    }

    // Press, move by (dx, dy) in steps, release.
    void Drag(int x, int y, int dx, int dy) {
        Fake(XCB_MOTION_NOTIFY, 0, x, y);
        Pause(120);
        Fake(XCB_BUTTON_PRESS, 1);
        Pause(120);
        for (int step = 1; step <= 8; ++step) {
            // Multiplying before dividing makes the last step land exactly on the target: dx = 100
            // gives 12, 25, 37 and so on up to 100, where adding 100 / 8 eight times would stop at
            // 96.
            Fake(XCB_MOTION_NOTIFY, 0, x + dx * step / 8, y + dy * step / 8);
            Pause(40);
        }
        // Gives the program time to take in the final position before the button goes up.
        Pause(120);
        Fake(XCB_BUTTON_RELEASE, 1);
        Pause(80);
    }

    // Asks the window manager to minimise the window, as its title bar's
    // button or the keyboard would.
    void Iconify(xcb_window_t window) {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = Atom("WM_CHANGE_STATE");
        message.data.data32[0] = 3;  // IconicState
        // The message goes to the root with the substructure masks because that is where a window
        // manager listens; the window itself is named only inside the message.
        xcb_send_event(m_c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
        // The focus reply is discarded: waiting for it flushes the queue and proves that the
        // server has processed the earlier requests. It does not prove that the window manager has
        // acted, so the new state has to be polled for.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // The WM_STATE of a managed window: 1 normal, 3 minimised; 0 without one.
    uint32_t WmState(xcb_window_t window) {
        const std::vector<uint32_t> state = Cardinals(window, "WM_STATE");
        // The property's first value is the state; the second names an icon window and is ignored.
        return state.empty() ? 0 : state[0];
    }

    bool HasNetWmState(xcb_window_t window, const char* state) {
        const std::vector<uint32_t> states = Cardinals(window, "_NET_WM_STATE");
        // The property is a list of atoms, one for each state in force, so a window without it has
        // none of them.
        return std::find(states.begin(), states.end(), Atom(state)) != states.end();
    }

    xcb_window_t ActiveWindow() {
        const std::vector<uint32_t> active = Cardinals(m_root, "_NET_ACTIVE_WINDOW");
        return active.empty() ? xcb_window_t{XCB_WINDOW_NONE} : active[0];
    }

    void ForceScreenSaver(bool on) {
        xcb_force_screen_saver(m_c, on ? XCB_SCREEN_SAVER_ACTIVE : XCB_SCREEN_SAVER_RESET);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    // The desktop's own colour behind every window, for screenshots a
    // person can read.
    void PaintRootBackground(uint32_t rgb) {
        // The value is used as a raw pixel, which presumes a TrueColor root where it reads as
        // 0xRRGGBB. Setting it repaints nothing by itself.
        xcb_change_window_attributes(m_c, m_root, XCB_CW_BACK_PIXEL, &rgb);
        // Width and height 0 reach to the far edges, so the whole root is repainted with the new
        // background.
        xcb_clear_area(m_c, 0, m_root, 0, 0, 0, 0);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    QImage Screenshot(const Rect& area) {
        QImage picture;
        auto* reply = xcb_get_image_reply(
            m_c,
            xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(area.x),
                          static_cast<int16_t>(area.y), static_cast<uint16_t>(area.width),
                          static_cast<uint16_t>(area.height), ~0u),
            nullptr);
        // The area has to lie within the screen; the server refuses one that reaches outside, and
        // the picture is then null.
        if (reply == nullptr) return picture;
        const int bytes = xcb_get_image_data_length(reply);
        // Accepts only 4 bytes a pixel with no row padding: 100 x 50 has to be 20000 bytes.
        // Another layout gives a null picture instead of garbled colours.
        if (bytes == area.width * area.height * 4) {
            // This QImage only borrows the reply's memory, so the deep copy has to be made before
            // the reply is freed.
            picture = QImage(xcb_get_image_data(reply), area.width, area.height, area.width * 4,
                             QImage::Format_RGB32)
                          .copy();
        }
        std::free(reply);
        return picture;
    }
    QImage Screenshot() {
        const std::optional<Rect> screen = Place(m_root);
        return screen ? Screenshot(*screen) : QImage();
    }

private:
    // `detail` is the button or the keycode; for a motion, 0 makes x and y absolute. The root and
    // the coordinates matter only for motions.
    void Fake(uint8_t type, uint8_t detail, int x = 0, int y = 0) {
        xcb_test_fake_input(m_c, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? m_root : xcb_window_t{XCB_WINDOW_NONE},
                            static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }
    // The round trip in Fake covers the server alone; these waits leave the program under test
    // time to react.
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
};

}  // namespace desktope2e
