// The option dialogs of the desktop program as a user meets them, on a real
// desktop (Xvfb with IceWM) and driven by XTest: an application added
// through the Add/Remove dialog, one of its keys given a name in the Keys
// options, a phone key press over the pseudo-terminal reaching the
// application's window, and all of it still there after a restart.
//
// With TELVANTA_SCREENSHOT_DIR set, the pictures of the option dialogs are
// written there.

#include <gtest/gtest.h>

#include <QString>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DesktopFixture.h"
#include "settings/KeyboardPicker.h"
#include "settings/LanguageFile.h"
#include "shell/dialogs/DialogUnits.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktope2e::Rect;
using support::ChildProcess;
using support::ChildSetup;
using support::ReadText;
using support::WaitUntil;

constexpr int kSkinWidth = 210;
constexpr int kSkinHeight = 138;
constexpr uint8_t kEscapeKey = 9;
// The Options picture of the skinned window and the Options button of the
// plain one, in pixels from the window's corner.
constexpr int kOptionsX = 92, kOptionsY = 26;
// The skin itself, between the Start and Stop pictures.
constexpr int kBackgroundX = 107, kBackgroundY = 80;
constexpr PixelRect kPlainOptions = DluRect(51, 0, 38, 12);

// The first items of the Options menu, top to bottom (items after them,
// such as the web phone's, change nothing here).
enum class OptionsItem { General, Port, Keys, Plugins, AddRemoveApp };
constexpr xcb_keysym_t kDownKeysym = 0xFF54;
constexpr xcb_keysym_t kReturnKeysym = 0xFF0D;

// Window captions, by language string.
constexpr int kAppListCaption = 18;
constexpr int kAddAppCaption = 6;
constexpr int kGeneralCaption = 24;
constexpr int kPortCaption = 87;
constexpr int kKeysCaption = 67;
constexpr int kPluginsCaption = 79;
constexpr int kRestartCaption = 170;

// Where the dialogs put the controls the test uses, in dialog units.
constexpr PixelRect kAppListAdd = DluRect(7, 7, 236, 14);
constexpr PixelRect kAppListClose = DluRect(183, 171, 60, 14);
constexpr PixelRect kAddAppName = DluRect(14, 16, 202, 13);
constexpr PixelRect kAddAppPath = DluRect(14, 50, 180, 13);
constexpr PixelRect kAddAppOk = DluRect(113, 76, 52, 14);
constexpr PixelRect kKeysAppList = DluRect(12, 31, 102, 200);
constexpr PixelRect kKeysKeyList = DluRect(130, 16, 339, 215);
constexpr PixelRect kKeysOk = DluRect(238, 243, 56, 14);
constexpr PixelRect kPortAdvanced = DluRect(7, 44, 78, 14);
constexpr PixelRect kPluginsList = DluRect(14, 17, 190, 70);
constexpr PixelRect kGeneralSkins = DluRect(175, 63, 92, 14);
// What the settings store for the plain look in place of a skin folder.
constexpr char16_t kWithoutSkin[] = u"withoutskin123";
constexpr uint8_t kReturnKey = 36;

// The shipped English text number `number`, as the windows show it.
std::string LanguageText(int number) {
    static const std::vector<std::u16string> strings = [] {
        std::vector<std::u16string> read;
        ReadLanguageFile(fs::path(TELVANTA_PROGRAM_DIR) / "Language" / "default.lng", read);
        return read;
    }();
    const auto index = static_cast<std::size_t>(number);
    return index < strings.size() ? QString::fromStdU16String(strings[index]).toStdString() : std::string();
}

class OptionDialogsTest : public desktope2e::DesktopFixture {
protected:
    // The skinned main window of a program started with `switches`.
    std::unique_ptr<ChildProcess> StartAndWaitForMainWindow(const std::vector<std::string>& switches,
                                                            const std::string& log) {
        std::unique_ptr<ChildProcess> program = StartProgram(switches, log);
        if (!program->Started()) return program;
        m_mainWindow = WaitForWindow(program->Pid(), "Telvanta", kSkinWidth, kSkinHeight);
        return program;
    }

