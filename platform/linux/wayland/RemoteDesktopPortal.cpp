/*
 * Drives the desktop portal's remote control session over sd-bus and feeds input into it. The
 * constructor connects and probes, Begin() sends the first request, and each Response signal
 * dispatched by Service() sends the next one: create, select devices, start, ready. Service() must
 * therefore keep being called, or the session never gets past its first step. Input is dropped
 * until the state is Ready. PortalInputInjector sits on top and turns virtual keys, characters and
 * cursor positions into the portal's notifications.
 */
#include "platform/linux/wayland/RemoteDesktopPortal.h"

#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/linux/SdBusLibrary.h"
#include "platform/linux/VirtualKeyMap.h"

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// Device kinds are bits; both are asked for together as 1 | 2 = 3.
constexpr uint32_t kDeviceKeyboard = 1;
constexpr uint32_t kDevicePointer = 2;
// In microseconds, so the probe in the constructor can block for two seconds at most.
constexpr uint64_t kProbeTimeoutUs = 2'000'000;

}  // namespace

// The mutex is taken by the public methods, not in here, and OnResponse() already runs under the
// lock of Service(); locking again inside would deadlock. IsAvailable() goes without it because
// `available` is written only during construction.
struct RemoteDesktopPortal::Impl {
    const SdBusLibrary* lib = LoadSdBusLibrary();
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    bool available = false;
    State state = State::Unavailable;
    std::string sender;       // our unique name as request paths spell it
    std::string expectedPath; // the request whose Response comes next
    std::string session;
    unsigned tokens = 0;
    std::mutex mutex;

    // A new number for each request keeps their paths apart, so a late answer to an earlier
    // request does not match the expected one.
    std::string NextToken() { return "telvanta" + std::to_string(++tokens); }
    // For sender 1_42 and token telvanta1 the path ends in /request/1_42/telvanta1.
    std::string RequestPath(const std::string& token) const {
        return std::string(kPortalPath) + "/request/" + sender + "/" + token;
    }

    // A portal call whose answer comes as a Response signal: the request's
    // path is known before the call, so no answer can slip past.
    bool Request(const char* method, const std::string& token, const char* types, auto... arguments) {
        expectedPath = RequestPath(token);
        sd_bus_error error{};  // all empty, as SD_BUS_ERROR_NULL (a C compound literal) makes it
        sd_bus_message* reply = nullptr;
        // The arguments pass through C varargs, so `types` must describe them exactly in number,
        // order and width. This reply only says whether the call was accepted; its content is not
        // needed, as the path is already known.
        const int result = lib->call_method(bus, kPortalService, kPortalPath, kRemoteDesktop, method, &error, &reply,
                                            types, arguments...);
        lib->error_free(&error);
        if (reply != nullptr) lib->message_unref(reply);
        return result >= 0;
    }

    // Refused is final: Begin() starts only from Idle and Notify() sends only in Ready.
    void Refuse(const char* why) {
        state = State::Refused;
        std::fprintf(stderr, "telvanta: warning: the remote desktop portal %s; phone keys and mouse are not available\n",
                     why);
    }

    // The match rule delivers the Response of any request, so those on another path are ignored
    // here.
    void OnResponse(sd_bus_message* message) {
        const char* path = lib->message_get_path(message);
        if (path == nullptr || expectedPath != path) return;
        uint32_t response = 2;
        if (lib->message_read(message, "u", &response) < 0) return;
        std::string sessionHandle;
        if (lib->message_enter_container(message, 'a', "{sv}") > 0) {
            while (lib->message_enter_container(message, 'e', "sv") > 0) {
                const char* key = nullptr;
                if (lib->message_read(message, "s", &key) < 0) break;
                if (key != nullptr && std::strcmp(key, "session_handle") == 0) {
                    const char* value = nullptr;
                    if (lib->message_read(message, "v", "s", &value) >= 0 && value != nullptr) sessionHandle = value;
                } else {
                    // The value has to be consumed even when it is not wanted, because sd-bus will
                    // not leave a container that still has unread members.
                    lib->message_skip(message, "v");
                }
                lib->message_exit_container(message);
            }
            lib->message_exit_container(message);
        }
        // Cleared before the switch, since the next Request() sets a new path there; clearing
        // afterwards would lose it. A repeated Response is ignored from here on.
        expectedPath.clear();
        if (response != 0) {
            // 1: the user said no; 2: the portal ended the request.
            Refuse(response == 1 ? "was not allowed" : "ended the request");
            return;
        }
        switch (state) {
        case State::Creating: {
            // Only the answer to CreateSession has to carry the handle; the later steps reuse the
            // stored one.
            if (sessionHandle.empty()) return Refuse("gave no session");
            session = sessionHandle;
            state = State::Selecting;
            const std::string token = NextToken();
            // In sd-bus varargs an array starts with its entry count, here 2, followed by key,
            // type and value for each entry. Adding an option means raising the count too.
            if (!Request("SelectDevices", token, "oa{sv}", session.c_str(), 2, "handle_token", "s", token.c_str(),
                         "types", "u", kDeviceKeyboard | kDevicePointer))
                Refuse("refused the devices");
            break;
        }
        case State::Selecting: {
            state = State::Starting;
            const std::string token = NextToken();
            if (!Request("Start", token, "osa{sv}", session.c_str(), "", 1, "handle_token", "s", token.c_str()))
                Refuse("refused to start");
            break;
        }
        case State::Starting: state = State::Ready; break;
        default: break;
        }
    }

