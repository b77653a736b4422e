#include "platform/linux/X11Connection.h"

// xcb's XKB header names a structure field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/screensaver.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// A property change on our own hidden window; its notice carries the time.
constexpr const char* kTimeStampProperty = "TELVANTA_TIMESTAMP";

}  // namespace

X11Connection::X11Connection(const char* displayName) {
    xcb_connection_t* connection = xcb_connect(displayName, nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    if (!screens.rem) {
        xcb_disconnect(connection);
        return;
    }
    m_pConnection = connection;
    m_root = screens.data->root;
    SetUpExtensions();
}

X11Connection::~X11Connection() {
    if (m_pConnection) xcb_disconnect(m_pConnection);
}

void X11Connection::SetUpExtensions() {
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_pConnection, &xcb_test_id);
    m_bHasXTest = xtest && xtest->present;

    uint16_t major = 0, minor = 0;
    uint8_t firstEvent = 0, firstError = 0;
    if (xkb_x11_setup_xkb_extension(m_pConnection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &firstEvent,
                                    &firstError) == 1) {
        m_coreKeyboard = xkb_x11_get_core_keyboard_device_id(m_pConnection);
        m_bHasXkb = m_coreKeyboard >= 0;
        m_xkbFirstEvent = firstEvent;
    }
    if (m_bHasXkb) SelectKeyboardNotices();

    const xcb_query_extension_reply_t* saver = xcb_get_extension_data(m_pConnection, &xcb_screensaver_id);
    m_bHasScreenSaver = saver && saver->present;
    if (m_bHasScreenSaver) {
        m_screenSaverFirstEvent = saver->first_event;
        SelectScreenSaverNotices();
    }
}

void X11Connection::SelectScreenSaverNotices() {
    // The server tells every client that asks whenever its screen saver
    // comes on or goes off, however it was started.
    xcb_screensaver_select_input(m_pConnection, m_root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    xcb_flush(m_pConnection);
}

void X11Connection::SelectKeyboardNotices() {
    // A new keyboard or a changed map makes every keymap built so far stale.
    const uint16_t mapEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t allMapParts = 0xFF;
    // The group (a layout switch) is followed through its notices, so that
    // typing need not ask the server for the keyboard state each time. The
    // modifiers are left out: they change with every key press.
    xcb_xkb_select_events_details_t details{};
    details.affectState = details.stateDetails =
        XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH |
        XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_aux(m_pConnection, static_cast<xcb_xkb_device_spec_t>(m_coreKeyboard),
                              mapEvents | XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, mapEvents, allMapParts, allMapParts,
                              &details);
}

int X11Connection::WaitDescriptor() const {
    if (m_pConnection == nullptr || xcb_connection_has_error(m_pConnection)) return -1;
    return xcb_get_file_descriptor(m_pConnection);
}

xcb_atom_t X11Connection::Atom(const std::string& name) {
    if (!m_pConnection) return XCB_ATOM_NONE;
    std::lock_guard lock(m_mutex);
    if (auto it = m_atoms.find(name); it != m_atoms.end()) return it->second;
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_pConnection, xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
        nullptr));
    if (!reply) return XCB_ATOM_NONE;
    m_atoms.emplace(name, reply->atom);
    return reply->atom;
}

void X11Connection::PrefetchAtoms(std::initializer_list<const char*> names) {
    if (!m_pConnection) return;
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, xcb_intern_atom_cookie_t>> asked;
    for (const char* name : names) {
        const std::string text(name);
        if (m_atoms.contains(text)) continue;
        asked.emplace_back(text, xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(text.size()), name));
    }
    for (auto& [name, cookie] : asked) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_pConnection, cookie, nullptr));
        if (reply) m_atoms.emplace(name, reply->atom);
    }
}

bool X11Connection::Sync() {
    if (!m_pConnection) return false;
    XcbReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(m_pConnection, xcb_get_input_focus(m_pConnection), nullptr));
    return reply != nullptr;
}

void X11Connection::PumpEvents() {
    if (!m_pConnection) return;
    std::lock_guard dispatch(m_dispatchMutex);
    EventList events;
    {
        std::lock_guard lock(m_mutex);
        TakeEvents(false, events);
    }
    Dispatch(events);
}

void X11Connection::PumpReadyEvents() {
    if (!m_pConnection) return;
    // Cleared before the read: a readiness told while it runs is kept.
    const bool bRead = !m_bByReadiness.load() || m_bSocketReadable.exchange(false);
    std::lock_guard dispatch(m_dispatchMutex);
    EventList events;
    {
        std::lock_guard lock(m_mutex);
        TakeEvents(!bRead, events);
    }
    Dispatch(events);
}

bool X11Connection::TakeQueuedEvents() {
    if (!m_pConnection) return false;
    std::lock_guard dispatch(m_dispatchMutex);
    EventList events;
    {
        std::lock_guard lock(m_mutex);
        TakeEvents(true, events);
    }
    Dispatch(events);
    return !events.empty();
}

void X11Connection::TakeEvents(bool queuedOnly, EventList& events) {
    while (xcb_generic_event_t* event =
               queuedOnly ? xcb_poll_for_queued_event(m_pConnection) : xcb_poll_for_event(m_pConnection)) {
        events.emplace_back(event, std::free);
        NoteEvent(*event);
    }
}

