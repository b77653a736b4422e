#pragma once
// The top-level windows of the X display: their order front to back, whether
// each counts as visible, which process owns it, its title and its class.
// A search over every window takes few rounds, however many windows there
// are: all requests of a round go out before its first reply is awaited,
// and a window is asked only what its earlier answers left open.
//
// The last listing is kept as a table, and the events that could change it
// (windows made, destroyed, mapped, restacked or reparented under the root,
// the window manager's client list, a listed window's WM_STATE or
// _NET_WM_PID, its mapping) mark it out of date. While nothing has, a search
// costs one round trip, which makes sure every event sent before it has come.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/IDesktop.h"
#include "platform/linux/TopLevelWindowSource.h"

class X11Connection;

class X11Windows : public TopLevelWindowSource {
public:
    // Without an open connection there are no windows and every call fails.
    explicit X11Windows(X11Connection& connection);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // Front to back. A window that vanishes while it is read is left out;
    // false only when the display cannot be asked at all.
    // Full listings done so far (not answered from the table), for tests.
    uint64_t FullListings() const { return m_nFullListings; }
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows);
    // The same in two halves, so that the caller can work while the server
    // answers: StartListing sends the questions, FinishListing collects the
    // answers (and asks what they leave open).
    void StartListing() override;
    bool FinishListing(std::vector<TopLevelWindow>& windows) override;
    // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1); empty when it has none.
    std::u16string GetWindowTitle(WindowHandle window) override;
    // The class part of WM_CLASS, else its instance part.
    std::u16string GetWindowClass(WindowHandle window) override;

private:
    // One window between the rounds: what is known of it, and the requests
    // sent for what is not.
    struct PendingWindow {
        xcb_window_t window = XCB_NONE;
        bool mapped = false;
        std::optional<uint32_t> ownerPid;  // from X-Resource
        bool askedWmState = false;
        bool askedNetWmPid = false;
        xcb_get_property_cookie_t wmState{};
        xcb_get_property_cookie_t netWmPid{};
    };
    // A listing between its two halves.
    struct Listing {
        bool started = false;
        std::vector<xcb_window_t> order;
        std::optional<xcb_res_query_client_ids_cookie_t> owners;
        std::vector<xcb_get_window_attributes_cookie_t> attributes;
    };
    // Process ids by the client part of a window id.
    using ClientPids = std::unordered_map<uint32_t, uint32_t>;

    void DetectClientIds();
    void StartFullListing();
    bool FinishFullListing(std::vector<TopLevelWindow>& windows);
    // Events about the windows in `order` (their properties and mapping)
    // from now on; the windows no longer listed are let go.
    void WatchWindows(const std::vector<xcb_window_t>& order);
    void NoteEvent(const xcb_generic_event_t& event);
    std::vector<xcb_window_t> StackingFrontToBack();
    std::optional<xcb_res_query_client_ids_cookie_t> RequestOwners(const std::vector<xcb_window_t>& windows);
    ClientPids CollectOwners(std::optional<xcb_res_query_client_ids_cookie_t> cookie);
    bool CollectWindow(const PendingWindow& pending, TopLevelWindow& result);
    uint32_t ClientOf(uint32_t resourceId) const { return resourceId & ~m_resourceIdMask; }

    X11Connection& m_connection;
    Listing m_listing;
    // The table: the last full listing, until an event says it may be out
    // of date. Set from the thread that pumps the connection's events.
    std::atomic<bool> m_bTableStale{true};
    bool m_bHasTable = false;
    std::vector<TopLevelWindow> m_table;
    std::unordered_set<xcb_window_t> m_watched;
    // The round trip of a listing answered from the table.
    std::optional<xcb_get_input_focus_cookie_t> m_sync;
    int m_listener = 0;
    uint64_t m_nFullListings = 0;
    xcb_atom_t m_clientList = XCB_ATOM_NONE;
    xcb_connection_t* m_pConnection = nullptr;
    bool m_bHasClientIds = false;  // X-Resource 1.2: the server knows each client's process
    uint32_t m_resourceIdMask = 0;
    xcb_atom_t m_wmState = XCB_ATOM_NONE;
    xcb_atom_t m_netWmPid = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
    xcb_atom_t m_wmCheck = XCB_ATOM_NONE;
    xcb_atom_t m_netSupported = XCB_ATOM_NONE;
    xcb_atom_t m_clientListStacking = XCB_ATOM_NONE;
};
