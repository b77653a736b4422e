// The desktop program as a user meets it: a private X server with a real
// window manager, panel and system tray (IceWM), the built `telvanta`
// started without --headless on a program folder whose phone is a
// pseudo-terminal, and everything done by XTest clicks and keys.
//
// With TELVANTA_SCREENSHOT_DIR set, the screenshots a person looks at are
// written there (skinned and plain window, tray menu, shutdown bar, About box).

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "DesktopFixture.h"
#include "platform/XWindowClientProcess.h"
#include "support/PrivateBus.h"
#include "support/ScopedEnvironment.h"
#include "core/TelvantaDlg.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktope2e::Rect;
using desktope2e::XDesktop;
using support::ChildProcess;
using support::ChildSetup;
using support::WaitUntil;

constexpr int kSkinWidth = 210;
constexpr int kSkinHeight = 138;
constexpr uint8_t kEscapeKey = 9;
constexpr uint8_t kReturnKey = 36;
// Places inside the skin's pictures, in pixels from the window's corner.
constexpr int kStartX = 40, kStartY = 75;
constexpr int kStopX = 130, kStopY = 75;
constexpr int kHideX = 50, kHideY = 112;
constexpr int kHelpX = 160, kHelpY = 26;
constexpr int kOptionsX = 95, kOptionsY = 26;
// The skin itself, between Start and Stop.
constexpr int kBackgroundX = 107, kBackgroundY = 80;

// Which of the tray's colours an icon shows most: red stopped, yellow
// ready, green phone active.
enum class TrayColour { Red, Yellow, Green, Other };

TrayColour DominantColour(const QImage& icon) {
    int red = 0, yellow = 0, green = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.red() > 170 && c.green() < 90 && c.blue() < 90) ++red;
            if (c.red() > 170 && c.green() > 150 && c.blue() < 90) ++yellow;
            if (c.green() > 130 && c.red() < 110 && c.blue() < 110) ++green;
        }
    }
    if (red > yellow && red > green && red > 3) return TrayColour::Red;
    if (yellow > red && yellow > green && yellow > 3) return TrayColour::Yellow;
    if (green > red && green > yellow && green > 3) return TrayColour::Green;
    return TrayColour::Other;
}

class DesktopProgramTest : public desktope2e::DesktopFixture {
protected:
    TrayColour TrayIconColour(xcb_window_t icon) {
        const std::optional<Rect> place = m_x->Place(icon);
        return place ? DominantColour(m_x->Screenshot(*place)) : TrayColour::Other;
    }
    bool WaitForTrayColour(xcb_window_t icon, TrayColour colour) {
        return WaitUntil([&] { return TrayIconColour(icon) == colour; });
    }
    // The shutdown bar of `pid`: its viewable 180 x 26 window.
    std::optional<xcb_window_t> WaitForShutdownBar(pid_t pid) {
        std::optional<xcb_window_t> bar;
        WaitUntil([&] {
            for (xcb_window_t candidate : m_x->WindowsOf(pid)) {
                if (!m_x->IsViewable(candidate)) continue;
                const std::optional<Rect> place = m_x->Place(candidate);
                if (place && place->width == 180 && place->height == 26) {
                    bar = candidate;
                    return true;
                }
            }
            return false;
        });
        return bar;
    }
};