    // Options menu of the main window, then one of its items. While the port
    // is open its options are greyed out, and the keyboard passes over a
    // greyed item: `portOpen` says so.
    void ChooseOption(pid_t pid, OptionsItem item, bool portOpen = false) {
        ASSERT_TRUE(m_mainWindow) << "no main window";
        const Rect main = *m_x->Place(*m_mainWindow);
        if (main.width == kSkinWidth && main.height == kSkinHeight) {
            m_x->Click(main.x + kOptionsX, main.y + kOptionsY);
        } else {
            m_x->Click(main.x + kPlainOptions.x + kPlainOptions.width / 2,
                       main.y + kPlainOptions.y + kPlainOptions.height / 2);
        }
        const std::optional<Rect> menu = WaitForPopup(pid, XCB_WINDOW_NONE);
        ASSERT_TRUE(menu) << "the Options menu did not open";
        // The item is reached with the keyboard, as a keyboard user reaches
        // it: Down from the top goes item by item, over separators, so
        // neither the rows' heights nor the items that follow move it.
        // (The menu's texts cannot be read over X.)
        int row = static_cast<int>(item);
        if (portOpen && item > OptionsItem::Port) --row;
        ASSERT_FALSE(portOpen && item == OptionsItem::Port) << "the port options are greyed out while it is open";
        for (int step = 0; step <= row; ++step) {
            ASSERT_TRUE(m_x->KeySym(kDownKeysym)) << "no Down key on the keyboard map";
        }
        ASSERT_TRUE(m_x->KeySym(kReturnKeysym)) << "no Return key on the keyboard map";
        // The menu is gone before anything else is clicked.
        ASSERT_TRUE(WaitUntil([&] { return !WaitForPopupNow(pid); })) << "the Options menu stayed open";
    }

    bool WaitForPopupNow(pid_t pid) {
        const std::vector<uint32_t> clients = m_x->Cardinals(m_x->Root(), "_NET_CLIENT_LIST");
        for (xcb_window_t window : m_x->WindowsOf(pid)) {
            if (m_x->Parent(window) != m_x->Root() || !m_x->IsViewable(window)) continue;
            if (std::find(clients.begin(), clients.end(), window) != clients.end()) continue;
            const std::optional<Rect> place = m_x->Place(window);
            if (place && place->width > 60 && place->height > 30) return true;
        }
        return false;
    }

    // The dialog of `pid` with the caption of language string `caption`.
    std::optional<xcb_window_t> WaitForDialog(pid_t pid, int caption) {
        return WaitForWindow(pid, LanguageText(caption));
    }

    // A click in the middle of the control at `control` inside `dialog`.
    void ClickControl(xcb_window_t dialog, const PixelRect& control, int dx = -1, int dy = -1) {
        const std::optional<Rect> place = m_x->Place(dialog);
        ASSERT_TRUE(place) << "the dialog has gone";
        m_x->Click(place->x + control.x + (dx >= 0 ? dx : control.width / 2),
                   place->y + control.y + (dy >= 0 ? dy : control.height / 2));
    }

    // Clicks into an edit and types `text` there; back once the edit shows
    // something new.
    void TypeInto(xcb_window_t dialog, const PixelRect& edit, const std::string& text) {
        ClickControl(dialog, edit);
        const auto drawn = [&] {
            const std::optional<Rect> place = m_x->Place(dialog);
            return place ? m_x->Screenshot(Rect{place->x + edit.x, place->y + edit.y, edit.width, edit.height})
                         : QImage();
        };
        // The cursor blinks: the edit counts as changed only when it differs
        // from both of its looks before the typing.
        const QImage before = drawn();
        QImage blinked;
        WaitUntil([&] {
            blinked = drawn();
            return blinked != before;
        }, 1500ms);
        ASSERT_TRUE(m_x->Type(text)) << "a character of \"" << text << "\" is on no key";
        EXPECT_TRUE(WaitUntil([&] {
            const QImage now = drawn();
            return now != before && now != blinked;
        })) << "the edit does not show the typed text";
    }

    // Esc in the dialog once it has the focus: its Cancel.
    void CancelDialog(xcb_window_t dialog) {
        ASSERT_TRUE(WaitUntil([&] { return m_x->ActiveWindow() == dialog; })) << "the dialog did not get the focus";
        m_x->Key(kEscapeKey);
        ASSERT_TRUE(WaitUntilHidden(dialog)) << "Esc left the dialog open";
    }

    bool WaitUntilHidden(xcb_window_t window) {
        return WaitUntil([&] { return !m_x->IsViewable(window); });
    }

