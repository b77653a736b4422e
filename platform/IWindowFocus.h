#pragma once
#include <cstdint>

// A top-level window by its handle (the X11 window id).
using WindowHandle = uint32_t;
inline constexpr WindowHandle kNoWindow = 0;

// Bringing an application's window in front of the user before its keys are sent.
class IWindowFocus {
public:
    virtual ~IWindowFocus() = default;
    // Shows the window in its normal state: mapped, not minimised or maximised.
    virtual void ShowWindowNormal(WindowHandle window) = 0;
    // Asks for the window to become the foreground window; false when that
    // was refused (it did not get the focus within a short bounded wait).
    virtual bool SetForegroundWindow(WindowHandle window) = 0;
    // Keeps one of the program's own notification windows off the task bar
    // and the pager. Called before each showing: a window manager forgets it
    // when the window is hidden. Nothing to do where there are none.
    virtual void KeepOffTaskbar(WindowHandle window) { (void)window; }
};
