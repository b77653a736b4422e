/*
 * Keeps one client connection to a Wayland compositor and makes it anew after it has been lost.
 * Connect binds what the registry announces and creates the input devices; the callbacks at the
 * top turn libwayland's events into changes on a Toplevel or calls on the connection passed as
 * their data. Events are handled only while a method here reads or dispatches the display, so
 * state changes inside such calls. Service drives it from the program's loop: it dispatches while
 * connected and tries to reconnect otherwise. Losing the connection frees all proxies and
 * Toplevels, so pointers to them must not be kept across calls that read or flush.
 */
#include "platform/linux/wayland/WaylandConnection.h"

#include <poll.h>
#include <sys/timerfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fake-input-client-protocol.h"
#include "plasma-window-management-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "wlr-output-power-management-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

// A little under the retry timer's second, so each of its ticks may try.
constexpr auto kReconnectInterval = std::chrono::milliseconds(900);

void HandleGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WaylandConnection*>(data)->OnGlobal(registry, name, interface, version);
}
// An output or seat that goes away is simply no longer answered; nothing to do.
void HandleGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {HandleGlobal, HandleGlobalRemove};

// The data pointer was registered in OnToplevel or OnPlasmaWindow. Each Toplevel sits in its own
// heap allocation, so its address holds while m_toplevels grows or is compacted.
WaylandConnection::Toplevel& ToplevelOf(void* data) { return *static_cast<WaylandConnection::Toplevel*>(data); }

void HandleTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.title = title != nullptr ? title : "";
    // With no process known, the flag drops back to false, so a changed title opens the question
    // of the owner again. A known process id keeps it true.
    toplevel.ownerLooked = toplevel.ownerPid != 0;
}
void HandleAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.appId = appId != nullptr ? appId : "";
    toplevel.ownerLooked = toplevel.ownerPid != 0;
}
void HandleOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void HandleOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// The event carries the complete set of states, not a change, so all three flags start as false
// and a state absent from the array counts as off.
void HandleState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    bool activated = false;
    bool minimized = false;
    bool maximized = false;
    const std::size_t count = states->size / sizeof(uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        uint32_t state = 0;
        // The array is untyped bytes; copying each value out avoids relying on their alignment. A
        // size of 8 gives two states, read at offsets 0 and 4.
        std::memcpy(&state, static_cast<const char*>(states->data) + i * sizeof(uint32_t), sizeof state);
        activated = activated || state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
        minimized = minimized || state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED;
        maximized = maximized || state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MAXIMIZED;
    }
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.connection->OnToplevelState(toplevel, activated, minimized, maximized);
}
// Title, app id and state are applied as they arrive, so the event that ends a batch has nothing
// left to do.
void HandleDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void HandleClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.connection->OnToplevelClosed(toplevel);
}
// The entries are matched to events by position, so their order must stay that of the protocol.
// The manager is bound at version 2 at most, which keeps events of later versions from being sent
// to these handles.
const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener = {
    HandleTitle, HandleAppId, HandleOutputEnter, HandleOutputLeave, HandleState, HandleDone, HandleClosed};

void HandleNewToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* proxy) {
    static_cast<WaylandConnection*>(data)->OnToplevel(proxy);
}
void HandleManagerFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<WaylandConnection*>(data)->OnToplevelManagerFinished();
}
const zwlr_foreign_toplevel_manager_v1_listener kToplevelManagerListener = {HandleNewToplevel,
                                                                           HandleManagerFinished};

// One output's answer. SwitchOutputs owns one for each output, the two handlers below fill it in
// during its roundtrips, and it is read once they are over.
struct PowerResult {
    bool failed = false;
    bool answered = false;
    bool on = false;
};
void HandlePowerMode(void* data, zwlr_output_power_v1*, uint32_t mode) {
    static_cast<PowerResult*>(data)->answered = true;
    static_cast<PowerResult*>(data)->on = mode == ZWLR_OUTPUT_POWER_V1_MODE_ON;
}
// A refusal counts as an answer too, so answered alone does not mean that the mode is known; the
// reader must check failed as well.
void HandlePowerFailed(void* data, zwlr_output_power_v1*) {
    static_cast<PowerResult*>(data)->failed = true;
    static_cast<PowerResult*>(data)->answered = true;
}
const zwlr_output_power_v1_listener kPowerListener = {HandlePowerMode, HandlePowerFailed};