    // Every notification begins with the session and an empty options array, supplied here, so
    // `types` must start with "oa{sv}" and callers pass only what follows. True means the message
    // was handed to the bus, not that the portal acted on it.
    bool Notify(const char* method, const char* types, auto... arguments) {
        if (state != State::Ready) return false;
        sd_bus_message* message = nullptr;
        if (lib->message_new_method_call(bus, &message, kPortalService, kPortalPath, kRemoteDesktop, method) < 0)
            return false;
        // Nothing waits for the portal's answer: a key costs one message.
        const bool sent = lib->message_append(message, types, session.c_str(), 0, arguments...) >= 0 &&
                          lib->message_set_expect_reply(message, 0) >= 0 && lib->send(bus, message, nullptr) >= 0;
        // Our reference is dropped whether or not sending worked; the bus holds its own for a
        // queued message.
        lib->message_unref(message);
        return sent;
    }
};

namespace {

// `data` is the Impl given to add_match, which lives on the heap and outlasts the slot. Returning
// 0 lets sd-bus carry on with other handlers.
int HandleResponse(sd_bus_message* message, void* data, sd_bus_error*) {
    static_cast<RemoteDesktopPortal::Impl*>(data)->OnResponse(message);
    return 0;
}

}  // namespace

// Each early return leaves `available` false and the state Unavailable, so the object can still be
// used but does nothing. An empty address means the user's session bus.
RemoteDesktopPortal::RemoteDesktopPortal(const std::string& busAddress) : m_pImpl(std::make_unique<Impl>()) {
    Impl& d = *m_pImpl;
    if (d.lib == nullptr) return;
    if (busAddress.empty()) {
        if (d.lib->open_user(&d.bus) < 0) d.bus = nullptr;
    } else if (d.lib->new_bus(&d.bus) >= 0) {
        // The client flag must be set before start: it makes the connection say Hello to the bus,
        // which is what assigns the unique name read below.
        if (d.lib->set_address(d.bus, busAddress.c_str()) < 0 || d.lib->set_bus_client(d.bus, 1) < 0 ||
            d.lib->start(d.bus) < 0) {
            d.lib->flush_close_unref(d.bus);
            d.bus = nullptr;
        }
    }
    if (d.bus == nullptr) return;
    const char* unique = nullptr;
    if (d.lib->get_unique_name(d.bus, &unique) < 0 || unique == nullptr) return;
    // ":1.42" appears in request paths as "1_42".
    for (const char* c = unique + 1; *c != '\0'; ++c) d.sender.push_back(*c == '.' ? '_' : *c);
    // The portal is started on demand: asking for its version starts it and
    // says whether it has the interface.
    sd_bus_error error{};  // all empty, as SD_BUS_ERROR_NULL (a C compound literal) makes it
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = nullptr;
    // Only the success of the call counts; the version itself is not read.
    if (d.lib->message_new_method_call(d.bus, &call, kPortalService, kPortalPath, "org.freedesktop.DBus.Properties",
                                       "Get") >= 0 &&
        d.lib->message_append(call, "ss", kRemoteDesktop, "version") >= 0)
        d.available = d.lib->call(d.bus, call, kProbeTimeoutUs, &error, &reply) >= 0;
    if (call != nullptr) d.lib->message_unref(call);
    if (reply != nullptr) d.lib->message_unref(reply);
    d.lib->error_free(&error);
    if (!d.available) return;
    d.state = State::Idle;
    // Installed once, ahead of any request, so that even an immediate Response is caught.
    d.available = d.lib->add_match(d.bus, &d.match,
                                   "type='signal',interface='org.freedesktop.portal.Request',member='Response'",
                                   HandleResponse, &d) >= 0;
    if (!d.available) d.state = State::Unavailable;
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    Impl& d = *m_pImpl;
    // The slot goes first, while its bus still exists. A non-null slot or bus implies that the
    // library was loaded.
    if (d.match != nullptr) d.lib->slot_unref(d.match);
    if (d.bus != nullptr) d.lib->flush_close_unref(d.bus);
}