    // The dialogs with their window manager's frames and a little desktop.
    void SaveDialogs(const std::vector<xcb_window_t>& dialogs, const std::string& name) {
        std::optional<Rect> all;
        for (xcb_window_t dialog : dialogs) {
            const std::optional<Rect> frame = m_x->Place(m_x->TopLevelOf(dialog));
            ASSERT_TRUE(frame) << "a dialog has gone";
            if (!all) {
                all = frame;
                continue;
            }
            const int right = std::max(all->Right(), frame->Right());
            const int bottom = std::max(all->Bottom(), frame->Bottom());
            all->x = std::min(all->x, frame->x);
            all->y = std::min(all->y, frame->y);
            all->width = right - all->x;
            all->height = bottom - all->y;
        }
        ASSERT_TRUE(all);
        SaveScreenshot(AroundWindow(*all, 12), name);
    }
    void SaveDialog(xcb_window_t dialog, const std::string& name) { SaveDialogs({dialog}, name); }

    // `telvanta ctl COMMAND` on the test's folder, beside the running
    // program; what it wrote.
    std::string Control(const std::string& command) {
        const fs::path out = m_home.Path() / "ctl.txt";
        ChildProcess ctl(ChildSetup({"telvanta", "--folder", m_folder.Path().string(), "ctl", command})
                             .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                             .Environment(ProgramEnvironment())
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, out))
                             .Redirect(support::OutputTo(STDERR_FILENO, m_home.Path() / "ctl-err.txt")));
        EXPECT_EQ(ctl.WaitForExit(), 0) << "telvanta ctl " << command << ": "
                                        << ReadText(m_home.Path() / "ctl-err.txt");
        return ReadText(out);
    }

    std::optional<xcb_window_t> m_mainWindow;
};

// The application the phone controls: the X window client under a name of
// its own, recording the keys it receives.
class Application {
public:
    Application(const fs::path& folder, const std::string& display)
        : m_path(e2e::CopyHelperAs(folder, e2e::UniqueName("tvk-notes"))),
          m_keys(folder / "keys.txt"),
          m_ready(folder / "ready.txt"),
          m_process(ChildSetup({m_path.string(), "--title", "Notes", "--keys", m_keys.string(), "--ready",
                                m_ready.string(), "--timeout", "600"})
                        .Program(m_path)
                        .Environment({{"DISPLAY", display}})) {}

    bool WaitUntilShown() {
        return m_process.Started() && WaitUntil([&] { return fs::exists(m_ready); });
    }
    const fs::path& Path() const { return m_path; }
    std::string Keys() const { return ReadText(m_keys); }

private:
    fs::path m_path, m_keys, m_ready;
    ChildProcess m_process;
};

// The middle of the picture the keyboard picker draws for the key named
// `name`, in pixels from the picker's corner.
std::optional<std::pair<int, int>> PickerKeyCentre(std::u16string_view name) {
    // The picker's layout: its keys box at (8, 6) across the window less
    // 8 pixels each side, the keys 26 pixels a unit, centred in the box and
    // 22 pixels below its top.
    constexpr int kPitch = 26;
    const int boxWidth = DluToPixelsX(441) - 16;
    const int left = 8 + (boxWidth - 23 * kPitch) / 2;
    const int top = 6 + 22;
    for (const PickerKey& key : PickerKeys()) {
        if (key.fixedName != name) continue;
        return std::make_pair(left + (key.x4 * kPitch + 2) / 4 + key.width4 * kPitch / 8,
                              top + (key.y4 * kPitch + 2) / 4 + key.height4 * kPitch / 8);
    }
    return std::nullopt;
}