// KWin's windows. The title and app_id reset the owner as on wlroots,
// except that KWin names the process itself.
void HandlePlasmaTitle(void* data, org_kde_plasma_window*, const char* title) {
    ToplevelOf(data).title = title != nullptr ? title : "";
}
void HandlePlasmaAppId(void* data, org_kde_plasma_window*, const char* appId) {
    ToplevelOf(data).appId = appId != nullptr ? appId : "";
}
// All states come together as one bit mask, so each call replaces the three flags. With just the
// active and maximized bits set, the connection gets true, false, true.
void HandlePlasmaState(void* data, org_kde_plasma_window*, uint32_t flags) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.connection->OnToplevelState(toplevel, (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0,
                                         (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) != 0,
                                         (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MAXIMIZED) != 0);
}
void HandlePlasmaUnmapped(void* data, org_kde_plasma_window*) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.connection->OnToplevelClosed(toplevel);
}
// KWin gives the process directly, so no search is needed. A process id of 0 means it is not known
// and leaves the owner open.
void HandlePlasmaPid(void* data, org_kde_plasma_window*, uint32_t pid) {
    WaylandConnection::Toplevel& toplevel = ToplevelOf(data);
    toplevel.ownerPid = pid;
    toplevel.ownerLooked = pid != 0;
}
// These empty handlers must exist: libwayland aborts the program when an event arrives whose
// listener entry is null. Events with the same signature share one handler.
void IgnoreInt(void*, org_kde_plasma_window*, int32_t) {}
void IgnoreText(void*, org_kde_plasma_window*, const char*) {}
void IgnoreNothing(void*, org_kde_plasma_window*) {}
void IgnoreParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void IgnoreGeometry(void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {}
void IgnoreMenu(void*, org_kde_plasma_window*, const char*, const char*) {}
const org_kde_plasma_window_listener kPlasmaWindowListener = {
    HandlePlasmaTitle, HandlePlasmaAppId,  HandlePlasmaState, IgnoreInt,      IgnoreText, HandlePlasmaUnmapped,
    IgnoreNothing,     IgnoreParent,       IgnoreGeometry,    IgnoreNothing,  HandlePlasmaPid,
    IgnoreText,        IgnoreText,         IgnoreMenu,        IgnoreText,     IgnoreText, IgnoreText};

void IgnoreShowDesktop(void*, org_kde_plasma_window_management*, uint32_t) {}
// KWin announces just a number here; OnPlasmaWindow has to request the window object for it before
// title, state and process can arrive.
void HandlePlasmaNewWindow(void* data, org_kde_plasma_window_management*, uint32_t id) {
    static_cast<WaylandConnection*>(data)->OnPlasmaWindow(id);
}
void IgnoreStacking(void*, org_kde_plasma_window_management*, wl_array*) {}
void IgnoreStackingUuids(void*, org_kde_plasma_window_management*, const char*) {}
void IgnoreWindowUuid(void*, org_kde_plasma_window_management*, uint32_t, const char*) {}
const org_kde_plasma_window_management_listener kPlasmaManagerListener = {
    IgnoreShowDesktop, HandlePlasmaNewWindow, IgnoreStacking, IgnoreStackingUuids, IgnoreWindowUuid};

// The seat's keyboard is asked for only to learn the compositor's keymap:
// the keys KWin's input protocol takes are read through it.
void HandleSeatCapabilities(void* data, wl_seat*, uint32_t capabilities) {
    static_cast<WaylandConnection*>(data)->OnSeatCapabilities(capabilities);
}
void HandleSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {HandleSeatCapabilities, HandleSeatName};

// The descriptor belongs to the receiver of the event. OnSeatKeymap closes it on every path, so it
// must not be closed or used here afterwards.
void HandleKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
    static_cast<WaylandConnection*>(data)->OnSeatKeymap(format, fd, size);
}
void HandleEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
void HandleLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
void HandleKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void HandleModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
// The last entry is for the key repeat event, which needs version 4. The seat is bound at version
// 1 and its keyboard inherits that, so the null is never called.
const wl_keyboard_listener kKeyboardListener = {HandleKeymap, HandleEnter, HandleLeave, HandleKey, HandleModifiers,
                                                nullptr};

