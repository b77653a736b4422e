// KDE: where KWin's input protocol finds keys and characters (on the keymap
// of the user's layout, pressed back through xkbcommon to see that each
// placement types what it was found for), and KWin's window list on a real
// KWin.

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/wayland/KdeFakeInput.h"
#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandWindows.h"
#include "support/FileText.h"
#include "support/KwinSession.h"
#include "support/WaitUntil.h"

namespace {

using support::ReadText;
using support::WaitUntil;

// The keymap text a compositor would send for `layout`.
std::string KeymapText(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string result = text != nullptr ? text : "";
    free(text);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return result;
}

// What the compositor types for a placement: its modifiers held, then the key.
std::string Typed(const std::string& keymapText, const KeyboardLayoutKeys::Placement& place) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = xkb_state_new(keymap);
    for (uint32_t modifier : place.modifiers)
        if (modifier != 0) xkb_state_update_key(state, modifier + 8, XKB_KEY_DOWN);
    char utf8[16] = {};
    xkb_state_key_get_utf8(state, place.key + 8, utf8, sizeof utf8);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return utf8;
}

TEST(KdeFakeInputTest, CharactersArePlacedOnTheUsersLayoutWithTheModifiersTheyNeed) {
    struct Case {
        const char* layout;
        char32_t character;
        const char* expected;  // nullptr: not on that layout
    };
    const Case cases[] = {
        {"us", U'a', "a"},      {"us", U'A', "A"},      {"us", U'!', "!"},       {"us", U'ą', nullptr},
        {"pl", U'ą', "ą"},      {"pl", U'Ż', "Ż"},      {"pl", U'€', "€"},       {"pl", U'@', "@"},
        {"pl", U'α', nullptr},  {"de", U'ß', "ß"},      {"de", U'z', "z"},       {"de", U'€', "€"},
        {"gr", U'α', "α"},      {"gr", U'ω', "ω"},
    };
    for (const Case& c : cases) {
        const std::string keymap = KeymapText(c.layout);
        ASSERT_FALSE(keymap.empty()) << c.layout;
        KeyboardLayoutKeys keys(keymap);
        ASSERT_TRUE(keys.IsValid());
        const auto place = keys.Place(xkb_utf32_to_keysym(c.character));
        const std::string what = std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.character));
        if (c.expected == nullptr) {
            EXPECT_FALSE(place) << what;
            continue;
        }
        ASSERT_TRUE(place) << what;
        EXPECT_EQ(Typed(keymap, *place), c.expected) << what;
        // Asked again, the same answer (it is kept).
        const auto again = keys.Place(xkb_utf32_to_keysym(c.character));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->key, place->key);
    }
}

TEST(KdeFakeInputTest, KeysAreFoundByKeysymOnTheLayout) {
    KeyboardLayoutKeys de(KeymapText("de"));
    // On a German layout z and y trade places.
    EXPECT_EQ(de.KeyOf(XKB_KEY_z), std::optional<uint32_t>(KEY_Y));
    EXPECT_EQ(de.KeyOf(XKB_KEY_F1), std::optional<uint32_t>(KEY_F1));
    EXPECT_EQ(de.KeyOf(XKB_KEY_Return), std::optional<uint32_t>(KEY_ENTER));
    EXPECT_EQ(de.KeyOf(XKB_KEY_NoSymbol), std::nullopt);
    EXPECT_EQ(de.KeyOf(XKB_KEY_Greek_alpha), std::nullopt);
}

TEST(KdeFakeInputTest, AKeymapThatDoesNotCompileFallsBackToUs) {
    for (const std::string& text : {std::string(), std::string("xkb_keymap { this is not one"), std::string("\x01\xff")}) {
        KeyboardLayoutKeys keys(text);
        ASSERT_TRUE(keys.IsValid());
        EXPECT_EQ(keys.KeyOf(XKB_KEY_z), std::optional<uint32_t>(KEY_Z));
    }
}