TEST_F(OptionDialogsTest, AddedApplicationWithANamedKeyIsDrivenByThePhoneAndSurvivesARestart) {
    Application app(m_home.Path(), m_server.Display());
    ASSERT_TRUE(app.WaitUntilShown()) << "the application did not show its window";

    std::unique_ptr<ChildProcess> program = StartAndWaitForMainWindow({"/start"}, "first.txt");
    ASSERT_TRUE(program->Started());
    const pid_t pid = program->Pid();
    ASSERT_TRUE(m_mainWindow) << "no skinned main window";
    ASSERT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); })) << "/start did not open the port";
    ASSERT_TRUE(m_phone->Connect(10s)) << "the phone got no connect reply";

    // The main window into the bottom-left corner, by its background, so
    // that the dialogs, which open in the middle, leave it free.
    const Rect main = *m_x->Place(*m_mainWindow);
    m_x->Drag(main.x + kBackgroundX, main.y + kBackgroundY, 16 - main.x, 590 - main.y);
    ASSERT_TRUE(WaitUntil([&] { return m_x->Place(*m_mainWindow)->x == 16; })) << "the main window did not move";

    // The Keys options open first and stay open while the application is
    // added: it must appear in their list at once.
    ChooseOption(pid, OptionsItem::Keys, true);
    const std::optional<xcb_window_t> keys = WaitForDialog(pid, kKeysCaption);
    ASSERT_TRUE(keys) << "the Keys options dialog did not open";

    // Options, Add/Remove application, Add application: a name and the
    // path typed in, OK.
    ChooseOption(pid, OptionsItem::AddRemoveApp, true);
    const std::optional<xcb_window_t> list = WaitForDialog(pid, kAppListCaption);
    ASSERT_TRUE(list) << "the Add/Remove application dialog did not open";
    ClickControl(*list, kAppListAdd);
    const std::optional<xcb_window_t> add = WaitForDialog(pid, kAddAppCaption);
    ASSERT_TRUE(add) << "the Add application dialog did not open";
    TypeInto(*add, kAddAppName, "Notes");
    TypeInto(*add, kAddAppPath, app.Path().string());
    ClickControl(*add, kAddAppOk);
    EXPECT_TRUE(WaitUntilHidden(*add)) << "OK left the Add application dialog open";
    ClickControl(*list, kAppListClose);
    EXPECT_TRUE(WaitUntilHidden(*list)) << "Close left the Add/Remove dialog open";

    // In the Keys options: the application's first phone key gets F5 in
    // place of the F1 every new application starts with; OK. "Notes" sorts
    // before "System": the list's first item, when the list knows it.
    ClickControl(*keys, kKeysAppList, 40, 10);
    // The first row (20 pixels high, below a header of about that height),
    // in the first key name's column.
    ClickControl(*keys, kKeysKeyList, 90 + 50, 30);
    const std::optional<xcb_window_t> picker = WaitForDialog(pid, kPickerCaption);
    ASSERT_TRUE(picker) << "a click on a key name did not open the keyboard picker";
    const std::optional<std::pair<int, int>> f5 = PickerKeyCentre(u"F5");
    ASSERT_TRUE(f5);
    ClickControl(*picker, PixelRect{f5->first, f5->second, 0, 0}, 0, 0);
    EXPECT_TRUE(WaitUntilHidden(*picker)) << "picking F5 left the picker open";
    SaveDialog(*keys, "option-keys.png");
    ClickControl(*keys, kKeysOk);
    EXPECT_TRUE(WaitUntilHidden(*keys)) << "OK left the Keys options open";

    // The phone presses that key: F5 arrives in the application's window.
    EXPECT_TRUE(m_phone->Exchange(phone::CommandFrame(2, 1), 10s)) << "the key press was not acknowledged";
    EXPECT_TRUE(WaitUntil([&] { return app.Keys() == "F5\n"; })) << "the application received: " << app.Keys();

    // A restart: the application, its name, path and named key are still
    // there.
    EXPECT_EQ(program->Terminate(), 0);
    program = StartAndWaitForMainWindow({"/start"}, "second.txt");
    ASSERT_TRUE(m_mainWindow) << "no main window after the restart";
    ASSERT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_device); }));
    ASSERT_TRUE(m_phone->Connect(10s));
    EXPECT_EQ(Control("apps"), "2\tNotes\t" + app.Path().string() + "\n");
    EXPECT_TRUE(m_phone->Exchange(phone::CommandFrame(2, 1), 10s));
    EXPECT_TRUE(WaitUntil([&] { return app.Keys() == "F5\nF5\n"; })) << "after the restart: " << app.Keys();
    EXPECT_EQ(program->Terminate(), 0);
}