TEST_F(DesktopProgramTest, TrayWindowAndLinkOnARealDesktop) {
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "first.txt");
    ASSERT_TRUE(program->Started());
    const pid_t pid = program->Pid();

    const std::optional<xcb_window_t> window = WaitForWindow(pid, "Telvanta", kSkinWidth, kSkinHeight);
    ASSERT_TRUE(window) << "no skinned main window";
    EXPECT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); })) << "/start did not open the port";

    // The tray icon is embedded in IceWM's tray, yellow: the port is open.
    std::optional<xcb_window_t> trayIcon;
    ASSERT_TRUE(WaitUntil([&] {
        trayIcon = m_x->TrayIconOf(pid);
        return trayIcon.has_value();
    })) << "no tray icon of ours inside the tray";
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Yellow));
    // Held by IceWM's tray: one of its ancestors is the tray's embedder.
    bool inTray = false;
    for (xcb_window_t up = m_x->Parent(*trayIcon); up != m_x->Root() && up != XCB_WINDOW_NONE;
         up = m_x->Parent(up)) {
        inTray = inTray || m_x->Text(up, "WM_NAME").find("Tray") != std::string::npos;
    }
    EXPECT_TRUE(inTray) << "the icon's window is not inside IceWM's tray";

    // The skin's shape: its magenta corner lets the pointer through to the
    // desktop, its middle is ours.
    const Rect place = *m_x->Place(*window);
    EXPECT_FALSE(m_x->IsSelfOrAncestor(*window, m_x->WindowAt(place.x, place.y)));
    EXPECT_TRUE(m_x->IsSelfOrAncestor(*window, m_x->WindowAt(place.CentreX(), place.CentreY())));
    SaveScreenshot(AroundWindow(place), "main-window-skinned.png");

    // Stop and Start on the window; the phone, once connected, turns it green.
    m_x->Click(place.x + kStopX, place.y + kStopY);
    EXPECT_TRUE(WaitUntil([&] { return !program->HoldsOpen(m_device); })) << "Stop left the port open";
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Red));
    m_x->Click(place.x + kStartX, place.y + kStartY);
    EXPECT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); })) << "Start did not open the port";
    EXPECT_TRUE(m_phone->Connect(10s)) << "the phone got no connect reply";
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Green));

    // Hide on the window, then the tray menu's first item brings it back.
    m_x->Click(place.x + kHideX, place.y + kHideY);
    EXPECT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*window); })) << "Hide left the window shown";
    const Rect iconPlace = *m_x->Place(*trayIcon);
    m_x->Click(iconPlace.CentreX(), iconPlace.CentreY(), 3);
    const std::optional<Rect> menu = WaitForPopup(pid, *trayIcon);
    ASSERT_TRUE(menu) << "the tray menu did not open";
    // Above the panel, with the screen around it.
    SaveScreenshot(m_x->Screenshot(Rect{std::max(0, menu->x - 120), std::max(0, menu->y - 20),
                                        std::min(1024 - std::max(0, menu->x - 120), menu->width + 240),
                                        768 - std::max(0, menu->y - 20)}),
                   "tray-menu.png");
    m_x->Click(menu->x + menu->width / 2, menu->y + 12);
    EXPECT_TRUE(WaitUntil([&] { return m_x->IsViewable(*window); })) << "the tray menu did not show the window";

    // Esc hides it; a left click on the tray icon shows it.
    m_x->Click(place.x + 6, place.y + 60);
    m_x->Key(kEscapeKey);
    EXPECT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*window); })) << "Esc left the window shown";
    m_x->Click(iconPlace.CentreX(), iconPlace.CentreY());
    EXPECT_TRUE(WaitUntil([&] { return m_x->IsViewable(*window); })) << "a left click on the tray did not show the window";

    // A second start shows the first's window and ends.
    m_x->Key(kEscapeKey);
    ASSERT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*window); }));
    std::unique_ptr<ChildProcess> second = StartProgram({}, "second.txt");
    EXPECT_EQ(second->WaitForExit(), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_x->IsViewable(*window); })) << "the second start did not show the window";

    // SIGTERM ends the program in order: the port is closed, the icon goes.
    EXPECT_EQ(program->Terminate(), 0);
}