void X11Connection::Dispatch(const EventList& events) {
    for (const auto& event : events) {
        // An error of a request nobody checks is dropped.
        if ((event->response_type & 0x7F) == 0) continue;
        // The listeners as they were when the event came, each called
        // unless a listener before it has removed it.
        std::vector<std::pair<int, EventListener>> listeners;
        {
            std::lock_guard lock(m_mutex);
            listeners = m_listeners;
        }
        for (const auto& [id, listener] : listeners) {
            bool bStillListening = false;
            {
                std::lock_guard lock(m_mutex);
                bStillListening = std::any_of(m_listeners.begin(), m_listeners.end(),
                                              [id = id](const auto& entry) { return entry.first == id; });
            }
            if (bStillListening) listener(*event);
        }
    }
}

int X11Connection::AddEventListener(EventListener listener) {
    std::lock_guard dispatch(m_dispatchMutex);
    std::lock_guard lock(m_mutex);
    const int id = m_nextListener++;
    m_listeners.emplace_back(id, std::move(listener));
    return id;
}

void X11Connection::RemoveEventListener(int id) {
    // Waits for a call in progress on another thread to end.
    std::lock_guard dispatch(m_dispatchMutex);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [id](const auto& entry) { return entry.first == id; });
}

void X11Connection::NoteEvent(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7F;
    if (type == 0) return;
    if (type == XCB_MAPPING_NOTIFY) {
        const auto& notice = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
        if (notice.request != XCB_MAPPING_POINTER) ++m_keyboardMappingGeneration;
    } else if (m_bHasXkb && type == m_xkbFirstEvent) {
        // Every XKB event keeps its own kind in the second byte.
        const uint8_t xkbType = reinterpret_cast<const xcb_xkb_map_notify_event_t&>(event).xkbType;
        if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
            ++m_keyboardMappingGeneration;
        } else if (xkbType == XCB_XKB_STATE_NOTIFY) {
            const auto& notice = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
            if (notice.deviceID == m_coreKeyboard) {
                m_keyboardGroups = {notice.baseGroup, notice.latchedGroup, notice.lockedGroup};
                ++m_keyboardStateGeneration;
            }
        }
    } else if (m_bHasScreenSaver && type == m_screenSaverFirstEvent + XCB_SCREENSAVER_NOTIFY) {
        const auto& notice = reinterpret_cast<const xcb_screensaver_notify_event_t&>(event);
        if (notice.state == XCB_SCREENSAVER_STATE_ON) ++m_screenSaverStarts;
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notice.window == m_timeStampWindow) m_lastPropertyTime = notice.time;
    }
}

X11Connection::KeyboardGroups X11Connection::LastKeyboardGroups() {
    std::lock_guard lock(m_mutex);
    return m_keyboardGroups;
}

xcb_window_t X11Connection::TimeStampWindow() {
    if (m_timeStampWindow != XCB_NONE) return m_timeStampWindow;
    const xcb_window_t window = xcb_generate_id(m_pConnection);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_pConnection, 0, window, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    m_timeStampWindow = window;
    return window;
}

xcb_timestamp_t X11Connection::ServerTime() {
    if (!m_pConnection) return XCB_CURRENT_TIME;
    const xcb_atom_t property = Atom(kTimeStampProperty);
    std::lock_guard dispatch(m_dispatchMutex);
    EventList events;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    {
        std::lock_guard lock(m_mutex);
        const xcb_window_t window = TimeStampWindow();
        m_lastPropertyTime = XCB_CURRENT_TIME;
        // Appending nothing changes nothing, yet the server reports the change
        // with its time; the round trip makes sure the notice has been read.
        xcb_change_property(m_pConnection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        Sync();
        TakeEvents(false, events);
        time = m_lastPropertyTime;
    }
    // The events read on the way are the listeners' too.
    Dispatch(events);
    return time;
}

std::vector<uint32_t> X11Connection::ReadCardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    if (!m_pConnection || window == XCB_NONE || property == XCB_ATOM_NONE) return {};
    constexpr uint32_t kMaxValues = 4096;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        m_pConnection, xcb_get_property(m_pConnection, 0, window, property, type, 0, kMaxValues), nullptr));
    if (!reply || reply->format != 32 || reply->type != type) return {};
    const int bytes = xcb_get_property_value_length(reply.get());
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    return std::vector<uint32_t>(values, values + bytes / 4);
}

bool X11Connection::HasLiveWindowManager() {
    // An EWMH window manager names a window of its own on the root, and that
    // window names itself; the pair vanishes with the manager.
    const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    const std::vector<uint32_t> onRoot = ReadCardinals(m_root, check, XCB_ATOM_WINDOW);
    if (onRoot.empty() || onRoot[0] == XCB_NONE) return false;
    const std::vector<uint32_t> onItself = ReadCardinals(onRoot[0], check, XCB_ATOM_WINDOW);
    return !onItself.empty() && onItself[0] == onRoot[0];
}

bool X11Connection::WindowManagerSupports(const std::string& atomName) {
    if (!m_pConnection || !HasLiveWindowManager()) return false;
    const std::vector<uint32_t> supported = ReadCardinals(m_root, Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM);
    return std::find(supported.begin(), supported.end(), Atom(atomName)) != supported.end();
}