// Each option dialog opened from the Options menu as a user opens it, with
// the shipped English texts and the desktop's real fonts, then cancelled.
TEST_F(OptionDialogsTest, EachOptionDialogOpensFromTheOptionsMenu) {
    ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {{2, u"Media player", "/usr/bin/mpv"},
                                                             {3, u"Text editor", "/usr/bin/editor"}}));
    fs::create_directories(m_folder.Path() / "plugin");
    fs::copy_file(TELVANTA_EXAMPLE_PLUGIN, m_folder.Path() / "plugin" / "example-plugin.so");
    // Stopped, so the port options can be opened.
    std::unique_ptr<ChildProcess> program = StartAndWaitForMainWindow({}, "program.txt");
    ASSERT_TRUE(program->Started());
    const pid_t pid = program->Pid();
    ASSERT_TRUE(m_mainWindow) << "no skinned main window";

    ChooseOption(pid, OptionsItem::General);
    const std::optional<xcb_window_t> general = WaitForDialog(pid, kGeneralCaption);
    ASSERT_TRUE(general) << "the General options did not open";
    SaveDialog(*general, "option-general.png");
    CancelDialog(*general);

    // Collapsed, then unfolded downwards by Advanced.
    ChooseOption(pid, OptionsItem::Port);
    const std::optional<xcb_window_t> port = WaitForDialog(pid, kPortCaption);
    ASSERT_TRUE(port) << "the Communications port options did not open";
    const Rect collapsed = *m_x->Place(*port);
    SaveDialog(*port, "option-port.png");
    ClickControl(*port, kPortAdvanced);
    EXPECT_TRUE(WaitUntil([&] {
        const std::optional<Rect> unfolded = m_x->Place(*port);
        return unfolded && unfolded->height > collapsed.height && unfolded->y == collapsed.y &&
               unfolded->width == collapsed.width;
    })) << "Advanced did not unfold the dialog downwards";
    SaveDialog(*port, "option-port-advanced.png");
    CancelDialog(*port);

    // The loaded plug-in selected, so its details show.
    ChooseOption(pid, OptionsItem::Plugins);
    const std::optional<xcb_window_t> plugins = WaitForDialog(pid, kPluginsCaption);
    ASSERT_TRUE(plugins) << "the Plug-ins dialog did not open";
    ClickControl(*plugins, kPluginsList, 40, 10);
    SaveDialog(*plugins, "option-plugins.png");
    CancelDialog(*plugins);

    // The list with the Add application dialog open beside it.
    ChooseOption(pid, OptionsItem::AddRemoveApp);
    const std::optional<xcb_window_t> list = WaitForDialog(pid, kAppListCaption);
    ASSERT_TRUE(list) << "the Add/Remove application dialog did not open";
    ClickControl(*list, kAppListAdd);
    const std::optional<xcb_window_t> add = WaitForDialog(pid, kAddAppCaption);
    ASSERT_TRUE(add) << "the Add application dialog did not open";
    TypeInto(*add, kAddAppName, "Music");
    TypeInto(*add, kAddAppPath, "/usr/bin/mpv");
    // Moved aside by its caption, so that both show.
    const Rect addFrame = *m_x->Place(m_x->TopLevelOf(*add));
    m_x->Drag(addFrame.CentreX(), addFrame.y + 10, 170, 150);
    EXPECT_TRUE(WaitUntil([&] {
        const std::optional<Rect> moved = m_x->Place(m_x->TopLevelOf(*add));
        return moved && moved->x != addFrame.x;
    })) << "the Add application dialog did not follow its caption";
    SaveDialogs({*list, *add}, "option-applications.png");
    CancelDialog(*add);
    ClickControl(*list, kAppListClose);
    EXPECT_TRUE(WaitUntilHidden(*list));
    EXPECT_EQ(program->Terminate(), 0);
}