TEST_F(DesktopProgramTest, ShutdownBarAndAboutBox) {
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const pid_t pid = program->Pid();
    const std::optional<xcb_window_t> window = WaitForWindow(pid, "Telvanta", kSkinWidth, kSkinHeight);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); }));
    ASSERT_TRUE(m_phone->Connect(10s));

    // The phone asks for a shutdown in one minute: the bar shows, inside the
    // work area in its bottom-right corner, just above the panel.
    ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(29, 30, 0), 10s));
    const std::optional<xcb_window_t> bar = WaitForShutdownBar(pid);
    ASSERT_TRUE(bar) << "no shutdown bar";
    const Rect barPlace = *m_x->Place(*bar);
    const Rect work = *m_x->WorkArea();
    EXPECT_GE(barPlace.x, work.x);
    EXPECT_GE(barPlace.y, work.y);
    EXPECT_EQ(barPlace.Right(), work.Right());
    EXPECT_EQ(barPlace.Bottom(), work.Bottom());
    EXPECT_LT(work.Bottom(), 768) << "IceWM's panel should take the bottom edge";
    // Drawn on the screen in its dark red, its corners rounded off.
    EXPECT_TRUE(WaitUntil([&] {
        const QImage drawn = m_x->Screenshot(barPlace);
        return !drawn.isNull() && drawn.pixelColor(8, barPlace.height / 2) == QColor(210, 0, 0) &&
               drawn.pixelColor(0, 0) != QColor(210, 0, 0);
    })) << "the bar is not drawn dark red with rounded corners";
    SaveScreenshot(m_x->Screenshot(Rect{1024 - 360, work.Bottom() - 90, 360, 768 - (work.Bottom() - 90)}),
                   "shutdown-bar.png");
    ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(30), 10s));
    EXPECT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*bar); })) << "the bar stayed after the abort";

    // Help menu, second item: the About box.
    const Rect place = *m_x->Place(*window);
    m_x->Click(place.x + kHelpX, place.y + kHelpY);
    const std::optional<Rect> menu = WaitForPopup(pid, XCB_WINDOW_NONE);
    ASSERT_TRUE(menu) << "the Help menu did not open";
    m_x->Click(menu->CentreX(), menu->y + menu->height * 3 / 4);
    const std::optional<xcb_window_t> about = WaitForWindow(pid, "About");
    ASSERT_TRUE(about) << "no About box";
    SaveScreenshot(AroundWindow(*m_x->Place(m_x->TopLevelOf(*about)), 16), "about-box.png");
    m_x->Key(kReturnKey);
    EXPECT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*about); })) << "OK did not close the About box";

    // Exit from the tray menu, its last item: the phone is told, the icon
    // goes, the program ends by itself.
    std::optional<xcb_window_t> trayIcon;
    ASSERT_TRUE(WaitUntil([&] {
        trayIcon = m_x->TrayIconOf(pid);
        return trayIcon.has_value();
    }));
    const Rect iconPlace = *m_x->Place(*trayIcon);
    m_phone->Discard();
    m_x->Click(iconPlace.CentreX(), iconPlace.CentreY(), 3);
    const std::optional<Rect> trayMenu = WaitForPopup(pid, *trayIcon);
    ASSERT_TRUE(trayMenu) << "the tray menu did not open";
    m_x->Click(trayMenu->CentreX(), trayMenu->Bottom() - 12);
    EXPECT_EQ(program->WaitForExit(), 0) << "Exit did not end the program";
    bool toldPhone = false;
    while (std::optional<phone::PcFrame> frame = m_phone->ReadFrame(500ms)) {
        toldPhone = toldPhone || frame->IsSystem(phone::kDisconnectCode);
    }
    EXPECT_TRUE(toldPhone) << "the phone got no disconnect notice";
    EXPECT_FALSE(m_x->TrayIconOf(pid).has_value());
}

// The bar is a notification: off the task bar and the pager. Minimised by
// the window manager all the same, it comes back with the next countdown
// text, and a later countdown shows it again.
TEST_F(DesktopProgramTest, AMinimisedShutdownBarComesBack) {
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const pid_t pid = program->Pid();
    ASSERT_TRUE(WaitForWindow(pid, "Telvanta", kSkinWidth, kSkinHeight));
    ASSERT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); }));
    ASSERT_TRUE(m_phone->Connect(10s));
    ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(29, 30, 0), 10s));
    const std::optional<xcb_window_t> bar = WaitForShutdownBar(pid);
    ASSERT_TRUE(bar) << "no shutdown bar";
    EXPECT_TRUE(WaitUntil([&] {
        return m_x->HasNetWmState(*bar, "_NET_WM_STATE_SKIP_TASKBAR") &&
               m_x->HasNetWmState(*bar, "_NET_WM_STATE_SKIP_PAGER");
    })) << "the bar is on the task bar or the pager";

    for (int countdown = 1; countdown <= 2; ++countdown) {
        SCOPED_TRACE(countdown);
        m_x->Iconify(*bar);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(WaitUntil([&] { return m_x->IsViewable(*bar) && m_x->WmState(*bar) == 1; }))
            << "the minimised bar did not come back";
        // Minimised as the countdown is aborted, then a new countdown.
        m_x->Iconify(*bar);
        ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(30), 10s));
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(29, 30, 0), 10s));
        EXPECT_TRUE(WaitUntil([&] { return m_x->IsViewable(*bar) && m_x->WmState(*bar) == 1; }))
            << "the next countdown has no bar";
        EXPECT_TRUE(WaitUntil([&] { return m_x->HasNetWmState(*bar, "_NET_WM_STATE_SKIP_TASKBAR"); }));
    }
    const Rect work = *m_x->WorkArea();
    SaveScreenshot(m_x->Screenshot(Rect{1024 - 360, work.Bottom() - 90, 360, 768 - (work.Bottom() - 90)}),
                   "shutdown-bar-restored.png");
    ASSERT_TRUE(m_phone->Exchange(phone::SystemFrame(30), 10s));
    EXPECT_EQ(program->Terminate(), 0);
}

