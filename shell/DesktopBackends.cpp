#include "shell/DesktopBackends.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/linux/FreedesktopIcons.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11DisplayControl.h"
#include "platform/linux/X11InputInjector.h"
#include "platform/linux/X11WindowClasses.h"
#include "platform/linux/X11WindowFocus.h"
#include "platform/linux/wayland/KdeFakeInput.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandInputInjector.h"
#include "platform/linux/wayland/RemoteDesktopPortal.h"
#include "platform/linux/wayland/WaylandWindows.h"

namespace {

class CNoInput : public IInputInjector {
public:
    void SendKey(uint8_t, bool) override {}
    void SendButton(MouseButton, bool) override {}
    CursorPosition GetCursor() override { return {}; }
    void SetCursor(CursorPosition) override {}
    // Each character is reported as having no key, and the call for unmapped characters drops it
    // as well, so text goes nowhere by either route.
    uint16_t MapCharacter(char16_t) override { return kNoKeyForCharacter; }
    void TypeUnmappedCharacter(char32_t) override {}
    void Flush() override {}
};

class CNoWindowFocus : public IWindowFocus {
public:
    void ShowWindowNormal(WindowHandle) override {}
    bool SetForegroundWindow(WindowHandle) override { return false; }
};

// No processes are examined and nothing can be started without a desktop.
class CNoDesktop : public IDesktop {
public:
    bool ListProcesses(std::vector<ProcessInfo>& processes) override {
        // Emptied before failure is reported, so a caller that reuses its vector does not go on
        // with entries from an earlier call.
        processes.clear();
        return false;
    }
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) override {
        windows.clear();
        return false;
    }
    std::u16string GetWindowTitle(WindowHandle) override { return {}; }
    std::u16string GetWindowClass(WindowHandle) override { return {}; }
    // The output argument is left untouched, so its value means nothing after this false.
    bool OpenWithAssociatedProgram(const std::u16string&, uint32_t&) override { return false; }
    bool IsStartedProgramRunning(uint32_t) override { return false; }
    void ReapEndedPrograms() override {}
    std::u16string ResolvedFileName(const std::u16string&) override { return {}; }
};

// Processes and programs as on X11, windows from the compositor; the tick
// that collects ended programs also keeps the connection served: its events
// handled, and a lost compositor connected again once it is back.
class WaylandDesktop : public LinuxDesktop {
public:
    WaylandDesktop(WaylandConnection& connection, WaylandWindows& windows)
        : LinuxDesktop(windows), m_connection(connection) {}
    void ReapEndedPrograms() override {
        {
            auto lock = m_connection.Lock();
            m_connection.Service();
        }
        LinuxDesktop::ReapEndedPrograms();
    }

private:
    WaylandConnection& m_connection;
};

// A desktop that shows programs no windows (GNOME on Wayland): every window
// request is answered as for an application without windows.
class NoWindowsSource : public TopLevelWindowSource {
public:
    void StartListing() override {}
    bool FinishListing(std::vector<TopLevelWindow>& windows) override {
        windows.clear();
        return true;
    }
    std::u16string GetWindowTitle(WindowHandle) override { return {}; }
    std::u16string GetWindowClass(WindowHandle) override { return {}; }
};

// Processes and programs as everywhere, no windows; the tick also serves
// the portal's answers.
class PortalDesktop : public LinuxDesktop {
public:
    PortalDesktop(RemoteDesktopPortal& portal, TopLevelWindowSource& windows)
        : LinuxDesktop(windows), m_portal(portal) {}
    void ReapEndedPrograms() override {
        m_portal.Service();
        LinuxDesktop::ReapEndedPrograms();
    }

private:
    RemoteDesktopPortal& m_portal;
};

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

// Icons come from files, not from the display: they work with or without one.
CDesktopBackends::CDesktopBackends(bool connect)
    : m_pIcons(std::make_unique<FreedesktopIconSource>()) {
    if (!connect) {
        UseStandIns();
        return;
    }
    std::string waylandProblem;
    if (UseWayland(waylandProblem)) return;
    if (UseX11()) {
        std::fprintf(stderr, "telvanta: desktop backend: X11 (DISPLAY=%s)%s\n", EnvironmentValue("DISPLAY").c_str(),
                     waylandProblem.empty() ? "" : ("; " + waylandProblem + ": phone keys reach X11 windows only").c_str());
        return;
    }
    SayWhyThereIsNoDisplay(waylandProblem);
    UseStandIns();
}