// KWin's window list through the program's own connection. KWin lets a
// client in by its executable, which it reads under /proc: a client of
// another user (the tests run as root, KWin as nobody) cannot be read, so
// the checks run in a child process of KWin's user, let in by a desktop
// entry naming this test program, and report on standard error.
bool CheckKwinWindows(const support::KwinSession& kwin) {
    bool ok = true;
    auto check = [&](bool condition, const std::string& what) {
        if (!condition) std::fprintf(stderr, "failed: %s\n", what.c_str());
        ok = ok && condition;
        return condition;
    };
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(kwin.Gid(), kwin.Gid(), kwin.Gid()) != 0 ||
                          setresuid(kwin.Uid(), kwin.Uid(), kwin.Uid()) != 0))
        return check(false, "becoming KWin's user");
    // Changing user made the process undumpable, which hides its /proc
    // entries from that user: KWin could not read the executable.
    prctl(PR_SET_DUMPABLE, 1);
    WaylandConnection connection(kwin.SocketPath().c_str());
    if (!check(connection.IsOpen(), "connected")) return false;
    check(connection.HasFakeInput(), "KWin's input protocol offered");
    if (!check(connection.HasToplevels(), "KWin's window list offered")) return false;
    WaylandWindows windows(connection);
    WaylandWindowFocus focus(connection, std::chrono::milliseconds(2000));
    auto list = [&] {
        std::vector<TopLevelWindow> listed;
        windows.StartListing();
        windows.FinishListing(listed);
        return listed;
    };
    // The handle of the window owned by `pid`, kNoWindow while none is listed.
    auto handleOf = [&](pid_t pid) {
        for (const TopLevelWindow& window : list())
            if (window.ownerPid == static_cast<uint32_t>(pid)) return window.handle;
        return kNoWindow;
    };

    const std::filesystem::path wevLog = kwin.Folder() / "wev.txt";
    auto wev = kwin.StartClient({"wev"}, wevLog);
    // A second viewer, under a name of its own.
    const std::filesystem::path other = kwin.Folder() / "other-viewer";
    auto second = kwin.StartClient({other.string()}, kwin.Folder() / "other.txt");
    if (!check(WaitUntil([&] { return handleOf(wev->Pid()) != kNoWindow && handleOf(second->Pid()) != kNoWindow; }),
               "both windows listed with their processes"))
        return false;
    const WindowHandle wevWindow = handleOf(wev->Pid());
    const WindowHandle secondWindow = handleOf(second->Pid());
    check(wevWindow != secondWindow, "two handles");
    check(windows.GetWindowTitle(wevWindow) == u"wev", "title");
    check(windows.GetWindowClass(wevWindow) == u"wev", "app_id");

    // Brought forward, it has the keyboard and is listed first.
    focus.ShowWindowNormal(wevWindow);
    check(focus.SetForegroundWindow(wevWindow), "brought forward");
    check(list().front().handle == wevWindow, "listed first");
    check(WaitUntil([&] {
              const std::string log = ReadText(wevLog);
              const std::size_t enter = log.rfind("wl_keyboard] enter");
              const std::size_t leave = log.rfind("wl_keyboard] leave");
              return enter != std::string::npos && (leave == std::string::npos || leave < enter);
          }),
          "wev has the keyboard");

    // A window that closes while it is brought forward: either answer, no harm.
    kill(second->Pid(), SIGKILL);
    focus.SetForegroundWindow(secondWindow);
    check(WaitUntil([&] { return list().size() == 1; }), "the closed window forgotten");
    check(windows.GetWindowTitle(secondWindow).empty(), "no title for a closed window");
    check(!focus.SetForegroundWindow(secondWindow), "a closed window is not brought forward");
    // Handles are never given again.
    auto third = kwin.StartClient({other.string()}, kwin.Folder() / "other-2.txt");
    check(WaitUntil([&] { return handleOf(third->Pid()) != kNoWindow; }), "a new window listed");
    check(handleOf(third->Pid()) > secondWindow, "a new handle");
    return ok;
}

TEST(KwinWindowsTest, WindowsAreListedWithTheirProcessBroughtForwardAndNeverGivenTheSameHandle) {
    if (!support::KwinSession::Available()) GTEST_SKIP() << support::KwinSession::kUnavailable;
    support::KwinSession kwin;
    ASSERT_TRUE(kwin.Running()) << kwin.Log();
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    ASSERT_TRUE(kwin.InstallDesktopEntry(
        "telvanta-platform-tests.desktop",
        "[Desktop Entry]\nType=Application\nName=Platform tests\nExec=" + self.string() +
            "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n"));
    std::filesystem::copy_file("/usr/bin/wev", kwin.Folder() / "other-viewer");
    ASSERT_TRUE(kwin.Give(kwin.Folder() / "other-viewer"));
    // Forked where it stands: a child that started the test again would start
    // a compositor of its own and leave it behind.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(std::_Exit(CheckKwinWindows(kwin) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