TEST_F(DesktopProgramTest, PlainLookThroughTheMarkerFile) {
    std::ofstream(m_folder.Path() / "noskin.cfg") << "";
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const std::optional<xcb_window_t> window = WaitForWindow(program->Pid(), "Telvanta");
    ASSERT_TRUE(window);
    const Rect place = *m_x->Place(*window);
    EXPECT_EQ(place.width, 210);
    EXPECT_EQ(place.height, 140);
    // A window with the window manager's caption and close box around it.
    const xcb_window_t frame = m_x->TopLevelOf(*window);
    const std::optional<Rect> framePlace = m_x->Place(frame);
    ASSERT_TRUE(framePlace);
    EXPECT_LT(framePlace->y, place.y) << "no caption above the plain window";

    // One state in the same words: the status line, the tray's tip and
    // `ctl status`, which asks the running desktop program.
    ASSERT_TRUE(m_phone->Connect(10s)) << "the phone got no connect reply";
    const std::string connected = "Connected on COM7 (" + m_device + ")";
    std::pair<std::optional<int>, std::string> status;
    EXPECT_TRUE(WaitUntil([&] {
        status = Ctl({"status"});
        return status.second.find("link: " + connected + "\nphone: connected\n") != std::string::npos;
    })) << status.second;
    SaveScreenshot(AroundWindow(*framePlace), "main-window-plain.png");
    std::optional<xcb_window_t> trayIcon;
    ASSERT_TRUE(WaitUntil([&] {
        trayIcon = m_x->TrayIconOf(program->Pid());
        return trayIcon.has_value();
    }));
    const Rect iconPlace = *m_x->Place(*trayIcon);
    m_x->MovePointer(iconPlace.CentreX(), iconPlace.CentreY());
    const std::optional<Rect> tip = WaitForPopup(program->Pid(), *trayIcon);
    EXPECT_TRUE(tip) << "no tip over the tray icon";
    if (tip) {
        const Rect around{std::max(0, tip->x - 40), std::max(0, tip->y - 10), std::min(1024 - std::max(0, tip->x - 40), tip->width + 80),
                          768 - std::max(0, tip->y - 10)};
        SaveScreenshot(m_x->Screenshot(around), "tray-tip.png");
    }
    // A stopped link never has a connected phone.
    EXPECT_EQ(Ctl({"stop"}).first, std::optional<int>(0));
    status = Ctl({"status"});
    EXPECT_NE(status.second.find("link: Stopped\nphone: not connected\n"), std::string::npos) << status.second;
    EXPECT_EQ(program->Terminate(), 0);
}

