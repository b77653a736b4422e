#pragma once
// One connection to the X server named by $DISPLAY, shared by the input and
// window backends. xcb itself may be used from several threads (the cursor
// moves from the fluid-move worker); what this class keeps for itself (atom
// names, the event pump, the time-stamp window) is guarded by its own mutex.

#include <xcb/xcb.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <cstdint>
#include <mutex>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

class X11Connection {
public:
    // nullptr connects to $DISPLAY. Check IsOpen(): without a server every
    // backend built on the connection quietly does nothing.
    explicit X11Connection(const char* displayName = nullptr);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    bool IsOpen() const { return m_pConnection != nullptr; }
    // The socket to the server, readable when events come; -1 when the
    // connection is closed or has failed (it would then read as ready for ever).
    int WaitDescriptor() const;
    xcb_connection_t* Get() const { return m_pConnection; }
    xcb_window_t Root() const { return m_root; }
    bool HasXTest() const { return m_bHasXTest; }
    bool HasXkb() const { return m_bHasXkb; }
    // The XKB device id of the core keyboard; valid when HasXkb().
    int32_t CoreKeyboard() const { return m_coreKeyboard; }

    xcb_atom_t Atom(const std::string& name);
    // Interns the names not known yet with all requests sent first and the
    // replies taken after: one round trip instead of one per name.
    void PrefetchAtoms(std::initializer_list<const char*> names);

    // A round trip: when it returns, the server has handled every request
    // sent before it. False when the connection has failed.
    bool Sync();

    // Reads whatever events have arrived, without waiting. Nobody else reads
    // events from this connection, so errors of unchecked requests and the
    // notices below would otherwise pile up in xcb's queue.
    void PumpEvents();

    // Handles the events xcb has already read into its own queue, without
    // reading the socket; true when there were any. Events that come while
    // a reply is awaited land there and leave the socket quiet, so a loop
    // about to sleep on the socket asks this first and, on true, does not
    // sleep.
    bool TakeQueuedEvents();

    // For a loop that sleeps on WaitDescriptor(): after FollowSocketByReadiness,
    // PumpReadyEvents reads the socket only when SocketReadable has been
    // called since its last read, and otherwise takes xcb's queued events
    // alone, with no system call. Without it, PumpReadyEvents is PumpEvents.
    void FollowSocketByReadiness() { m_bByReadiness.store(true); }
    void SocketReadable() { m_bSocketReadable.store(true); }
    void PumpReadyEvents();

    // Counts the keyboard mapping changes seen by PumpEvents; a keymap built
    // under an older count is out of date.
    uint64_t KeyboardMappingGeneration() const { return m_keyboardMappingGeneration.load(); }

    // The core keyboard's groups as its last state notice gave them; the
    // count of those notices tells a reader whether it has seen the last.
    struct KeyboardGroups {
        int32_t base = 0;
        int32_t latched = 0;
        int32_t locked = 0;
    };
    uint64_t KeyboardStateGeneration() const { return m_keyboardStateGeneration.load(); }
    KeyboardGroups LastKeyboardGroups();

    // Counts the times PumpEvents saw the screen saver come on; stays 0 on a
    // server without the MIT-SCREEN-SAVER extension.
    uint64_t ScreenSaverStarts() const { return m_screenSaverStarts.load(); }

    // A real server time stamp, for requests that window managers judge by
    // time (activation); XCB_CURRENT_TIME when the server gave none.
    xcb_timestamp_t ServerTime();

    // True when a live EWMH window manager lists `atomName` in _NET_SUPPORTED.
    // A list left on the root by a window manager that has since ended does
    // not count.
    bool WindowManagerSupports(const std::string& atomName);

    // Called with every event PumpEvents reads, after the connection's own
    // lock is let go: a listener may ask the connection anything (an atom,
    // the server time) and may add or remove listeners. Once
    // RemoveEventListener has returned, the listener is not called again.
    // The id removes it again.
    using EventListener = std::function<void(const xcb_generic_event_t&)>;
    int AddEventListener(EventListener listener);
    void RemoveEventListener(int id);

    // A 32-bit property of `window` as a list of values; empty when absent.
    std::vector<uint32_t> ReadCardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

private:
    void SetUpExtensions();
    void SelectKeyboardNotices();
    void SelectScreenSaverNotices();
    using EventList = std::vector<std::unique_ptr<xcb_generic_event_t, void (*)(void*)>>;
    // Notes in the connection's own state what `event` says; under m_mutex.
    void NoteEvent(const xcb_generic_event_t& event);
    // Moves the events waiting (in xcb's queue only, or also on the socket)
    // into `events`, noting each; under m_mutex.
    void TakeEvents(bool queuedOnly, EventList& events);
    // Calls the listeners with `events`; under m_dispatchMutex, never under
    // m_mutex.
    void Dispatch(const EventList& events);
    xcb_window_t TimeStampWindow();
    bool HasLiveWindowManager();

    xcb_connection_t* m_pConnection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    bool m_bHasXTest = false;
    bool m_bHasXkb = false;
    uint8_t m_xkbFirstEvent = 0;
    int32_t m_coreKeyboard = -1;
    bool m_bHasScreenSaver = false;
    uint8_t m_screenSaverFirstEvent = 0;

    // Held while listeners are called, so that removing one waits for a
    // call in progress; recursive, as a listener may pump events or remove
    // itself. Always taken before m_mutex, never while holding it.
    std::recursive_mutex m_dispatchMutex;
    std::mutex m_mutex;
    std::unordered_map<std::string, xcb_atom_t> m_atoms;
    xcb_window_t m_timeStampWindow = XCB_NONE;
    xcb_timestamp_t m_lastPropertyTime = XCB_CURRENT_TIME;
    std::atomic<uint64_t> m_keyboardMappingGeneration{0};
    std::atomic<uint64_t> m_keyboardStateGeneration{0};
    KeyboardGroups m_keyboardGroups;
    std::atomic<uint64_t> m_screenSaverStarts{0};
    std::atomic<bool> m_bByReadiness{false};
    std::atomic<bool> m_bSocketReadable{true};
    std::vector<std::pair<int, EventListener>> m_listeners;
    int m_nextListener = 1;
};
