#pragma once
// The top-level windows of the X display: their order front to back, whether
// each counts as visible, which process owns it, its title and its class.
// A search over every window is one batch: all requests go out before the
// first reply is awaited, so hundreds of windows cost about one round trip.

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/IDesktop.h"

class X11Connection;

class X11Windows {
public:
    // Without an open connection there are no windows and every call fails.
    explicit X11Windows(X11Connection& connection);

    // Front to back. A window that vanishes while it is read is left out;
    // false only when the display cannot be asked at all.
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows);
    // _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1); empty when it has none.
    std::u16string GetWindowTitle(WindowHandle window);
    // The class part of WM_CLASS, else its instance part.
    std::u16string GetWindowClass(WindowHandle window);

private:
    // The requests sent for one window, whose replies are collected later.
    struct PendingWindow {
        xcb_window_t window = XCB_NONE;
        xcb_get_window_attributes_cookie_t attributes{};
        xcb_get_property_cookie_t wmState{};
        xcb_get_property_cookie_t netWmPid{};
    };
    // Process ids by the client part of a window id.
    using ClientPids = std::unordered_map<uint32_t, uint32_t>;

    void DetectClientIds();
    std::vector<xcb_window_t> StackingFrontToBack();
    std::vector<xcb_window_t> RootChildrenFrontToBack();
    PendingWindow RequestWindow(xcb_window_t window);
    std::optional<xcb_res_query_client_ids_cookie_t> RequestOwners(const std::vector<xcb_window_t>& windows);
    ClientPids CollectOwners(std::optional<xcb_res_query_client_ids_cookie_t> cookie);
    bool CollectWindow(const PendingWindow& pending, const ClientPids& pids, TopLevelWindow& result);
    uint32_t ClientOf(uint32_t resourceId) const { return resourceId & ~m_resourceIdMask; }

    X11Connection& m_connection;
    xcb_connection_t* m_pConnection = nullptr;
    bool m_bHasClientIds = false;  // X-Resource 1.2: the server knows each client's process
    uint32_t m_resourceIdMask = 0;
    xcb_atom_t m_wmState = XCB_ATOM_NONE;
    xcb_atom_t m_netWmPid = XCB_ATOM_NONE;
    xcb_atom_t m_netWmName = XCB_ATOM_NONE;
    xcb_atom_t m_utf8String = XCB_ATOM_NONE;
};