// A skin that cannot be used at start-up: the plain window with its frame
// and its buttons following the link, and the warning does not hold up a
// "/start" link: the phone is answered while the box is still unread.
TEST_F(DesktopProgramTest, DamagedSkinAtStartUpGivesThePlainWindowAndHoldsUpNothing) {
    const fs::path broken = DamagedSkin("broken", "button_help_off.bmp");
    ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}, [&](CTelvantaDlg& dlg) {
        dlg.m_generalOptions.skinFolder = (broken.u16string() + u"/");
    }));
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const pid_t pid = program->Pid();
    const std::optional<xcb_window_t> window = WaitForWindow(pid, "Telvanta", 210, 140);
    ASSERT_TRUE(window) << "no plain main window";
    const std::optional<xcb_window_t> box = WaitForWindowBesides(pid, "Telvanta", *window);
    ASSERT_TRUE(box) << "the damaged skin was not reported";
    EXPECT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); })) << "the link waited for the box";
    EXPECT_TRUE(m_phone->Connect(10s)) << "the phone got no connect reply with the box open";
    EXPECT_TRUE(m_x->IsViewable(*box));

    // Framed by the window manager, nothing of the skin's shape left.
    const Rect place = *m_x->Place(*window);
    const xcb_window_t frame = m_x->TopLevelOf(*window);
    const std::optional<Rect> framePlace = m_x->Place(frame);
    ASSERT_TRUE(framePlace);
    EXPECT_LT(framePlace->y, place.y) << "no caption above the plain window";
    ASSERT_TRUE(WaitUntil([&] { return m_x->ActiveWindow() == *box; })) << "the warning did not get the focus";
    m_x->Key(kReturnKey);
    EXPECT_TRUE(WaitUntil([&] { return !m_x->IsViewable(*box); })) << "OK did not close the warning";
    EXPECT_TRUE(WaitUntil([&] { return m_x->IsSelfOrAncestor(*window, m_x->WindowAt(place.x + 1, place.y + 1)); }))
        << "the plain window's corner is cut away";
    SaveScreenshot(AroundWindow(*framePlace), "main-window-plain-after-damaged-skin.png");
    EXPECT_EQ(program->Terminate(), 0);
}

// What goes wrong says which file and what to do: a program folder
// without the program's files, and help on a desktop without a browser.
TEST_F(DesktopProgramTest, ErrorsNameTheFileAndWhatToDo) {
    const fs::path empty = m_home.Path() / "new folder";
    fs::create_directories(empty);
    ChildProcess bare(ChildSetup({"telvanta", "--folder", empty.string()})
                          .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                          .Environment(ProgramEnvironment())
                          .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                          .Redirect(support::OutputTo(STDERR_FILENO, m_home.Path() / "bare.txt")));
    const std::optional<xcb_window_t> box = WaitForWindow(bare.Pid(), "Error lang");
    ASSERT_TRUE(box) << "no box for the missing language file";
    SaveScreenshot(AroundWindow(*m_x->Place(m_x->TopLevelOf(*box)), 16), "error-empty-folder.png");
    m_x->Key(kReturnKey);
    EXPECT_EQ(bare.WaitForExit(), std::optional<int>(1));
    EXPECT_FALSE(WaitForWindow(bare.Pid(), "Error language file").has_value()) << "a second box";
    std::ifstream in(m_home.Path() / "bare.txt");
    const std::string text(std::istreambuf_iterator<char>(in), {});
    const std::string missing = (empty / "Language" / "default.lng").string();
    EXPECT_NE(text.find(missing), std::string::npos) << text;
    EXPECT_EQ(text.find(missing), text.rfind(missing)) << "said more than once:\n" << text;

    // No browser: xdg-open finds nothing to show the page with and says so
    // by its status, as it does on a desktop without one.
    fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Help", m_folder.Path() / "Help", fs::copy_options::recursive);
    const fs::path tools = m_home.Path() / "bin";
    fs::create_directories(tools);
    std::ofstream(tools / "xdg-open") << "#!/bin/sh\nexit 3\n";
    fs::permissions(tools / "xdg-open", fs::perms::owner_all);
    std::map<std::string, std::string> environment = ProgramEnvironment();
    const char* path = std::getenv("PATH");
    environment["PATH"] = tools.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    ChildProcess program(ChildSetup({"telvanta", "--dry-run", "--folder", m_folder.Path().string(), "/start"})
                             .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                             .Environment(environment)
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDERR_FILENO, m_home.Path() / "help.txt")));
    const std::optional<xcb_window_t> window = WaitForWindow(program.Pid(), "Telvanta", kSkinWidth, kSkinHeight);
    ASSERT_TRUE(window);
    ASSERT_TRUE(WaitUntil([&] { return program.HoldsOpen(m_device); }));
    const Rect place = *m_x->Place(*window);

    // The port item, greyed while the link runs, says why when the pointer rests on it.
    m_x->Click(place.x + kOptionsX, place.y + kOptionsY);
    const std::optional<Rect> options = WaitForPopup(program.Pid(), XCB_WINDOW_NONE);
    ASSERT_TRUE(options) << "the Options menu did not open";
    m_x->MovePointer(options->x + 40, options->y + 12 + 22);
    std::this_thread::sleep_for(1500ms);
    SaveScreenshot(m_x->Screenshot(Rect{options->x, options->y, std::min(1024 - options->x, 420),
                                        std::min(768 - options->y, options->height + 60)}),
                   "port-item-tip.png");
    m_x->Key(kEscapeKey);

    m_x->Click(place.x + kHelpX, place.y + kHelpY);
    const std::optional<Rect> menu = WaitForPopup(program.Pid(), XCB_WINDOW_NONE);
    ASSERT_TRUE(menu) << "the Help menu did not open";
    m_x->Click(menu->CentreX(), menu->y + menu->height / 4);
    std::optional<xcb_window_t> note;
    ASSERT_TRUE(WaitUntil([&] {
        for (xcb_window_t candidate : m_x->WindowsOf(program.Pid())) {
            if (candidate == *window || m_x->Text(candidate, "_NET_WM_NAME") != "Telvanta") continue;
            if (!m_x->IsViewable(candidate) || !m_x->FindWindow(program.Pid(), "Telvanta")) continue;
            const std::optional<Rect> shown = m_x->Place(candidate);
            if (shown && shown->width > 250) {
                note = candidate;
                return true;
            }
        }
        return false;
    })) << "nothing said that the help could not be shown";
    SaveScreenshot(AroundWindow(*m_x->Place(m_x->TopLevelOf(*note)), 16), "help-no-browser.png");
    std::ifstream helpLog(m_home.Path() / "help.txt");
    const std::string said(std::istreambuf_iterator<char>(helpLog), {});
    EXPECT_NE(said.find("The page \"" + (m_folder.Path() / "Help" / "Telvanta.html").string() +
                        "\" could not be opened"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("web browser"), std::string::npos) << said;
    m_x->Key(kReturnKey);
    EXPECT_EQ(program.Terminate(), 0);
}

