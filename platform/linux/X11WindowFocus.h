#pragma once
// Showing a top-level window and giving it the keyboard focus: through the
// window manager's EWMH requests when one runs, by the core requests when
// none does. Either way the answer is what the server says afterwards.

#include <xcb/xcb.h>

#include <chrono>

#include "platform/IWindowFocus.h"

class X11Connection;

class X11WindowFocus : public IWindowFocus {
public:
    // `focusWait` bounds how long SetForegroundWindow waits for the focus to
    // arrive before it counts the request as refused.
    explicit X11WindowFocus(X11Connection& connection,
                            std::chrono::milliseconds focusWait = std::chrono::milliseconds(300));

    void ShowWindowNormal(WindowHandle window) override;
    bool SetForegroundWindow(WindowHandle window) override;
    void KeepOffTaskbar(WindowHandle window) override;

private:
    bool IsIconic(xcb_window_t window);
    void SendToWindowManager(xcb_window_t window, xcb_atom_t type, const uint32_t (&data)[5]);
    void DropStates(xcb_window_t window);
    void AskWindowManagerToActivate(xcb_window_t window);
    bool RaiseAndFocus(xcb_window_t window);
    bool WaitForFocus(xcb_window_t window);
    bool HoldsFocus(xcb_window_t window);

    X11Connection& m_connection;
    std::chrono::milliseconds m_focusWait;
};
