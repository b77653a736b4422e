#pragma once
// Windows, focus, window classes and display power on a wlroots compositor:
// the toplevel list the compositor keeps pushing to us (so a search asks it
// nothing), activation with our seat, and output power management.
//
// What Wayland does not give is answered as the program answers without it:
// no screen saver can be started or watched, and a window whose process no
// source names (see WaylandOwners) belongs to no application.

#include <chrono>

#include "platform/IDisplayControl.h"
#include "platform/IWindowClasses.h"
#include "platform/IWindowFocus.h"
#include "platform/linux/TopLevelWindowSource.h"
#include "platform/linux/wayland/WaylandOwners.h"

class WaylandConnection;

class WaylandWindows : public TopLevelWindowSource {
public:
    explicit WaylandWindows(WaylandConnection& connection) : m_connection(connection) {}
    void StartListing() override;
    // Most recently activated first (the compositor gives no stacking
    // order), then the ones never activated, newest first.
    bool FinishListing(std::vector<TopLevelWindow>& windows) override;
    // A title that is not valid UTF-8 has its bad bytes replaced.
    std::u16string GetWindowTitle(WindowHandle window) override;
    std::u16string GetWindowClass(WindowHandle window) override;

private:
    WaylandConnection& m_connection;
    WaylandOwners m_owners;
};

class WaylandWindowFocus : public IWindowFocus {
public:
    explicit WaylandWindowFocus(WaylandConnection& connection,
                                std::chrono::milliseconds focusWait = std::chrono::milliseconds(500))
        : m_connection(connection), m_focusWait(focusWait) {}
    // Not minimised, not maximised.
    void ShowWindowNormal(WindowHandle window) override;
    // False when the compositor did not activate it within the wait, or it
    // closed meanwhile.
    bool SetForegroundWindow(WindowHandle window) override;

private:
    WaylandConnection& m_connection;
    std::chrono::milliseconds m_focusWait;
};

// A window "class" on Wayland is its app_id (an XWayland window's is its
// X11 class), compared without regard to case.
class WaylandWindowClasses : public IWindowClasses {
public:
    explicit WaylandWindowClasses(WaylandConnection& connection) : m_connection(connection) {}
    bool HasTopLevelWindowOfClass(const std::string& windowClass) override;

private:
    WaylandConnection& m_connection;
};

class WaylandDisplayControl : public IDisplayControl {
public:
    explicit WaylandDisplayControl(WaylandConnection& connection) : m_connection(connection) {}
    // Every output on or off; false without output power management.
    bool SetDisplayPower(bool on) override;
    // Wayland has no protocol for a client to start or watch a screen saver.
    bool StartScreenSaver() override { return false; }
    bool ScreenSaverStarted() override { return false; }

private:
    WaylandConnection& m_connection;
};