TEST_F(DesktopProgramTest, DraggingTheBackgroundMovesTheWindow) {
    std::unique_ptr<ChildProcess> program = StartProgram({}, "program.txt");
    const std::optional<xcb_window_t> window =
        WaitForWindow(program->Pid(), "Telvanta", kSkinWidth, kSkinHeight);
    ASSERT_TRUE(window);
    const Rect before = *m_x->Place(*window);
    // Between the pictures, on the skin itself.
    m_x->Drag(before.x + kBackgroundX, before.y + kBackgroundY, 120, 80);
    EXPECT_TRUE(WaitUntil([&] {
        const std::optional<Rect> after = m_x->Place(*window);
        return after && after->x == before.x + 120 && after->y == before.y + 80;
    })) << "the window did not follow the mouse";
    EXPECT_EQ(program->Terminate(), 0);
}

// The desktop program searches, loses and finds the phone as the headless
// one does: a new installation (no settings) started with /start and no
// phone yet; the phone appears later on a configured port, goes away and
// comes back under the same path, and the tray and the status follow.
TEST_F(DesktopProgramTest, PhoneThatComesLaterGoesAndComesBackIsFound) {
    fs::remove(m_folder.Path() / "config.cfg");
    const fs::path link = m_folder.Path() / "phone-link";
    std::ofstream(m_folder.Path() / "comports.cfg") << "COM7=" << link.string() << "\n";
    m_phone.reset();
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const pid_t pid = program->Pid();
    ASSERT_TRUE(WaitForWindow(pid, "Telvanta", kSkinWidth, kSkinHeight));
    std::optional<xcb_window_t> trayIcon;
    ASSERT_TRUE(WaitUntil([&] {
        trayIcon = m_x->TrayIconOf(pid);
        return trayIcon.has_value();
    }));
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Yellow)) << "the search runs";
    const auto statusSays = [&](const std::string& words) {
        std::string said;
        const bool ok = WaitUntil([&] {
            said = Ctl({"status"}).second;
            return said.find("link: " + words + "\n") != std::string::npos;
        }, 15s);
        if (!ok) ADD_FAILURE() << "ctl status did not say " << words << ":\n" << said;
        return ok;
    };
    EXPECT_TRUE(statusSays("Searching for the phone"));
    std::this_thread::sleep_for(3s);  // the search goes on with nothing there

    // The phone appears: found within a round of attempts.
    const auto plugIn = [&] {
        std::string slave, error;
        m_phone = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
        EXPECT_TRUE(m_phone) << error;
        fs::remove(link);
        fs::create_symlink(slave, link);
        return slave;
    };
    std::string slave = plugIn();
    ASSERT_TRUE(m_phone->Connect(10s)) << "the phone that came later was not found";
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Green));
    EXPECT_TRUE(statusSays("Connected on COM7 (" + link.string() + ")"));

    // It goes away: the tray stops being green, the status waits for the port.
    m_phone.reset();
    fs::remove(link);
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Yellow)) << "a lost phone stayed green";
    EXPECT_TRUE(statusSays("Waiting for the port COM7 (" + link.string() + ")"));
    std::this_thread::sleep_for(3s);

    // It comes back under the same path: taken up again without Stop and Start.
    slave = plugIn();
    EXPECT_TRUE(WaitUntil([&] { return program->HoldsOpen(slave); }, 10s)) << "the phone that came back was not taken up";
    ASSERT_TRUE(m_phone->Connect(10s));
    EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Green));
    EXPECT_TRUE(statusSays("Connected on COM7 (" + link.string() + ")"));
    EXPECT_EQ(program->Terminate(), 0);
    if (HasFailure()) {
        std::ifstream log(m_home.Path() / "program.txt");
        ADD_FAILURE() << "the program said:\n" << std::string(std::istreambuf_iterator<char>(log), {});
    }
}