// SIGTERM while a box waits for the user, with the code that opened it
// below it on the stack: the box closes, that code finishes, and only then
// does the program end, in order. Each case reaches its box as a user does.
TEST_F(OptionDialogsTest, SignalWhileABoxIsOpenEndsTheProgramInOrder) {
    enum class Box { PluginLoad, SettingsWarning, RestartQuestion };
    struct Case {
        const char* name;
        Box box;
    };
    const std::vector<Case> cases{{"the plug-in load message", Box::PluginLoad},
                                  {"the settings warning", Box::SettingsWarning},
                                  {"the restart question", Box::RestartQuestion}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_folder.Path() / "plugin");
        fs::remove(m_folder.Path() / "noskin.cfg");
        ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}));
        std::string caption;
        switch (c.box) {
            case Box::PluginLoad:
                // Two, so that the walk still has one to go when the first is reported.
                fs::create_directories(m_folder.Path() / "plugin");
                std::ofstream(m_folder.Path() / "plugin" / "a-broken.so") << "not a library\n";
                std::ofstream(m_folder.Path() / "plugin" / "b-broken.so") << "not a library\n";
                caption = LanguageText(111);
                break;
            case Box::SettingsWarning:
                std::ofstream(m_folder.Path() / "config.cfg", std::ios::trunc) << "damaged";
                caption = "Settings file";
                break;
            case Box::RestartQuestion:
                ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}, [](CTelvantaDlg& dlg) {
                    dlg.m_generalOptions.skinFolder = kWithoutSkin;
                }));
                std::ofstream(m_folder.Path() / "noskin.cfg") << "";
                caption = LanguageText(kRestartCaption);
                break;
        }
        std::unique_ptr<ChildProcess> program = StartProgram({"/start"}, "program.txt");
        ASSERT_TRUE(program->Started());
        const pid_t pid = program->Pid();
        if (c.box == Box::RestartQuestion) {
            m_mainWindow = WaitForWindow(pid, "Telvanta");
            ChooseOption(pid, OptionsItem::General);
            const std::optional<xcb_window_t> general = WaitForDialog(pid, kGeneralCaption);
            ASSERT_TRUE(general) << "the General options did not open";
            ClickControl(*general, kGeneralSkins);
            const std::optional<Rect> menu = WaitForPopup(pid, XCB_WINDOW_NONE);
            ASSERT_TRUE(menu) << "the skin menu did not open";
            m_x->Click(menu->CentreX(), menu->y + menu->height / 2);
        }
        const std::optional<xcb_window_t> box = WaitForWindow(pid, caption);
        ASSERT_TRUE(box) << "no box \"" << caption << "\"";
        kill(pid, SIGTERM);
        EXPECT_EQ(program->WaitForExit(), 0) << ReadText(m_home.Path() / "program.txt");
        EXPECT_FALSE(program->HoldsOpen(m_device));
        // No successor: the question was not answered Yes.
        std::this_thread::sleep_for(500ms);
        for (uint32_t window : m_x->Cardinals(m_x->Root(), "_NET_CLIENT_LIST")) {
            EXPECT_NE(m_x->Text(window, "_NET_WM_NAME"), "Telvanta") << "a program is still running";
        }
    }
}

// A damaged skin chosen while the program runs: the warning, then the skin
// on the screen stays, and so does the stored choice.
TEST_F(OptionDialogsTest, ADamagedSkinChosenWhileRunningKeepsTheWindow) {
    DamagedSkin("broken", "button_help_off.bmp");
    std::unique_ptr<ChildProcess> program = StartAndWaitForMainWindow({}, "program.txt");
    ASSERT_TRUE(program->Started());
    const pid_t pid = program->Pid();
    ASSERT_TRUE(m_mainWindow) << "no skinned main window";
    const Rect before = *m_x->Place(*m_mainWindow);

    ChooseOption(pid, OptionsItem::General);
    const std::optional<xcb_window_t> general = WaitForDialog(pid, kGeneralCaption);
    ASSERT_TRUE(general) << "the General options did not open";
    ClickControl(*general, kGeneralSkins);
    // The plain look first, then the skins in the order the folder lists them.
    std::vector<std::string> rows{"(plain)"};
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder.Path() / "Skins")) {
        rows.push_back(entry.path().filename().string());
    }
    const auto broken = std::find(rows.begin(), rows.end(), "broken") - rows.begin();
    const std::optional<Rect> menu = WaitForPopup(pid, XCB_WINDOW_NONE);
    ASSERT_TRUE(menu) << "the skin menu did not open";
    m_x->Click(menu->CentreX(),
               menu->y + menu->height * static_cast<int>(2 * broken + 1) / static_cast<int>(2 * rows.size()));
    const std::optional<xcb_window_t> warning = WaitForWindowBesides(pid, "Telvanta", *m_mainWindow);
    ASSERT_TRUE(warning) << "the damaged skin was not reported";
    ASSERT_TRUE(WaitUntil([&] { return m_x->ActiveWindow() == *warning; }));
    m_x->Key(kReturnKey);
    ASSERT_TRUE(WaitUntilHidden(*warning));

    // The same skinned window, in its place, shaped as before.
    EXPECT_TRUE(m_x->IsViewable(*m_mainWindow)) << "the main window has gone";
    const Rect after = *m_x->Place(*m_mainWindow);
    EXPECT_EQ(after.width, kSkinWidth);
    EXPECT_EQ(after.height, kSkinHeight);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_FALSE(m_x->IsSelfOrAncestor(*m_mainWindow, m_x->WindowAt(after.x, after.y)));
    // The settings file keeps its texts in UTF-16.
    const auto stored = [&](const std::string& name) {
        std::string wide;
        for (const char c : "Skins/" + name + "/") wide += std::string{c, '\0'};
        return ReadText(m_folder.Path() / "config.cfg").find(wide) != std::string::npos;
    };
    EXPECT_TRUE(WaitUntil([&] { return stored("default"); })) << "the working skin is no longer stored";
    EXPECT_FALSE(stored("broken"));
    CancelDialog(*general);
    SaveScreenshot(AroundWindow(after), "main-window-after-damaged-skin-choice.png");
    EXPECT_EQ(program->Terminate(), 0);
}

