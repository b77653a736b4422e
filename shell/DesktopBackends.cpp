#include "shell/DesktopBackends.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/FreedesktopIcons.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11DisplayControl.h"
#include "platform/linux/X11InputInjector.h"
#include "platform/linux/X11WindowClasses.h"
#include "platform/linux/X11WindowFocus.h"

namespace {

class CNoInput : public IInputInjector {
public:
    void SendKey(uint8_t, bool) override {}
    void SendButton(MouseButton, bool) override {}
    CursorPosition GetCursor() override { return {}; }
    void SetCursor(CursorPosition) override {}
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
        processes.clear();
        return false;
    }
    bool ListTopLevelWindows(std::vector<TopLevelWindow>& windows) override {
        windows.clear();
        return false;
    }
    std::u16string GetWindowTitle(WindowHandle) override { return {}; }
    std::u16string GetWindowClass(WindowHandle) override { return {}; }
    bool OpenWithAssociatedProgram(const std::u16string&, uint32_t&) override { return false; }
    bool IsStartedProgramRunning(uint32_t) override { return false; }
    void ReapEndedPrograms() override {}
    std::u16string ResolvedFileName(const std::u16string&) override { return {}; }
};

}  // namespace

// Icons come from files, not from the X server: they work with or without a display.
CDesktopBackends::CDesktopBackends(bool connect)
    : m_pIcons(std::make_unique<FreedesktopIconSource>()) {
    if (connect) m_pConnection = std::make_unique<X11Connection>();
    m_bHasDisplay = m_pConnection != nullptr && m_pConnection->IsOpen();
    if (m_bHasDisplay) {
        m_pInput = std::make_unique<X11InputInjector>(*m_pConnection);
        m_pWindowFocus = std::make_unique<X11WindowFocus>(*m_pConnection);
        auto desktop = std::make_unique<LinuxDesktop>(*m_pConnection);
        m_pLinuxDesktop = desktop.get();
        m_pDesktop = std::move(desktop);
        m_pDisplay = std::make_unique<X11DisplayControl>(*m_pConnection);
        m_pWindowClasses = std::make_unique<X11WindowClasses>(*m_pConnection);
        return;
    }
    if (connect) SayWhyThereIsNoDisplay();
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
    if (m_pLinuxDesktop != nullptr) m_pLinuxDesktop->CollectWaitDescriptors(fds);
}

void CDesktopBackends::SayWhyThereIsNoDisplay() {
    // Name the display, so that a wrong or stale DISPLAY is seen at once.
    const char* display = std::getenv("DISPLAY");
    const std::string which = display == nullptr || *display == '\0'
                                  ? std::string("no X display (DISPLAY is not set)")
                                  : "cannot open the X display DISPLAY=" + std::string(display);
    std::fprintf(stderr,
                 "telvanta: warning: %s; phone keys, windows and applications are not "
                 "available, the link runs without them\n",
                 which.c_str());
}

CDesktopBackends::~CDesktopBackends() = default;