bool RemoteDesktopPortal::IsAvailable() const { return m_pImpl->available; }

// For waiting on incoming messages; the descriptor stays the property of the bus and must not be
// closed by the caller.
int RemoteDesktopPortal::Fd() const {
    std::lock_guard lock(m_pImpl->mutex);
    if (m_pImpl->bus == nullptr || !m_pImpl->available) return -1;
    return m_pImpl->lib->get_fd(m_pImpl->bus);
}

RemoteDesktopPortal::State RemoteDesktopPortal::GetState() const {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->state;
}

// Returns once CreateSession is accepted or refused; the remaining steps happen in Service(). A
// second call does nothing, as the state is no longer Idle.
void RemoteDesktopPortal::Begin() {
    Impl& d = *m_pImpl;
    std::lock_guard lock(d.mutex);
    if (d.state != State::Idle) return;
    d.state = State::Creating;
    const std::string token = d.NextToken();
    if (!d.Request("CreateSession", token, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                   "telvanta"))
        d.Refuse("refused a session");
}

void RemoteDesktopPortal::Service() {
    Impl& d = *m_pImpl;
    std::lock_guard lock(d.mutex);
    if (d.bus == nullptr) return;
    // Bounded: a flood of messages cannot hold the tick.
    for (int i = 0; i < 64 && d.lib->process(d.bus, nullptr) > 0; ++i) {
    }
}

// The cast matches the signed "i" in the type string; keysyms and button codes travel that way,
// followed by 1 for down or 0 for up.
bool RemoteDesktopPortal::KeyboardKeysym(uint32_t keysym, bool down) {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->Notify("NotifyKeyboardKeysym", "oa{sv}iu", static_cast<int32_t>(keysym), down ? 1u : 0u);
}

bool RemoteDesktopPortal::PointerMotion(double dx, double dy) {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->Notify("NotifyPointerMotion", "oa{sv}dd", dx, dy);
}

bool RemoteDesktopPortal::PointerButton(uint32_t button, bool down) {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->Notify("NotifyPointerButton", "oa{sv}iu", static_cast<int32_t>(button), down ? 1u : 0u);
}

// Here the unsigned value comes first and the signed one second, the reverse of the key and button
// calls.
bool RemoteDesktopPortal::PointerAxisDiscrete(uint32_t axis, int32_t steps) {
    std::lock_guard lock(m_pImpl->mutex);
    return m_pImpl->Notify("NotifyPointerAxisDiscrete", "oa{sv}ui", axis, steps);
}

void RemoteDesktopPortal::Flush() {
    Impl& d = *m_pImpl;
    std::lock_guard lock(d.mutex);
    if (d.bus != nullptr) d.lib->flush(d.bus);
}

// ---------------------------------------------------------------------------

void PortalInputInjector::SendKey(uint8_t virtualKey, bool down) {
    // The portal takes keysyms rather than keys, so no layout lookup is needed and the first
    // candidate is used. A virtual key without keysyms is skipped.
    const auto keysyms = KeysymsForVirtualKey(virtualKey);
    if (!keysyms.empty()) m_portal.KeyboardKeysym(keysyms.front(), down);
}

void PortalInputInjector::SendButton(MouseButton button, bool down) {
    const uint32_t code = button == MouseButton::Left ? BTN_LEFT : button == MouseButton::Middle ? BTN_MIDDLE : BTN_RIGHT;
    m_portal.PointerButton(code, down);
    m_portal.Flush();
}

CursorPosition PortalInputInjector::GetCursor() { return m_cursor; }

void PortalInputInjector::SetCursor(CursorPosition position) {
    // The portal is told relative motion only, so the last requested position is kept here to take
    // the difference from. It moves on even when the portal is not ready and the motion is
    // dropped.
    const CursorPosition from = m_cursor;
    m_cursor = position;
    m_portal.PointerMotion(position.x - from.x, position.y - from.y);
    m_portal.Flush();
}

uint16_t PortalInputInjector::MapCharacter(char16_t) { return kNoKeyForCharacter; }

void PortalInputInjector::TypeUnmappedCharacter(char32_t codePoint) {
    if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return;
    const uint32_t keysym = codePoint == U'\n' ? XKB_KEY_Return : xkb_utf32_to_keysym(codePoint);
    // A character without a keysym is skipped silently.
    if (keysym == XKB_KEY_NoSymbol) return;
    m_portal.KeyboardKeysym(keysym, true);
    m_portal.KeyboardKeysym(keysym, false);
}

void PortalInputInjector::Flush() { m_portal.Flush(); }