// The destroy request came with version 4; before it the proxy is only let go.
void DestroyPlasmaWindow(org_kde_plasma_window* window) {
    if (org_kde_plasma_window_get_version(window) >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION)
        org_kde_plasma_window_destroy(window);
    else
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window));
}

// Asking for more than the compositor offers is a protocol error that ends the connection, so the
// lower version wins: offered 3 and wanted 2 binds 2, offered 1 and wanted 2 binds 1. T must be
// the type that the interface describes, as the cast is unchecked.
template <typename T>
T* Bind(wl_registry* registry, uint32_t name, const wl_interface& interface, uint32_t offered, uint32_t wanted) {
    return static_cast<T*>(wl_registry_bind(registry, name, &interface, std::min(offered, wanted)));
}

}  // namespace

// A null name means that WAYLAND_DISPLAY is read at each attempt. A failed attempt is not reported
// here; the object then simply has no display.
WaylandConnection::WaylandConnection(const char* displayName) {
    if (displayName != nullptr) {
        m_name = displayName;
        m_bUseEnvironment = false;
    }
    // Connect and Disconnect take no lock themselves, so it is held around them here and in the
    // destructor.
    std::lock_guard lock(m_mutex);
    Connect();
}

WaylandConnection::~WaylandConnection() {
    std::lock_guard lock(m_mutex);
    Disconnect();
    // The timer is not part of the connection: Disconnect leaves it alone because it is needed
    // just when there is no display. It is therefore closed here.
    if (m_retryTimer >= 0) close(m_retryTimer);
}

// Expects that no display is open. On success the globals are bound, the devices exist and the
// keymap has been offered; a failure after connecting goes through Disconnect, so no half-made
// state remains.
bool WaylandConnection::Connect() {
    // Taken before anything can fail, so that an unsuccessful attempt also counts towards
    // kReconnectInterval.
    m_lastAttempt = std::chrono::steady_clock::now();
    const char* name = m_bUseEnvironment ? nullptr : m_name.c_str();
    if (m_bUseEnvironment) {
        const char* environment = std::getenv("WAYLAND_DISPLAY");
        // Without this check libwayland would fall back to a default socket name and might reach a
        // compositor that the environment does not name.
        if (environment == nullptr || *environment == '\0') return false;
    }
    m_pDisplay = wl_display_connect(name);
    if (m_pDisplay == nullptr) return false;
    // A different compositor may answer after a reconnection, so this is found out again from its
    // globals.
    m_bKwin = false;
    m_pRegistry = wl_display_get_registry(m_pDisplay);
    wl_registry_add_listener(m_pRegistry, &kRegistryListener, this);
    // The globals, then the first state of every toplevel they announce (and
    // the seat's keyboard, asked for on KWin); then that keyboard's keymap, so
    // that the first text is typed on the user's layout.
    if (wl_display_roundtrip(m_pDisplay) < 0 || wl_display_roundtrip(m_pDisplay) < 0 ||
        (m_pSeatKeyboard != nullptr && wl_display_roundtrip(m_pDisplay) < 0)) {
        Disconnect();
        return false;
    }
    // The virtual keyboard needs a seat, so without one it is not made. The pointer below can do
    // without: the protocol lets the seat be null.
    if (m_pSeat != nullptr && m_pKeyboardManager != nullptr)
        m_pKeyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_pKeyboardManager, m_pSeat);
    if (m_pPointerManager != nullptr)
        m_pPointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_pPointerManager, m_pSeat);
    // KWin asks why a program wants its input protocol; it may show the user.
    if (m_pFakeInput != nullptr)
        org_kde_kwin_fake_input_authenticate(m_pFakeInput, "Telvanta",
                                             "Keys, text and the mouse from your phone");
    ++m_generation;
    m_bEverOpened = true;
    // The new virtual keyboard has no keymap and no held keys. Clearing the sent revision makes
    // EnsureKeymap upload again although the text itself may not have changed.
    m_keymap.ResetState();
    m_keymapRevisionSent = 0;
    EnsureKeymap();
    // The devices exist before the first key: the seat announces them now.
    if (wl_display_roundtrip(m_pDisplay) < 0) {
        Disconnect();
        return false;
    }
    return true;
}