// The stored port's device is missing at start-up: the warning says so, and
// while the user reads it the phone that appears is taken up and ctl is
// answered.
TEST_F(DesktopProgramTest, AStartUpPortWarningDoesNotHoldUpThePhone) {
    const fs::path link = m_folder.Path() / "phone-link";
    std::ofstream(m_folder.Path() / "comports.cfg") << "COM7=" << link.string() << "\n";
    m_phone.reset();
    std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
    const pid_t pid = program->Pid();
    std::optional<xcb_window_t> warning;
    ASSERT_TRUE(WaitUntil([&] {
        warning = m_x->FindWindow(pid, "Communications port");
        return warning.has_value();
    })) << "no warning about the missing device";

    std::string slave, error;
    m_phone = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(m_phone) << error;
    fs::create_symlink(slave, link);
    EXPECT_TRUE(m_phone->Connect(10s)) << "the phone was not taken up while the warning was open";
    EXPECT_NE(Ctl({"status"}).second.find("link: Connected on COM7 (" + link.string() + ")\n"), std::string::npos);
    EXPECT_TRUE(m_x->FindWindow(pid, "Communications port").has_value()) << "the warning went by itself";
    EXPECT_EQ(program->Terminate(), 0);
}

// Whatever window is in front: the main window, or another program's
// while the main window is hidden in the tray.
TEST_F(DesktopProgramTest, ScreenSaverStartingStopsTheLink) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "main window hidden, another window active" : "main window active");
        std::unique_ptr<ChildProcess> program =
            StartProgram(hidden ? std::vector<std::string>{"/start", "/tray"} : std::vector<std::string>{"/start"},
                         "program.txt");
        ASSERT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); }));
        const std::optional<xcb_window_t> window =
            WaitForWindow(program->Pid(), "Telvanta", kSkinWidth, kSkinHeight);
        // The helper is a client of the test's desktop.
        support::ScopedEnvironment display("DISPLAY", m_server.Display().c_str());
        XWindowClientProcess other;
        if (hidden) {
            ASSERT_TRUE(WaitUntil([&] { return !m_x->FindWindow(program->Pid(), "Telvanta").has_value(); }))
                << "/tray left the window shown";
            ASSERT_TRUE(other.Start(XWindowClientProcess::BuiltHelper(), {"--title", "Other", "--focus", "1"},
                                    m_home.Path()));
            ASSERT_TRUE(WaitUntil([&] { return m_x->ActiveWindow() == other.Windows().at(0); }))
                << "the other window did not become active";
        } else {
            ASSERT_TRUE(window);
        }
        m_x->ForceScreenSaver(true);
        EXPECT_TRUE(WaitUntil([&] { return !program->HoldsOpen(m_device); }))
            << "the screen saver came on with the port still open";
        m_x->ForceScreenSaver(false);
        EXPECT_EQ(program->Terminate(), 0);
    }
}

