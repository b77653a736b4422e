// A small X client for the input tests: it opens a window, takes the focus and
// writes one line to standard output for every key and button event it gets:
//   ready <window id>
//   KeyPress keysym=<name> text=<UTF-8, control bytes as \xNN>
//   KeyRelease keysym=<name>
//   ButtonPress button=<n> x=<root x> y=<root y>      (ButtonRelease alike)
//   FocusIn / FocusOut
// It translates keys with the server's current keymap, read again at the
// first key after the server reports a change, and ends by itself after the given seconds
// (default 30) or when the server goes away.
//
// usage: x_event_recorder [seconds]

#include <poll.h>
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
#include <string>

namespace {

struct Keyboard {
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    int32_t device = -1;
    bool stale = false;  // a change notice came after the last reading

    bool Reload(xcb_connection_t* connection) {
        xkb_keymap* fresh = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!fresh) return false;
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        keymap = fresh;
        state = xkb_state_new(keymap);
        stale = false;
        return state != nullptr;
    }
};

void Print(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += *p;
        }
    }
    return out;
}

void RecordKey(xcb_connection_t* connection, Keyboard& keyboard, const xcb_key_press_event_t& event,
               bool press) {
    // Read once for a whole burst of change notices, when a key needs it.
    if (keyboard.stale) keyboard.Reload(connection);
    // The event's state carries the modifiers and, for XKB clients, the group
    // in bits 13 and 14.
    xkb_state_update_mask(keyboard.state, event.state & 0xFF, 0, 0, 0, 0, (event.state >> 13) & 3);
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(keyboard.state, event.detail);
    char name[64];
    if (xkb_keysym_get_name(keysym, name, sizeof name) < 0) std::snprintf(name, sizeof name, "0x%X", keysym);
    std::string line = std::string(press ? "KeyPress" : "KeyRelease") + " keysym=" + name;
    if (press) {
        char text[64];
        xkb_state_key_get_utf8(keyboard.state, event.detail, text, sizeof text);
        line += " text=" + Escaped(text);
    }
    Print(line);
}

void RecordButton(const xcb_button_press_event_t& event, bool press) {
    Print(std::string(press ? "ButtonPress" : "ButtonRelease") + " button=" + std::to_string(event.detail) +
          " x=" + std::to_string(event.root_x) + " y=" + std::to_string(event.root_y));
}

xcb_window_t OpenWindow(xcb_connection_t* connection, xcb_screen_t* screen) {
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->white_pixel,
                               XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                   XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                                   XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const char title[] = "x_event_recorder";
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    xcb_map_window(connection, window);
    xcb_flush(connection);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 30);

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "x_event_recorder: cannot open the display\n");
        return 1;
    }
    Keyboard keyboard;
    keyboard.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) ||
        (keyboard.device = xkb_x11_get_core_keyboard_device_id(connection)) < 0 || !keyboard.Reload(connection)) {
        std::fprintf(stderr, "x_event_recorder: no XKB keyboard\n");
        return 1;
    }
    const uint8_t xkbEvent = xcb_get_extension_data(connection, &xcb_xkb_id)->first_event;
    const uint16_t notices = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(keyboard.device), notices, 0, notices,
                          0xFF, 0xFF, nullptr);

    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = OpenWindow(connection, screen);
    bool ready = false;

    while (true) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection)) return 0;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
            continue;
        }
        const uint8_t type = event->response_type & 0x7F;
        switch (type) {
            case XCB_MAP_NOTIFY:
                if (!ready) {
                    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
                    // A round trip, so the focus is ours before anyone is told we are ready.
                    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
                    ready = true;
                    Print("ready " + std::to_string(window));
                }
                break;
            case XCB_KEY_PRESS:
            case XCB_KEY_RELEASE:
                RecordKey(connection, keyboard, *reinterpret_cast<xcb_key_press_event_t*>(event), type == XCB_KEY_PRESS);
                break;
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE:
                RecordButton(*reinterpret_cast<xcb_button_press_event_t*>(event), type == XCB_BUTTON_PRESS);
                break;
            case XCB_FOCUS_IN:
                Print("FocusIn");
                break;
            case XCB_FOCUS_OUT:
                Print("FocusOut");
                break;
            case XCB_MAPPING_NOTIFY:
                keyboard.stale = true;
                break;
            default:
                if (type == xkbEvent) keyboard.stale = true;
                break;
        }
        free(event);
    }
}