// Frees everything tied to the display, which must come last because proxies may not be touched
// once it is closed. Objects go before the managers that made them. All pointers end up null and
// the lists empty, so a second call does nothing.
void WaylandConnection::Disconnect() {
    // These belong to calls still waiting further up the stack. Emptying the list is how those
    // calls learn, through DropTransient, that their proxy is gone.
    for (wl_proxy* proxy : m_transient) wl_proxy_destroy(proxy);
    m_transient.clear();
    for (const std::unique_ptr<Toplevel>& toplevel : m_toplevels)
        if (toplevel->proxy != nullptr) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->proxy);
    if (m_pKeyboard != nullptr) zwp_virtual_keyboard_v1_destroy(m_pKeyboard);
    for (const std::unique_ptr<Toplevel>& toplevel : m_toplevels)
        if (toplevel->plasma != nullptr) DestroyPlasmaWindow(toplevel->plasma);
    if (m_pFakeInput != nullptr) org_kde_kwin_fake_input_destroy(m_pFakeInput);
    if (m_pPlasmaWindows != nullptr) org_kde_plasma_window_management_destroy(m_pPlasmaWindows);
    if (m_pSeatKeyboard != nullptr) wl_keyboard_destroy(m_pSeatKeyboard);
    if (m_pPointer != nullptr) zwlr_virtual_pointer_v1_destroy(m_pPointer);
    if (m_pKeyboardManager != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_pKeyboardManager));
    if (m_pPointerManager != nullptr) zwlr_virtual_pointer_manager_v1_destroy(m_pPointerManager);
    if (m_pToplevelManager != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_pToplevelManager));
    if (m_pOutputPower != nullptr) zwlr_output_power_manager_v1_destroy(m_pOutputPower);
    // At version 1 neither outputs nor the seat has a release request, so only the local proxy is
    // freed.
    for (wl_output* output : m_outputs) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(output));
    m_outputs.clear();
    m_toplevels.clear();
    if (m_pSeat != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_pSeat));
    if (m_pRegistry != nullptr) wl_registry_destroy(m_pRegistry);
    if (m_pDisplay != nullptr) {
        // The destroy requests above are merely buffered; this tries to send them before the
        // socket closes.
        wl_display_flush(m_pDisplay);
        wl_display_disconnect(m_pDisplay);
    }
    m_pKeyboard = nullptr;
    m_pPointer = nullptr;
    m_pFakeInput = nullptr;
    m_pPlasmaWindows = nullptr;
    m_pSeatKeyboard = nullptr;
    m_pKeyboardManager = nullptr;
    m_pPointerManager = nullptr;
    m_pToplevelManager = nullptr;
    m_pOutputPower = nullptr;
    m_pSeat = nullptr;
    m_pRegistry = nullptr;
    m_pDisplay = nullptr;
}

void WaylandConnection::Lost() {
    // The error is stored in the display, so it must be read before Disconnect frees it. Zero
    // means that no error was recorded.
    const int error = m_pDisplay != nullptr ? wl_display_get_error(m_pDisplay) : 0;
    Disconnect();
    // Counts the loss as an attempt, so the first reconnection waits for the interval instead of
    // following at once.
    m_lastAttempt = std::chrono::steady_clock::now();
    // A program loop that sleeps until a descriptor wakes it must still come
    // back to try again: a timer stands in for the connection meanwhile.
    if (m_retryTimer < 0) m_retryTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_retryTimer >= 0) {
        // Interval first, then the first expiry: it fires after one second and every second from
        // then on. The descriptor is made once and armed again at each later loss.
        const itimerspec every{{1, 0}, {1, 0}};
        timerfd_settime(m_retryTimer, 0, &every, nullptr);
    }
    std::fprintf(stderr,
                 "telvanta: warning: the Wayland compositor has gone away (%s); phone keys and windows do "
                 "nothing until it is back, the link goes on\n",
                 error != 0 ? std::strerror(error) : "connection closed");
}

// An error on a display is final in libwayland, so the only way on is a new connection. Callers
// must drop any proxy or Toplevel pointer when this returns false.
bool WaylandConnection::CheckAlive() {
    if (m_pDisplay == nullptr) return false;
    if (wl_display_get_error(m_pDisplay) == 0) return true;
    Lost();
    return false;
}

