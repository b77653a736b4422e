#pragma once
// One connection to the Wayland compositor named by $WAYLAND_DISPLAY, shared
// by the input, window and display backends, with the virtual keyboard and
// pointer the program types and points with for the whole session: a seat
// gains a keyboard only when a device appears, so devices made per key entry
// would lose their first events.
//
// When the compositor goes away the connection says so once and every
// backend quietly does nothing; Service, called on every tick of the main
// loop, connects again once the compositor is back.
//
// Everything here is guarded by one lock: the cursor moves from the
// fluid-move worker while the main thread types and lists windows.

#include <chrono>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/IWindowFocus.h"
#include "platform/linux/wayland/WaylandKeymap.h"

struct wl_display;
struct wl_proxy;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_output_power_manager_v1;
struct wl_keyboard;
struct org_kde_kwin_fake_input;
struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

class WaylandConnection {
public:
    // A toplevel window as the compositor describes it, with the handle we
    // gave it: stable while it lives, never given again in this session.
    struct Toplevel {
        WindowHandle handle = kNoWindow;
        std::string title;  // as the compositor sent it; not checked to be UTF-8
        std::string appId;
        bool activated = false;
        bool minimized = false;
        bool maximized = false;
        bool closed = false;
        uint64_t activatedStamp = 0;  // larger: activated more recently
        uint32_t ownerPid = 0;
        bool ownerLooked = false;  // the owner has been looked for since title/app_id last changed
        // One of the two: a wlroots compositor's handle, or KWin's window.
        zwlr_foreign_toplevel_handle_v1* proxy = nullptr;
        org_kde_plasma_window* plasma = nullptr;
        WaylandConnection* connection = nullptr;
    };