// In the plain look, choosing a skin asks for a restart; Yes ends the
// program and its successor comes up skinned.
TEST_F(OptionDialogsTest, ASkinChosenInThePlainLookRestartsIntoIt) {
    ASSERT_TRUE(e2e::WriteProgramSettings(m_folder.Path(), {}, [](CTelvantaDlg& dlg) {
        dlg.m_generalOptions.skinFolder = kWithoutSkin;
    }));
    std::ofstream(m_folder.Path() / "noskin.cfg") << "";
    std::unique_ptr<ChildProcess> program = StartProgram({}, "first.txt");
    ASSERT_TRUE(program->Started());
    const pid_t pid = program->Pid();
    const pid_t group = getpgid(pid);
    m_mainWindow = WaitForWindow(pid, "Telvanta");
    ASSERT_TRUE(m_mainWindow) << "no main window";
    ASSERT_NE(m_x->Place(*m_mainWindow)->height, kSkinHeight) << "not the plain look";

    ChooseOption(pid, OptionsItem::General);
    const std::optional<xcb_window_t> general = WaitForDialog(pid, kGeneralCaption);
    ASSERT_TRUE(general) << "the General options did not open";
    ClickControl(*general, kGeneralSkins);
    // The first item is the plain look, the skins follow.
    const std::optional<Rect> menu = WaitForPopup(pid, XCB_WINDOW_NONE);
    ASSERT_TRUE(menu) << "the skin menu did not open";
    m_x->Click(menu->CentreX(), menu->y + menu->height / 2);
    const std::optional<xcb_window_t> question = WaitForDialog(pid, kRestartCaption);
    ASSERT_TRUE(question) << "no restart question";
    ASSERT_TRUE(WaitUntil([&] { return m_x->ActiveWindow() == *question; }));
    m_x->Key(kReturnKey);  // Yes, the question's default

    EXPECT_EQ(program->WaitForExit(), 0) << "the program did not end for the restart";
    EXPECT_FALSE(fs::exists(m_folder.Path() / "noskin.cfg"));
    // The successor is no child of ours: found by its window, ended by its id.
    pid_t successor = 0;
    EXPECT_TRUE(WaitUntil([&] {
        for (uint32_t window : m_x->Cardinals(m_x->Root(), "_NET_CLIENT_LIST")) {
            const std::vector<uint32_t> owner = m_x->Cardinals(window, "_NET_WM_PID");
            const std::optional<Rect> place = m_x->Place(window);
            if (owner.empty() || static_cast<pid_t>(owner[0]) == pid || !place) continue;
            if (m_x->Text(window, "_NET_WM_NAME") == "Telvanta" && place->width == kSkinWidth &&
                place->height == kSkinHeight && m_x->IsViewable(window)) {
                successor = static_cast<pid_t>(owner[0]);
                return true;
            }
        }
        return false;
    }, 20s)) << "no skinned window after the restart";
    if (successor > 0) {
        // In the program's process group still: whoever ends the group (the
        // demo, when its phone quits) ends the successor too.
        EXPECT_EQ(getpgid(successor), group);
        kill(successor, SIGTERM);
        EXPECT_TRUE(WaitUntil([&] { return kill(successor, 0) != 0; })) << "the successor did not end";
    }
}

}  // namespace