// Judged by the devices that were made, not by the globals seen: a keyboard manager without a seat
// gives no keyboard and is listed as missing too.
std::vector<std::string> WaylandConnection::MissingProtocols() const {
    std::vector<std::string> missing;
    // KWin's input protocol stands in for both devices.
    if (m_pKeyboard == nullptr && m_pFakeInput == nullptr)
        missing.push_back("offers no virtual keyboard (zwp_virtual_keyboard_manager_v1): phone keys are not available");
    if (m_pPointer == nullptr && m_pFakeInput == nullptr)
        missing.push_back("offers no virtual pointer (zwlr_virtual_pointer_manager_v1): the phone's mouse is not available");
    if (!HasToplevels())
        missing.push_back(m_pFakeInput != nullptr
                              ? "offers no window list (org_kde_plasma_window_management): windows cannot be found "
                                "or brought forward, so window requests are answered as for an application "
                                "without windows"
                              : "offers no window list (zwlr_foreign_toplevel_manager_v1): windows cannot be found "
                                "or brought forward");
    if (m_pOutputPower == nullptr)
        missing.push_back(
            "offers no output power control (zwlr_output_power_manager_v1): the monitor cannot be switched");
    return missing;
}

void WaylandConnection::OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    const std::string which(interface);
    // The test with rfind at position 0 means "starts with". It stands apart from the chain below
    // because a global that marks KWin, such as the input protocol, may also have to be bound
    // there.
    if (which.rfind("org_kde_kwin_", 0) == 0 || which == "org_kde_plasma_shell") m_bKwin = true;
    // Only the first seat is used. Bound at version 1, it sends its capabilities but not its name.
    if (which == wl_seat_interface.name && m_pSeat == nullptr) {
        m_pSeat = Bind<wl_seat>(registry, name, wl_seat_interface, version, 1);
        wl_seat_add_listener(m_pSeat, &kSeatListener, this);
    } else if (which == wl_output_interface.name) {
        // Every output is kept, since power is switched output by output.
        m_outputs.push_back(Bind<wl_output>(registry, name, wl_output_interface, version, 1));
    } else if (which == zwp_virtual_keyboard_manager_v1_interface.name) {
        m_pKeyboardManager = Bind<zwp_virtual_keyboard_manager_v1>(registry, name,
                                                                  zwp_virtual_keyboard_manager_v1_interface, version, 1);
    } else if (which == zwlr_virtual_pointer_manager_v1_interface.name) {
        m_pPointerManager = Bind<zwlr_virtual_pointer_manager_v1>(registry, name,
                                                                  zwlr_virtual_pointer_manager_v1_interface, version, 1);
    } else if (which == zwlr_foreign_toplevel_manager_v1_interface.name) {
        m_pToplevelManager = Bind<zwlr_foreign_toplevel_manager_v1>(
            registry, name, zwlr_foreign_toplevel_manager_v1_interface, version, 2);
        // Added before control returns to the dispatcher, so no window announced by the manager is
        // missed. The same holds for the other listeners added here.
        zwlr_foreign_toplevel_manager_v1_add_listener(m_pToplevelManager, &kToplevelManagerListener, this);
    } else if (which == org_kde_kwin_fake_input_interface.name) {
        // Version 4 brought keys; an older one moves only the pointer.
        m_pFakeInput = Bind<org_kde_kwin_fake_input>(registry, name, org_kde_kwin_fake_input_interface, version, 4);
    } else if (which == org_kde_plasma_window_management_interface.name) {
        // Version 11 announces windows by number; later ones add ids that
        // this program does not need.
        m_pPlasmaWindows = Bind<org_kde_plasma_window_management>(
            registry, name, org_kde_plasma_window_management_interface, version, 11);
        org_kde_plasma_window_management_add_listener(m_pPlasmaWindows, &kPlasmaManagerListener, this);
    } else if (which == zwlr_output_power_manager_v1_interface.name) {
        m_pOutputPower = Bind<zwlr_output_power_manager_v1>(registry, name, zwlr_output_power_manager_v1_interface,
                                                            version, 1);
    }
}

void WaylandConnection::OnToplevel(zwlr_foreign_toplevel_handle_v1* proxy) {
    auto toplevel = std::make_unique<Toplevel>();
    // Handles are never given twice in a session, across reconnections too;
    // 0 means no window, so the count skips it if it ever wraps.
    if (++m_lastHandle == kNoWindow) ++m_lastHandle;
    toplevel->handle = m_lastHandle;
    toplevel->proxy = proxy;
    // The listeners get only the Toplevel as data; through this they reach the connection.
    toplevel->connection = this;
    zwlr_foreign_toplevel_handle_v1_add_listener(proxy, &kToplevelListener, toplevel.get());
    m_toplevels.push_back(std::move(toplevel));
}

