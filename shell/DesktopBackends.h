#pragma once
// The desktop services of the program: input, window focus, processes and
// windows, display power, and program icons, chosen once at start-up: the
// Wayland backends when $WAYLAND_DISPLAY names a compositor that offers what
// they need (a session with XWayland too lists its X11 windows through the
// compositor), the remote desktop portal for keys and the mouse when the
// compositor offers nothing of its own (GNOME), else the X11 backends on
// $DISPLAY; without either (a server
// with no desktop session) all but the icons, which come from files, are
// stand-ins that do nothing, so the link to the phone still runs.

#include <memory>
#include <vector>
#include <string>

#include "platform/IDesktop.h"
#include "platform/IDisplayControl.h"
#include "platform/IIconSource.h"
#include "platform/IInputInjector.h"
#include "platform/IWindowClasses.h"
#include "platform/IWindowFocus.h"

class X11Connection;
class LinuxDesktop;
class WaylandConnection;
class WaylandWindows;
class RemoteDesktopPortal;
class TopLevelWindowSource;

class CDesktopBackends {
public:
    // Connects as above and says in one line on standard error which
    // backend it chose and what that one lacks. Without `connect` (only the
    // settings are wanted) the stand-ins are used and nothing is said.
    explicit CDesktopBackends(bool connect = true);
    ~CDesktopBackends();
    CDesktopBackends(const CDesktopBackends&) = delete;
    CDesktopBackends& operator=(const CDesktopBackends&) = delete;

    enum class Kind { None, X11, Wayland, Portal };
    bool HasDisplay() const { return m_bHasDisplay; }
    Kind Backend() const { return m_kind; }
    IInputInjector& Input() { return *m_pInput; }
    IWindowFocus& WindowFocus() { return *m_pWindowFocus; }
    IDesktop& Desktop() { return *m_pDesktop; }
    IIconSource& Icons() { return *m_pIcons; }
    IDisplayControl& Display() { return *m_pDisplay; }
    IWindowClasses& WindowClasses() { return *m_pWindowClasses; }
    // What the program sleeps on for the desktop: the X server's events
    // (the screen saver, the windows) and the started programs ending.
    void CollectWaitDescriptors(std::vector<int>& fds) const;
    // Handles the X events xcb has queued without the socket showing them;
    // true when there were any (a pass is then due before any sleep).
    bool TakeQueuedEvents();
    // For a loop that sleeps on CollectWaitDescriptors: the X socket is then
    // read only when DescriptorReadable names it.
    void FollowDescriptorsByReadiness();
    void DescriptorReadable(int fd);

private:
    bool UseWayland(std::string& whyNot);
    // `hint`: a clause more for the start-up line (what a KDE user can do), or empty.
    void UsePortal(const std::string& name, std::unique_ptr<RemoteDesktopPortal> portal, const std::string& hint);
    bool UseX11();
    void UseStandIns();
    static void SayWhyThereIsNoDisplay(const std::string& waylandProblem);

    bool m_bHasDisplay = false;
    Kind m_kind = Kind::None;
    // Declared first so that they outlive every backend built on them.
    std::unique_ptr<X11Connection> m_pConnection;
    std::unique_ptr<WaylandConnection> m_pWayland;
    std::unique_ptr<WaylandWindows> m_pWaylandWindows;
    std::unique_ptr<RemoteDesktopPortal> m_pPortal;
    std::unique_ptr<TopLevelWindowSource> m_pNoWindows;
    std::unique_ptr<IInputInjector> m_pInput;
    std::unique_ptr<IWindowFocus> m_pWindowFocus;
    std::unique_ptr<IDesktop> m_pDesktop;
    LinuxDesktop* m_pLinuxDesktop = nullptr;
    std::unique_ptr<IIconSource> m_pIcons;
    std::unique_ptr<IDisplayControl> m_pDisplay;
    std::unique_ptr<IWindowClasses> m_pWindowClasses;
};
