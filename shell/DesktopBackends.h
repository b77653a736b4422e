#pragma once
// The desktop services of the program: input, window focus, processes and
// windows, display power, and program icons. On an X display they are the X11
// backends; without one (a server with no desktop session) all but the icons,
// which come from files, are stand-ins that do nothing, so the link to the
// phone still runs.

#include <memory>
#include <vector>

#include "platform/IDesktop.h"
#include "platform/IDisplayControl.h"
#include "platform/IIconSource.h"
#include "platform/IInputInjector.h"
#include "platform/IWindowClasses.h"
#include "platform/IWindowFocus.h"

class X11Connection;
class LinuxDesktop;

class CDesktopBackends {
public:
    // Connects to $DISPLAY; when that fails, says so once on standard error.
    // Without `connect` (only the settings are wanted) the stand-ins are
    // used and nothing is said.
    explicit CDesktopBackends(bool connect = true);
    ~CDesktopBackends();
    CDesktopBackends(const CDesktopBackends&) = delete;
    CDesktopBackends& operator=(const CDesktopBackends&) = delete;

    bool HasDisplay() const { return m_bHasDisplay; }
    IInputInjector& Input() { return *m_pInput; }
    IWindowFocus& WindowFocus() { return *m_pWindowFocus; }
    IDesktop& Desktop() { return *m_pDesktop; }
    IIconSource& Icons() { return *m_pIcons; }
    IDisplayControl& Display() { return *m_pDisplay; }
    IWindowClasses& WindowClasses() { return *m_pWindowClasses; }
    // What the program sleeps on for the desktop: the X server's events
    // (the screen saver, the windows) and the started programs ending.
    void CollectWaitDescriptors(std::vector<int>& fds) const;

private:
    static void SayWhyThereIsNoDisplay();

    bool m_bHasDisplay = false;
    // Declared first so that it outlives every backend built on it.
    std::unique_ptr<X11Connection> m_pConnection;
    std::unique_ptr<IInputInjector> m_pInput;
    std::unique_ptr<IWindowFocus> m_pWindowFocus;
    std::unique_ptr<IDesktop> m_pDesktop;
    LinuxDesktop* m_pLinuxDesktop = nullptr;
    std::unique_ptr<IIconSource> m_pIcons;
    std::unique_ptr<IDisplayControl> m_pDisplay;
    std::unique_ptr<IWindowClasses> m_pWindowClasses;
};
