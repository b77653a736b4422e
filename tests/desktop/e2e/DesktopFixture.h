#pragma once
// What the tests of the desktop program on a real desktop share: a private
// Xvfb with IceWM (or without any window manager), a program folder whose
// phone is a pseudo-terminal, the built `telvanta` started as the desktop's
// menu starts it, and waits for its windows and pop-ups.
//
// With TELVANTA_SCREENSHOT_DIR set, SaveScreenshot writes the pictures a
// person looks at there; otherwise into the test's temporary home.

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XDesktop.h"
#include "e2e/RemoteControlSupport.h"
#include "support/PrivateXServer.h"

namespace desktope2e {

namespace fs = std::filesystem;
using support::ChildProcess;
using support::ChildSetup;
using support::WaitUntil;

class DesktopFixture : public ::testing::Test {
protected:
    // A desktop with IceWM, or a bare X server with no tray at all.
    virtual bool WithWindowManager() const { return true; }

    void SetUp() override {
        ASSERT_FALSE(m_server.Display().empty()) << "Xvfb did not start";
        m_x = std::make_unique<XDesktop>(m_server.Display());
        ASSERT_TRUE(m_x->IsOpen());
        if (WithWindowManager()) StartWindowManager();
        if (HasFatalFailure()) return;

        std::string slave, error;
        m_phone = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
        ASSERT_TRUE(m_phone) << error;
        m_device = slave;
        e2e::PrepareProgramFolder(m_folder.Path(), slave);
        fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Skins", m_folder.Path() / "Skins",
                 fs::copy_options::recursive);
        ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}));
    }

    void StartWindowManager() {
        fs::create_directories(m_home.Path() / ".icewm");
        // No clock: screenshots of the same build then look the same.
        std::ofstream(m_home.Path() / ".icewm" / "preferences") << "TaskBarShowClock=0\n";
        m_wm = std::make_unique<ChildProcess>(
            ChildSetup({"icewm"})
                .Environment({{"DISPLAY", m_server.Display()}, {"HOME", m_home.Path().string()}})
                .Redirect(support::OutputTo(STDERR_FILENO, m_home.Path() / "icewm.log")));
        ASSERT_TRUE(m_wm->Started()) << "icewm is not installed";
        ASSERT_TRUE(WaitUntil([&] { return m_x->TrayOwner() != XCB_WINDOW_NONE; }))
            << "IceWM's system tray did not start";
        ASSERT_TRUE(WaitUntil([&] { return m_x->WorkArea().has_value(); }));
        m_x->PaintRootBackground(0x3A5F7A);
    }

    // `telvanta` as the desktop's menu would start it, with our switches.
    std::unique_ptr<ChildProcess> StartProgram(const std::vector<std::string>& switches,
                                               const std::string& log) {
        std::vector<std::string> args{"telvanta", "--dry-run", "--folder", m_folder.Path().string()};
        args.insert(args.end(), switches.begin(), switches.end());
        return std::make_unique<ChildProcess>(
            ChildSetup(args)
                .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                .Environment(ProgramEnvironment())
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDERR_FILENO, m_home.Path() / log)));
    }

    // `telvanta ctl WORDS` on our folder, as typed in a terminal of the
    // session: its exit status and standard output.
    std::pair<std::optional<int>, std::string> Ctl(const std::vector<std::string>& words) {
        std::vector<std::string> args{"telvanta", "--folder", m_folder.Path().string(), "ctl"};
        args.insert(args.end(), words.begin(), words.end());
        const fs::path out = m_home.Path() / "ctl-out.txt";
        ChildProcess ctl(ChildSetup(args)
                             .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                             .Environment(ProgramEnvironment())
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, out)));
        const std::optional<int> status = ctl.WaitForExit(std::chrono::seconds(15));
        std::ifstream in(out);
        return {status, std::string(std::istreambuf_iterator<char>(in), {})};
    }

    // The desktop session the program runs in: our display and a home,
    // configuration and runtime folder of the test's own.
    std::map<std::string, std::string> ProgramEnvironment() {
        const fs::path runtime = m_home.Path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        return {{"DISPLAY", m_server.Display()},
                {"HOME", m_home.Path().string()},
                {"XDG_CONFIG_HOME", (m_home.Path() / "config").string()},
                {"XDG_RUNTIME_DIR", runtime.string()},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    std::optional<xcb_window_t> WaitForWindow(pid_t pid, const std::string& title, int width = 0,
                                              int height = 0) {
        std::optional<xcb_window_t> window;
        WaitUntil([&] {
            window = m_x->FindWindow(pid, title, width, height);
            return window.has_value();
        });
        return window;
    }

    // A viewable managed window of `pid` titled `title` other than `besides`
    // (a message box captioned like the main window).
    std::optional<xcb_window_t> WaitForWindowBesides(pid_t pid, const std::string& title,
                                                     xcb_window_t besides) {
        std::optional<xcb_window_t> found;
        WaitUntil([&] {
            const std::vector<uint32_t> clients = m_x->Cardinals(m_x->Root(), "_NET_CLIENT_LIST");
            for (xcb_window_t window : m_x->WindowsOf(pid)) {
                if (window == besides || !m_x->IsViewable(window)) continue;
                if (std::find(clients.begin(), clients.end(), window) == clients.end()) continue;
                if (m_x->Text(window, "_NET_WM_NAME") != title) continue;
                found = window;
                return true;
            }
            return false;
        });
        return found;
    }

    // A skin folder beside the shipped one, copied from it without `missing`.
    fs::path DamagedSkin(const std::string& name, const std::string& missing) {
        const fs::path skin = m_folder.Path() / "Skins" / name;
        fs::copy(m_folder.Path() / "Skins" / "default", skin, fs::copy_options::recursive);
        fs::remove(skin / missing);
        return skin;
    }

    // A viewable pop-up of `pid` that the window manager does not manage
    // (a menu), other than the tray icon.
    std::optional<Rect> WaitForPopup(pid_t pid, xcb_window_t trayIcon) {
        std::optional<Rect> found;
        WaitUntil([&] {
            const std::vector<uint32_t> clients = m_x->Cardinals(m_x->Root(), "_NET_CLIENT_LIST");
            for (xcb_window_t window : m_x->WindowsOf(pid)) {
                if (window == trayIcon || m_x->Parent(window) != m_x->Root()) continue;
                if (std::find(clients.begin(), clients.end(), window) != clients.end()) continue;
                if (!m_x->IsViewable(window)) continue;
                const std::optional<Rect> place = m_x->Place(window);
                if (place && place->width > 60 && place->height > 30) {
                    found = place;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    void SaveScreenshot(const QImage& picture, const std::string& name) {
        ASSERT_FALSE(picture.isNull());
        const char* folder = std::getenv("TELVANTA_SCREENSHOT_DIR");
        const fs::path target =
            folder != nullptr && *folder != '\0' ? fs::path(folder) : m_home.Path();
        fs::create_directories(target);
        EXPECT_TRUE(picture.save(QString::fromStdString((target / name).string()), "PNG"));
    }

    // The part of the screen around a window, with some desktop around it.
    QImage AroundWindow(const Rect& place, int margin = 24) {
        const std::optional<Rect> screen = m_x->Place(m_x->Root());
        Rect area{std::max(0, place.x - margin), std::max(0, place.y - margin),
                  place.width + 2 * margin, place.height + 2 * margin};
        if (screen) {
            area.width = std::min(area.width, screen->width - area.x);
            area.height = std::min(area.height, screen->height - area.y);
        }
        return m_x->Screenshot(area);
    }

    support::PrivateXServer m_server{{"-screen", "0", "1024x768x24"}};
    e2e::TempFolder m_home{"telvanta-desktop-home"};
    e2e::TempFolder m_folder{"telvanta-desktop"};
    std::unique_ptr<XDesktop> m_x;
    std::unique_ptr<ChildProcess> m_wm;
    std::unique_ptr<phone::CPhoneLink> m_phone;
    std::string m_device;
};

}  // namespace desktope2e