void WaylandConnection::OnPlasmaWindow(uint32_t id) {
    if (m_pPlasmaWindows == nullptr) return;
    auto toplevel = std::make_unique<Toplevel>();
    if (++m_lastHandle == kNoWindow) ++m_lastHandle;
    toplevel->handle = m_lastHandle;
    // A KWin window sets plasma and leaves proxy alone; a wlroots one does the reverse. The
    // cleanup code tests both to pick the right destroy call.
    toplevel->plasma = org_kde_plasma_window_management_get_window(m_pPlasmaWindows, id);
    toplevel->connection = this;
    org_kde_plasma_window_add_listener(toplevel->plasma, &kPlasmaWindowListener, toplevel.get());
    m_toplevels.push_back(std::move(toplevel));
}

// This event answers the bind of the seat, so it comes in Connect's second roundtrip, when the
// first has already bound the input protocol tested here. It may come again, hence the check that
// keeps the keyboard from being requested twice.
void WaylandConnection::OnSeatCapabilities(uint32_t capabilities) {
    // Only KWin's input protocol needs the compositor's keymap.
    if (m_pFakeInput == nullptr || m_pSeatKeyboard != nullptr) return;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) == 0) return;
    m_pSeatKeyboard = wl_seat_get_keyboard(m_pSeat);
    wl_keyboard_add_listener(m_pSeatKeyboard, &kKeyboardListener, this);
}

void WaylandConnection::OnSeatKeymap(uint32_t format, int fd, uint32_t size) {
    // The upper bound is 64 MiB (64 times 1048576 bytes). Anything of another format, empty or as
    // large as that is skipped and the previous keymap stays.
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size < (64u << 20)) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const char* text = static_cast<const char*>(mapped);
            // The size normally includes a closing zero, which is left out: 5 bytes holding "abcd"
            // and a zero give 4 characters. Without a zero the copy stops at the end of the
            // mapping.
            m_seatKeymap.assign(text, strnlen(text, size));
            ++m_seatKeymapRevision;
            munmap(mapped, size);
        }
    }
    close(fd);
}

void WaylandConnection::OnToplevelState(Toplevel& toplevel, bool activated, bool minimized, bool maximized) {
    // Only the change from inactive to active takes a new stamp, so a higher stamp means activated
    // later. With the counter at 7, activation gives 8, and a repeated active state leaves it at
    // 8.
    if (activated && !toplevel.activated) toplevel.activatedStamp = ++m_activationCounter;
    toplevel.activated = activated;
    toplevel.minimized = minimized;
    toplevel.maximized = maximized;
}

void WaylandConnection::OnToplevelClosed(Toplevel& toplevel) {
    // Kept (as closed) until the listing below drops it: a caller may hold
    // a pointer from Toplevels() while events are handled.
    toplevel.closed = true;
    // A closed window must not pass for the active one while it waits to be dropped.
    toplevel.activated = false;
}

// The compositor is done with the manager, so only the local proxy is freed; the null keeps
// Disconnect from freeing it twice. Windows already listed stay.
void WaylandConnection::OnToplevelManagerFinished() {
    if (m_pToplevelManager != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(m_pToplevelManager));
    m_pToplevelManager = nullptr;
}

// Uploads the keymap only when its revision differs from the one last sent. If the memory file
// cannot be made or filled, the sent revision stays as it was and the next call tries again.
void WaylandConnection::EnsureKeymap() {
    if (m_pKeyboard == nullptr || m_keymapRevisionSent == m_keymap.Revision()) return;
    const std::string& text = m_keymap.Text();
    const int fd = memfd_create("telvanta-keymap", MFD_CLOEXEC);
    if (fd < 0) return;
    // The compositor maps the whole size, the closing zero included.
    const std::size_t size = text.size() + 1;
    std::size_t written = 0;
    while (written < size) {
        // A write may take only part: if 60 of 100 bytes go through, the next round writes 40 from
        // offset 60.
        const ssize_t n = write(fd, text.c_str() + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (written == size) {
        // The request carries a copy of the descriptor; ours can go at once.
        zwp_virtual_keyboard_v1_keymap(m_pKeyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
        m_keymapRevisionSent = m_keymap.Revision();
        // A new keymap starts the compositor's modifier state afresh.
        const WaylandKeymap::Modifiers mods = m_keymap.CurrentModifiers();
        zwp_virtual_keyboard_v1_modifiers(m_pKeyboard, mods.depressed, mods.latched, mods.locked, mods.group);
    }
    close(fd);
}

// Milliseconds since m_epoch, for event timestamps that are 32 bits wide. The value wraps to 0
// after about 49.7 days.
uint32_t WaylandConnection::Now() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_epoch).count());
}