namespace {

// What a KDE user must do when KWin keeps its own protocols from us: KWin
// looks for an installed desktop entry whose Exec is this very executable.
std::string KwinEntryHint() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return "KWin offers its input and window protocols (org_kde_kwin_fake_input, "
           "org_kde_plasma_window_management) only to a program whose installed desktop entry names it in Exec "
           "and lists them in X-KDE-Wayland-Interfaces, and none names " +
           (error ? std::string("this program") : self.string()) +
           ": install the program (its telvanta.desktop and telvanta-desktop.desktop) and start it again";
}

}  // namespace

bool CDesktopBackends::UseWayland(std::string& whyNot) {
    const std::string name = EnvironmentValue("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    m_pWayland = std::make_unique<WaylandConnection>();
    if (!m_pWayland->IsOpen()) {
        whyNot = "cannot connect to the Wayland compositor WAYLAND_DISPLAY=" + name;
        m_pWayland.reset();
        return false;
    }
    if (!m_pWayland->HasVirtualKeyboard() && !m_pWayland->HasVirtualPointer() && !m_pWayland->HasFakeInput() &&
        !m_pWayland->HasToplevels()) {
        const bool kwin = m_pWayland->IsKwin();
        m_pWayland.reset();
        // GNOME (and KDE to a program its desktop entry does not list) offer nothing of
        // their own: the remote desktop portal is the way in there.
        auto portal = std::make_unique<RemoteDesktopPortal>();
        if (portal->IsAvailable()) {
            UsePortal(name, std::move(portal), kwin ? KwinEntryHint() : std::string());
            return true;
        }
        whyNot = "the Wayland compositor (WAYLAND_DISPLAY=" + name +
                 ") offers no virtual keyboard, virtual pointer or window list to programs, and no remote desktop "
                 "portal answers";
        if (kwin) whyNot += "; " + KwinEntryHint();
        return false;
    }
    m_bHasDisplay = true;
    m_kind = Kind::Wayland;
    m_pWaylandWindows = std::make_unique<WaylandWindows>(*m_pWayland);
    // KWin has no virtual keyboard or pointer of the wlroots kind, but its own
    // input protocol for programs it lets in.
    const bool kwinInput = !m_pWayland->HasVirtualKeyboard() && m_pWayland->HasFakeInput();
    if (kwinInput)
        m_pInput = std::make_unique<KdeFakeInputInjector>(*m_pWayland);
    else
        m_pInput = std::make_unique<WaylandInputInjector>(*m_pWayland);
    m_pWindowFocus = std::make_unique<WaylandWindowFocus>(*m_pWayland);
    auto desktop = std::make_unique<WaylandDesktop>(*m_pWayland, *m_pWaylandWindows);
    m_pLinuxDesktop = desktop.get();
    m_pDesktop = std::move(desktop);
    m_pDisplay = std::make_unique<WaylandDisplayControl>(*m_pWayland);
    m_pWindowClasses = std::make_unique<WaylandWindowClasses>(*m_pWayland);
    std::string line = "telvanta: desktop backend: Wayland (WAYLAND_DISPLAY=" + name + ")";
    if (kwinInput) line += ", keys and the mouse through KWin's input protocol (org_kde_kwin_fake_input)";
    for (const std::string& missing : m_pWayland->MissingProtocols()) line += "; the compositor " + missing;
    std::fprintf(stderr, "%s\n", line.c_str());
    return true;
}

void CDesktopBackends::UsePortal(const std::string& name, std::unique_ptr<RemoteDesktopPortal> portal,
                                 const std::string& hint) {
    m_bHasDisplay = true;
    m_kind = Kind::Portal;
    m_pPortal = std::move(portal);
    m_pNoWindows = std::make_unique<NoWindowsSource>();
    m_pInput = std::make_unique<PortalInputInjector>(*m_pPortal);
    m_pWindowFocus = std::make_unique<CNoWindowFocus>();
    auto desktop = std::make_unique<PortalDesktop>(*m_pPortal, *m_pNoWindows);
    m_pLinuxDesktop = desktop.get();
    m_pDesktop = std::move(desktop);
    m_pDisplay = std::make_unique<CNoDisplayControl>();
    m_pWindowClasses = std::make_unique<NoWindowClasses>();
    std::fprintf(stderr,
                 "telvanta: desktop backend: remote desktop portal (WAYLAND_DISPLAY=%s); the desktop asks you once "
                 "to allow control of it; windows are not available to programs on this desktop, so window "
                 "requests are answered as for an application without windows%s\n",
                 name.c_str(), hint.empty() ? "" : ("; " + hint).c_str());
    m_pPortal->Begin();
}

bool CDesktopBackends::UseX11() {
    m_pConnection = std::make_unique<X11Connection>();
    if (!m_pConnection->IsOpen()) return false;
    m_bHasDisplay = true;
    m_kind = Kind::X11;
    m_pInput = std::make_unique<X11InputInjector>(*m_pConnection);
    m_pWindowFocus = std::make_unique<X11WindowFocus>(*m_pConnection);
    auto desktop = std::make_unique<LinuxDesktop>(*m_pConnection);
    m_pLinuxDesktop = desktop.get();
    m_pDesktop = std::move(desktop);
    m_pDisplay = std::make_unique<X11DisplayControl>(*m_pConnection);
    m_pWindowClasses = std::make_unique<X11WindowClasses>(*m_pConnection);
    return true;
}

void CDesktopBackends::UseStandIns() {
    m_pInput = std::make_unique<CNoInput>();
    m_pWindowFocus = std::make_unique<CNoWindowFocus>();
    m_pDesktop = std::make_unique<CNoDesktop>();
    m_pDisplay = std::make_unique<CNoDisplayControl>();
    m_pWindowClasses = std::make_unique<NoWindowClasses>();
}

void CDesktopBackends::CollectWaitDescriptors(std::vector<int>& fds) const {
    if (m_pConnection != nullptr) {
        const int fd = m_pConnection->WaitDescriptor();
        if (fd >= 0) fds.push_back(fd);
    }
    // The compositor's events (the window list, its going away) wake the
    // loop, whose tick then serves the connection.
    if (m_pWayland != nullptr) {
        auto lock = m_pWayland->Lock();
        const int fd = m_pWayland->Fd();
        if (fd >= 0) fds.push_back(fd);
    }
    // The portal's answers (the user's consent among them) wake it too.
    if (m_pPortal != nullptr) {
        const int fd = m_pPortal->Fd();
        if (fd >= 0) fds.push_back(fd);
    }
    if (m_pLinuxDesktop != nullptr) m_pLinuxDesktop->CollectWaitDescriptors(fds);
}

void CDesktopBackends::FollowDescriptorsByReadiness() {
    if (m_pConnection != nullptr) m_pConnection->FollowSocketByReadiness();
}

void CDesktopBackends::DescriptorReadable(int fd) {
    if (m_pConnection != nullptr && fd == m_pConnection->WaitDescriptor()) m_pConnection->SocketReadable();
}

bool CDesktopBackends::TakeQueuedEvents() {
    return m_pConnection != nullptr && m_pConnection->TakeQueuedEvents();
}

void CDesktopBackends::SayWhyThereIsNoDisplay(const std::string& waylandProblem) {
    // Name the display, so that a wrong or stale DISPLAY is seen at once.
    const char* display = std::getenv("DISPLAY");
    const std::string which = display == nullptr || *display == '\0'
                                  ? std::string("no X display (DISPLAY is not set)")
                                  : "cannot open the X display DISPLAY=" + std::string(display);
    std::fprintf(stderr,
                 "telvanta: warning: %s%s; phone keys, windows and applications are not "
                 "available, the link runs without them\n",
                 which.c_str(), waylandProblem.empty() ? "" : (", and " + waylandProblem).c_str());
}

// Defaulted here because the header only forward-declares X11Connection, and unique_ptr needs the
// complete type to delete it.
CDesktopBackends::~CDesktopBackends() = default;