    // nullptr connects to $WAYLAND_DISPLAY.
    explicit WaylandConnection(const char* displayName = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    std::unique_lock<std::recursive_mutex> Lock() { return std::unique_lock(m_mutex); }

    // Connected and the compositor still there.
    bool IsOpen() const { return m_pDisplay != nullptr; }
    // Ever connected: a compositor that went away may come back.
    bool WasOpened() const { return m_bEverOpened; }
    bool HasVirtualKeyboard() const { return m_pKeyboard != nullptr; }
    bool HasVirtualPointer() const { return m_pPointer != nullptr; }
    bool HasToplevels() const { return m_pToplevelManager != nullptr || m_pPlasmaWindows != nullptr; }
    // KWin's input protocol, offered only to programs its installed desktop
    // entry lets in (X-KDE-Wayland-Interfaces).
    bool HasFakeInput() const { return m_pFakeInput != nullptr; }
    bool HasOutputPower() const { return m_pOutputPower != nullptr; }
    // The compositor is KWin (it offers KDE's own globals to every program),
    // whether or not it lets this program use its input protocol.
    bool IsKwin() const { return m_bKwin; }
    // What the backends need of the protocols this compositor lacks, as
    // clauses of the start-up line; empty when it offers everything.
    std::vector<std::string> MissingProtocols() const;

    // Counts the connections made; backends keep per-connection state by it.
    uint64_t Generation() const { return m_generation; }

    zwp_virtual_keyboard_v1* VirtualKeyboard() { return m_pKeyboard; }
    zwlr_virtual_pointer_v1* VirtualPointer() { return m_pPointer; }
    org_kde_kwin_fake_input* FakeInput() { return m_pFakeInput; }
    // The keymap the compositor types with (the user's layout), as its seat
    // last sent it; empty while none has come. The revision counts changes.
    const std::string& SeatKeymap() const { return m_seatKeymap; }
    uint64_t SeatKeymapRevision() const { return m_seatKeymapRevision; }
    wl_seat* Seat() { return m_pSeat; }
    WaylandKeymap& Keymap() { return m_keymap; }
    // Uploads the keymap when the compositor does not have its latest form.
    void EnsureKeymap();
    // Milliseconds on one clock, for the time stamps input requests carry.
    uint32_t Now() const;

    // Sends what is queued. False (and the loss handled) when the
    // compositor has gone.
    bool Flush();
    // Handles the events that have arrived, without waiting.
    void Dispatch();
    // Waits until the compositor has handled every request sent so far and
    // its answers are handled here, at most `limit`.
    bool Roundtrip(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    // Handles events as they arrive until `done` holds or `limit` has passed.
    template <typename Done>
    bool WaitFor(Done done, std::chrono::milliseconds limit);
    // On every tick: events, and a new connection once a lost compositor is back.
    void Service();
    // The descriptor to wait on: the connection's; while a lost compositor
    // is away, a timer that fires once a second for the next try; -1 when
    // there never was a connection.
    int Fd() const;

    // The toplevels in the order the compositor announced them.
    std::vector<Toplevel*> Toplevels();
    Toplevel* FindToplevel(WindowHandle handle);

    // Every output into the mode; false when none was switched.
    bool SetOutputPower(bool on);
    // Whether an output is on, as the compositor reports it; none without
    // output power management.
    std::optional<bool> OutputPowerOn();

    // Internal: the protocol's listeners call these.
    void OnGlobal(wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    void OnToplevel(zwlr_foreign_toplevel_handle_v1* proxy);
    void OnToplevelState(Toplevel& toplevel, bool activated, bool minimized, bool maximized);
    void OnToplevelClosed(Toplevel& toplevel);
    void OnToplevelManagerFinished();
    void OnPlasmaWindow(uint32_t id);
    void OnSeatCapabilities(uint32_t capabilities);
    void OnSeatKeymap(uint32_t format, int fd, uint32_t size);

private:
    bool Connect();
    void Disconnect();
    void Lost();
    bool CheckAlive();
    bool ReadWithin(std::chrono::milliseconds limit);
    std::optional<bool> SwitchOutputs(std::optional<bool> on);
    // Short-lived objects (a sync callback, an output's power control):
    // destroyed by their user, or with the connection when it is lost first.
    void HoldTransient(wl_proxy* proxy);
    // True when the caller is to destroy it (it was not lost with the connection).
    bool DropTransient(wl_proxy* proxy);

    std::recursive_mutex m_mutex;
    std::string m_name;  // as given, or empty for $WAYLAND_DISPLAY
    bool m_bUseEnvironment = true;
    wl_display* m_pDisplay = nullptr;
    wl_registry* m_pRegistry = nullptr;
    wl_seat* m_pSeat = nullptr;
    std::vector<wl_output*> m_outputs;
    zwp_virtual_keyboard_manager_v1* m_pKeyboardManager = nullptr;
    zwlr_virtual_pointer_manager_v1* m_pPointerManager = nullptr;
    zwlr_foreign_toplevel_manager_v1* m_pToplevelManager = nullptr;
    zwlr_output_power_manager_v1* m_pOutputPower = nullptr;
    zwp_virtual_keyboard_v1* m_pKeyboard = nullptr;
    zwlr_virtual_pointer_v1* m_pPointer = nullptr;
    org_kde_kwin_fake_input* m_pFakeInput = nullptr;
    org_kde_plasma_window_management* m_pPlasmaWindows = nullptr;
    wl_keyboard* m_pSeatKeyboard = nullptr;
    std::string m_seatKeymap;
    uint64_t m_seatKeymapRevision = 0;
    bool m_bKwin = false;
    WaylandKeymap m_keymap;
    uint64_t m_keymapRevisionSent = 0;
    std::vector<std::unique_ptr<Toplevel>> m_toplevels;
    std::vector<wl_proxy*> m_transient;
    WindowHandle m_lastHandle = kNoWindow;
    uint64_t m_activationCounter = 0;
    uint64_t m_generation = 0;
    bool m_bEverOpened = false;
    std::chrono::steady_clock::time_point m_lastAttempt{};
    int m_retryTimer = -1;
    std::chrono::steady_clock::time_point m_epoch = std::chrono::steady_clock::now();
};

template <typename Done>
bool WaylandConnection::WaitFor(Done done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Dispatch();
    while (!done()) {
        if (!IsOpen()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        ReadWithin(left);
    }
    return true;
}