bool WaylandConnection::Flush() {
    if (m_pDisplay == nullptr) return false;
    while (wl_display_flush(m_pDisplay) < 0) {
        if (errno == EAGAIN) {
            // The socket is full: wait until the compositor takes more.
            pollfd out{wl_display_get_fd(m_pDisplay), POLLOUT, 0};
            // Room in the socket leads to another flush, and each such wait gets a fresh second.
            // If none comes within it, the connection is given up as lost, so a stuck compositor
            // cannot block the caller for good.
            if (poll(&out, 1, 1000) > 0) continue;
        }
        Lost();
        return false;
    }
    return true;
}

// Waits at most about the limit for events and handles them. True means that the connection still
// stands, not that anything arrived.
bool WaylandConnection::ReadWithin(std::chrono::milliseconds limit) {
    if (m_pDisplay == nullptr) return false;
    // Reading may be prepared only while no event is queued, so queued ones are handled first.
    // Once it succeeds, it must be ended by either reading or cancelling, as the two branches
    // below do.
    while (wl_display_prepare_read(m_pDisplay) != 0) {
        if (wl_display_dispatch_pending(m_pDisplay) < 0) return CheckAlive();
    }
    if (!Flush()) return false;  // it has disconnected; nothing is left to cancel
    pollfd in{wl_display_get_fd(m_pDisplay), POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&in, 1, static_cast<int>(limit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
        if (wl_display_read_events(m_pDisplay) < 0) return CheckAlive();
    } else {
        wl_display_cancel_read(m_pDisplay);
    }
    if (wl_display_dispatch_pending(m_pDisplay) < 0) return CheckAlive();
    return CheckAlive();
}

void WaylandConnection::Dispatch() { ReadWithin(std::chrono::milliseconds(0)); }

// A roundtrip with a time limit, unlike libwayland's own. The compositor answers the sync after
// the requests sent before it, so true means that their immediate events have been handled too.
bool WaylandConnection::Roundtrip(std::chrono::milliseconds limit) {
    if (m_pDisplay == nullptr) return false;
    struct Done {
        bool done = false;
    } state;
    static const wl_callback_listener kListener = {
        [](void* data, wl_callback*, uint32_t) { static_cast<Done*>(data)->done = true; }};
    wl_callback* callback = wl_display_sync(m_pDisplay);
    wl_callback_add_listener(callback, &kListener, &state);
    // If the connection is lost during the wait, Disconnect has to free this callback before it
    // closes the display.
    HoldTransient(reinterpret_cast<wl_proxy*>(callback));
    const bool done = WaitFor([&] { return state.done; }, limit);
    // Answered or not, it must not point at our stack any longer.
    if (DropTransient(reinterpret_cast<wl_proxy*>(callback))) wl_callback_destroy(callback);
    return done;
}

void WaylandConnection::Service() {
    if (m_pDisplay != nullptr) {
        Dispatch();
        return;
    }
    if (m_retryTimer >= 0) {
        uint64_t expirations = 0;
        // Unread expirations would keep the descriptor readable and wake the program's loop again
        // at once. The timer does not block, so the loop ends when nothing is left.
        while (read(m_retryTimer, &expirations, sizeof expirations) > 0) {
        }
    }
    // A compositor that was never reached is not tried again; only a connection that once got as
    // far as its devices is.
    if (!m_bEverOpened || std::chrono::steady_clock::now() - m_lastAttempt < kReconnectInterval) return;
    if (!Connect()) return;
    if (m_retryTimer >= 0) {
        // All zeros disarm the timer; it is kept for the next loss.
        const itimerspec off{};
        timerfd_settime(m_retryTimer, 0, &off, nullptr);
    }
    std::fprintf(stderr, "telvanta: the Wayland compositor is back: phone keys and windows work again\n");
}

// The descriptor changes from the display's to the timer's on a loss and back on a reconnection,
// so a caller should ask again before each wait instead of storing it.
int WaylandConnection::Fd() const {
    if (m_pDisplay != nullptr) return wl_display_get_fd(m_pDisplay);
    return m_bEverOpened ? m_retryTimer : -1;
}

// This is where closed windows are actually freed, so pointers from an earlier call may be dead
// after this one. To remember a window, keep its handle and use FindToplevel.
std::vector<WaylandConnection::Toplevel*> WaylandConnection::Toplevels() {
    std::erase_if(m_toplevels, [](const std::unique_ptr<Toplevel>& toplevel) {
        if (!toplevel->closed) return false;
        if (toplevel->proxy != nullptr) zwlr_foreign_toplevel_handle_v1_destroy(toplevel->proxy);
        if (toplevel->plasma != nullptr) DestroyPlasmaWindow(toplevel->plasma);
        return true;
    });
    std::vector<Toplevel*> toplevels;
    toplevels.reserve(m_toplevels.size());
    for (const std::unique_ptr<Toplevel>& toplevel : m_toplevels) toplevels.push_back(toplevel.get());
    return toplevels;
}

// Handles are not reused after a reconnection, so one from an earlier connection finds nothing
// instead of a different window.
WaylandConnection::Toplevel* WaylandConnection::FindToplevel(WindowHandle handle) {
    for (const std::unique_ptr<Toplevel>& toplevel : m_toplevels)
        if (toplevel->handle == handle && !toplevel->closed) return toplevel.get();
    return nullptr;
}

// True when at least one output confirmed the mode, not necessarily all of them. No answer counts
// as false.
bool WaylandConnection::SetOutputPower(bool on) { return SwitchOutputs(on).value_or(false); }

std::optional<bool> WaylandConnection::OutputPowerOn() {
    const std::optional<bool> state = SwitchOutputs(std::nullopt);
    if (!state) return std::nullopt;
    return *state;
}

// With a mode: switches every output, true when one was switched. Without:
// only asks, true when one output is on. None when nothing answered.
std::optional<bool> WaylandConnection::SwitchOutputs(std::optional<bool> on) {
    if (m_pOutputPower == nullptr || m_outputs.empty()) return std::nullopt;
    // Sized once and never grown, because the listeners keep pointers to its elements.
    std::vector<PowerResult> results(m_outputs.size());
    std::vector<zwlr_output_power_v1*> controls;
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        zwlr_output_power_v1* control = zwlr_output_power_manager_v1_get_output_power(m_pOutputPower, m_outputs[i]);
        zwlr_output_power_v1_add_listener(control, &kPowerListener, &results[i]);
        if (on) zwlr_output_power_v1_set_mode(control, *on ? ZWLR_OUTPUT_POWER_V1_MODE_ON : ZWLR_OUTPUT_POWER_V1_MODE_OFF);
        HoldTransient(reinterpret_cast<wl_proxy*>(control));
        controls.push_back(control);
    }
    // Brings each output's current mode or its refusal.
    Roundtrip();
    // A mode change is answered by a mode event once it has been made.
    if (on) Roundtrip();
    const bool stillOpen = IsOpen();
    bool answered = false;
    bool result = false;
    // Counts the controls made above, not m_outputs, which a lost connection empties in the
    // meantime.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const PowerResult& r = results[i];
        if (stillOpen && r.answered && !r.failed) {
            answered = true;
            // One match is enough. Asked to switch off, with one output reporting off and one on,
            // this gives true; when only asking, the same two also give true because one is on.
            result = result || (on ? r.on == *on : r.on);
        }
        // The controls must go before results does, since their listeners point into it. After a
        // lost connection they are already freed and must not be destroyed again.
        if (DropTransient(reinterpret_cast<wl_proxy*>(controls[i]))) zwlr_output_power_v1_destroy(controls[i]);
    }
    if (!answered) return std::nullopt;
    return result;
}

// For proxies that live only during one call. Whoever adds one must take it out with DropTransient
// and destroy it only if that returns true.
void WaylandConnection::HoldTransient(wl_proxy* proxy) { m_transient.push_back(proxy); }

bool WaylandConnection::DropTransient(wl_proxy* proxy) {
    // Gone already when the connection was lost meanwhile.
    const auto found = std::find(m_transient.begin(), m_transient.end(), proxy);
    if (found == m_transient.end()) return false;
    m_transient.erase(found);
    return true;
}
