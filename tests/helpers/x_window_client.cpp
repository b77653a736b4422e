// An X client with top-level windows for the window search tests: it opens
// N windows titled "Window 1" ... (or as given), with WM_CLASS and
// _NET_WM_PID set, maps all but the last few, and then records the keys
// pressed in its windows, one keysym name a line. When its windows are on
// the screen it writes their ids, one a line in the order they were created,
// to the ready file. It ends on SIGTERM or after the time-out.
//
// x_window_client [--windows N] [--unmapped K] [--title TEXT]... [--class NAME] [--instance NAME]
//                 [--ready FILE] [--keys FILE] [--timeout SECONDS] [--focus N]
//
// --focus N gives window N (from 1) the input focus once the windows are up,
// for tests that type into whatever holds the focus on a display with no
// window manager.
//
// Keys are named through the keyboard map read when it last changed; a key
// remapped only for one press may be named by the map before or after.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <xcb/xcb.h>
// xcb's XKB header names a structure field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerminate(int) { g_stop = 1; }

struct Options {
    int windows = 1;
    int unmapped = 0;
    std::vector<std::string> titles;
    std::string windowClass = "TvkHelper";
    std::string instance = "tvk-helper";
    std::string readyFile;
    std::string keysFile;
    int timeoutSeconds = 30;
    int focusWindow = 0;  // 0: leave the focus where it is
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (name == "--windows") options.windows = std::atoi(value);
        else if (name == "--unmapped") options.unmapped = std::atoi(value);
        else if (name == "--title") options.titles.emplace_back(value);
        else if (name == "--class") options.windowClass = value;
        else if (name == "--instance") options.instance = value;
        else if (name == "--ready") options.readyFile = value;
        else if (name == "--keys") options.keysFile = value;
        else if (name == "--timeout") options.timeoutSeconds = std::atoi(value);
        else if (name == "--focus") options.focusWindow = std::atoi(value);
        else return false;
    }
    return options.windows >= 0 && options.unmapped >= 0 && options.timeoutSeconds > 0 &&
           options.focusWindow >= 0 && options.focusWindow <= options.windows - options.unmapped;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

void SetText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
             const std::string& bytes) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<uint32_t>(bytes.size()), bytes.data());
}

std::vector<xcb_window_t> CreateWindows(xcb_connection_t* connection, const xcb_screen_t& screen,
                                        const Options& options) {
    const xcb_atom_t netWmName = InternAtom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8String = InternAtom(connection, "UTF8_STRING");
    const xcb_atom_t netWmPid = InternAtom(connection, "_NET_WM_PID");
    const std::string wmClass = options.instance + '\0' + options.windowClass + '\0';
    const uint32_t pid = static_cast<uint32_t>(getpid());
    std::vector<xcb_window_t> windows;
    for (int i = 0; i < options.windows; ++i) {
        const xcb_window_t window = xcb_generate_id(connection);
        const uint32_t values[] = {screen.white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        const auto offset = static_cast<int16_t>(10 * (i % 50));
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.root, offset, offset, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const std::size_t index = static_cast<std::size_t>(i);
        const std::string title =
            index < options.titles.size() ? options.titles[index] : "Window " + std::to_string(i + 1);
        SetText(connection, window, netWmName, utf8String, title);
        SetText(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (i < options.windows - options.unmapped) xcb_map_window(connection, window);
        windows.push_back(window);
    }
    return windows;
}

// Written under another name and renamed, so a reader never sees half of it.
void WriteReadyFile(const std::string& file, const std::vector<xcb_window_t>& windows) {
    const std::string partial = file + ".part";
    {
        std::ofstream out(partial);
        for (const xcb_window_t window : windows) out << window << '\n';
    }
    std::filesystem::rename(partial, file);
}

class KeyNamer {
public:
    explicit KeyNamer(xcb_connection_t* connection) : m_connection(connection) {
        uint8_t firstError = 0;
        if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &m_firstEvent,
                                         &firstError))
            return;
        m_device = xkb_x11_get_core_keyboard_device_id(connection);
        const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(m_device), events, 0, events, 0xFF,
                              0xFF, nullptr);
        Reload();
    }
    ~KeyNamer() {
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        xkb_context_unref(m_context);
    }

    bool IsMapChange(const xcb_generic_event_t& event) const {
        const uint8_t type = event.response_type & 0x7F;
        return type == XCB_MAPPING_NOTIFY || (m_firstEvent != 0 && type == m_firstEvent);
    }

    void Reload() {
        if (m_device < 0) return;
        xkb_keymap* keymap =
            xkb_x11_keymap_new_from_device(m_context, m_connection, m_device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return;
        if (m_state) xkb_state_unref(m_state);
        if (m_keymap) xkb_keymap_unref(m_keymap);
        m_keymap = keymap;
        m_state = xkb_state_new(keymap);
    }

    std::string Name(const xcb_key_press_event_t& press) {
        if (!m_state) return "keycode-" + std::to_string(press.detail);
        // The modifiers and group as the server saw them at the press.
        xkb_state_update_mask(m_state, press.state & 0xFF, 0, 0, 0, 0, (press.state >> 13) & 3);
        const xkb_keysym_t keysym = xkb_state_key_get_one_sym(m_state, press.detail);
        char name[64] = {};
        xkb_keysym_get_name(keysym, name, sizeof name);
        return name;
    }

private:
    xcb_connection_t* m_connection;
    xkb_context* m_context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    int32_t m_device = -1;
    uint8_t m_firstEvent = 0;
};

void RecordKeys(xcb_connection_t* connection, const Options& options) {
    KeyNamer namer(connection);
    std::ofstream keys;
    if (!options.keysFile.empty()) keys.open(options.keysFile, std::ios::app);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (!g_stop && !xcb_connection_has_error(connection)) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS && keys.is_open()) {
                keys << namer.Name(*reinterpret_cast<xcb_key_press_event_t*>(event)) << std::endl;
            } else if (namer.IsMapChange(*event)) {
                namer.Reload();
            }
            std::free(event);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--windows N] [--unmapped K] [--title TEXT]... [--class NAME] "
                             "[--ready FILE] [--keys FILE] [--timeout SECONDS] [--focus N]\n", argv[0]);
        return 2;
    }
    struct sigaction action {};
    action.sa_handler = OnTerminate;  // no SA_RESTART: poll must wake up
    sigaction(SIGTERM, &action, nullptr);

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "x_window_client: cannot connect to the X server\n");
        xcb_disconnect(connection);
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::vector<xcb_window_t> windows = CreateWindows(connection, *screen, options);
    if (options.focusWindow > 0) {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT,
                            windows[static_cast<std::size_t>(options.focusWindow - 1)], XCB_CURRENT_TIME);
    }
    // A round trip: every window is mapped, titled (and focused) before anyone is told.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    if (!options.readyFile.empty()) WriteReadyFile(options.readyFile, windows);
    RecordKeys(connection, options);
    xcb_disconnect(connection);
    return 0;
}