// The desktop program with a phone over Bluetooth: a stand-in BlueZ on a
// private system bus hands it a socket for the port COM255, which the
// settings name, and the test is the phone on the other end.
TEST_F(DesktopProgramTest, APhoneOverBluetoothIsTheLinksPortAndIsTakenAgainAfterADisconnection) {
    support::PrivateBus bus(m_home.Path());
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    support::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str());
    const fs::path socketPath = m_home.Path() / "phone.sock";
    ChildProcess bluez(ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/fake_bluez", socketPath.string()})
                           .Redirect(support::OutputToPipe(STDOUT_FILENO)));
    ASSERT_EQ(bluez.ReadLine(5s), std::optional<std::string>("ready"));
    ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}, [](CTelvantaDlg& dlg) {
        dlg.m_knownPorts = {255};
        dlg.m_nPortNumber = 255;
        dlg.m_portOptions.portNumberText = PortNumberText(255);
    }));
    const auto connectPhone = [&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return std::make_unique<phone::CPhoneLink>(fd);
    };
    const auto control = [&](const std::string& command) {
        const fs::path out = m_home.Path() / "ctl.txt";
        ChildProcess ctl(ChildSetup({"telvanta", "--folder", m_folder.Path().string(), "ctl", command})
                             .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                             .Environment(ProgramEnvironment())
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, out)));
        EXPECT_EQ(ctl.WaitForExit(), 0) << "telvanta ctl " << command;
        return support::ReadText(out);
    };

    // Started without the link: a fixed port with no device behind it at
    // start gets the box that says so, as an unplugged cable does.
    std::unique_ptr<ChildProcess> program = StartProgram({}, "program.txt");
    ASSERT_EQ(bluez.ReadLine(10s), std::optional<std::string>("registered /org/telvanta/bluetooth/serial "
                                                              "00001101-0000-1000-8000-00805f9b34fb"));
    std::optional<xcb_window_t> trayIcon;
    ASSERT_TRUE(WaitUntil([&] {
        trayIcon = m_x->TrayIconOf(program->Pid());
        return trayIcon.has_value();
    })) << "no tray icon of ours inside the tray";

    for (const char* round : {"first connection", "after a disconnection"}) {
        SCOPED_TRACE(round);
        std::unique_ptr<phone::CPhoneLink> phone = connectPhone();
        EXPECT_EQ(bluez.ReadLine(5s), std::optional<std::string>("NewConnection: done"));
        if (std::string(round) == "first connection") control("start");
        EXPECT_TRUE(phone->Connect(10s)) << "the phone got no connect reply";
        EXPECT_TRUE(WaitForTrayColour(*trayIcon, TrayColour::Green));
        EXPECT_NE(control("status").find("link: Connected on COM255 (Bluetooth Test Phone)\nphone: connected\n"),
                  std::string::npos);
        EXPECT_NE(control("bluetooth").find("connection: Test Phone\n"), std::string::npos);
        // BlueZ asks for the connection to end: the phone's end reads its end.
        ASSERT_EQ(kill(bluez.Pid(), SIGUSR1), 0);
        EXPECT_EQ(bluez.ReadLine(5s), std::optional<std::string>("RequestDisconnection: done"));
        EXPECT_TRUE(WaitUntil([&] {
            phone->CheckLine();
            return phone->HungUp();
        }));
        EXPECT_TRUE(WaitUntil([&] { return control("bluetooth").find("connection: none\n") != std::string::npos; }));
    }
    EXPECT_EQ(program->Terminate(), 0);
    EXPECT_EQ(bluez.ReadLine(5s), std::optional<std::string>("unregistered"));
}

class NoTrayDesktopTest : public DesktopProgramTest {
protected:
    bool WithWindowManager() const override { return false; }
};

TEST_F(NoTrayDesktopTest, WindowStaysReachableAndTheProgramSaysWhy) {
    std::unique_ptr<ChildProcess> program = StartProgram({"/tray"}, "program.txt");
    const std::optional<xcb_window_t> window =
        WaitForWindow(program->Pid(), "Telvanta", kSkinWidth, kSkinHeight);
    ASSERT_TRUE(window) << "no main window";
    // Past the first tick, which would hide it into a tray.
    ASSERT_TRUE(WaitUntil([&] {
        return support::ReadText(m_home.Path() / "program.txt").find("no system tray") !=
               std::string::npos;
    }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(m_x->IsViewable(*window)) << "/tray hid the window with no tray to come back from";
    EXPECT_EQ(program->Terminate(), 0);
}

}  // namespace
