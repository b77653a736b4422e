// The Wayland backend: our own keymap by itself, the owner lookup on
// fixtures, and input, windows and display power on a real sway (headless,
// as an unprivileged user) with wev and foot as its clients.

#include <gtest/gtest.h>

#include <signal.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandInputInjector.h"
#include "platform/linux/wayland/WaylandKeymap.h"
#include "platform/linux/wayland/WaylandOwners.h"
#include "platform/linux/wayland/WaylandWindows.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/SwaySession.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using support::ReadText;
using support::SwaySession;
using support::WaitUntil;

// The keysym a compiled copy of `text` gives `key` (evdev numbering) unmodified.
xkb_keysym_t KeysymOf(const std::string& text, uint32_t key) {
    // Without the default include paths a keymap that leans on the system's xkb files would not
    // compile here, so the text has to be complete in itself.
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_keysym_t keysym = XKB_KEY_NoSymbol;
    // Text that does not compile leaves NoSymbol, so a broken keymap shows up as a wrong keysym in
    // the calling test instead of a crash.
    if (keymap != nullptr) {
        const xkb_keysym_t* syms = nullptr;
        // XKB keycodes lie 8 above evdev codes: evdev 30 is looked up as 38. Layout 0, level 0 is
        // the key without Shift. The syms array belongs to the keymap, so the value is copied out
        // before the unref.
        if (xkb_keymap_key_get_syms_by_level(keymap, key + 8, 0, 0, &syms) > 0) keysym = syms[0];
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return keysym;
}

TEST(WaylandKeymapTest, NamedKeysAndUsCharactersArePlaced) {
    WaylandKeymap keymap;
    ASSERT_TRUE(keymap.IsValid()) << keymap.Text();
    struct Key {
        uint8_t virtualKey;
        xkb_keysym_t keysym;
    };
    // Letters are expected as lower case, since KeysymOf reads the level without Shift. 16 and 160
    // are two codes for one key, the left Shift.
    const Key keys[] = {{'A', XKB_KEY_a}, {'0', XKB_KEY_0}, {13, XKB_KEY_Return}, {112, XKB_KEY_F1},
                        {16, XKB_KEY_Shift_L}, {160, XKB_KEY_Shift_L}, {165, XKB_KEY_Alt_R}, {186, XKB_KEY_semicolon}};
    for (const Key& k : keys) {
        SCOPED_TRACE(int{k.virtualKey});
        const std::optional<uint32_t> key = keymap.KeyForVirtualKey(k.virtualKey);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(KeysymOf(keymap.Text(), *key), k.keysym);
    }
    EXPECT_FALSE(keymap.KeyForVirtualKey(7).has_value()) << "a code that names no key";

    struct Character {
        char32_t character;
        uint8_t virtualKey;
        bool shift;
    };
    // Each row gives the key and whether Shift goes with it: '&' has no key of its own but is
    // Shift with '7', while '7' alone is the same key without it.
    const Character characters[] = {{U'a', 'A', false}, {U'Q', 'Q', true}, {U'7', '7', false}, {U'&', '7', true},
                                    {U'"', 222, true},  {U' ', 32, false}, {U'\n', 13, false}, {U'~', 192, true}};
    for (const Character& c : characters) {
        SCOPED_TRACE(static_cast<uint32_t>(c.character));
        const std::optional<WaylandKeymap::Placement> place = keymap.PlaceCharacter(c.character);
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->virtualKey, c.virtualKey);
        EXPECT_EQ(place->shift, c.shift);
    }
    // Characters the US layout lacks, and the null character, get no placement. That refusal is
    // what sends a character to a spare key instead.
    for (const char32_t other : {U'ą', U'€', U'α', char32_t{0}}) EXPECT_FALSE(keymap.PlaceCharacter(other).has_value());
}

TEST(WaylandKeymapTest, SpareKeysTakeNewCharactersAndReuseTheOldest) {
    WaylandKeymap keymap;
    const uint64_t start = keymap.Revision();
    const xkb_keysym_t euro = xkb_utf32_to_keysym(U'€');
    const std::optional<uint32_t> key = keymap.KeyForSpareKeysym(euro);
    ASSERT_TRUE(key.has_value());
    EXPECT_GT(keymap.Revision(), start) << "a new character changes the keymap";
    EXPECT_EQ(KeysymOf(keymap.Text(), *key), euro) << keymap.Text();
    const uint64_t withEuro = keymap.Revision();
    // Asking again for a character that is already placed must give the same key and leave the
    // revision alone. Otherwise a repeated character would cost a new keymap each time.
    EXPECT_EQ(keymap.KeyForSpareKeysym(euro), key);
    EXPECT_EQ(keymap.Revision(), withEuro) << "a character already on a spare key needs no new keymap";

    // More characters than spare keys: the euro, used longest ago, gives way.
    ASSERT_GT(keymap.SpareKeyCount(), 40u);
    // With N spare keys this asks for N different characters from U+03B1 on, while the euro
    // already holds a key. That makes N + 1 characters for N keys, so one has to give way, and the
    // last step needs it.
    for (std::size_t i = 0; i < keymap.SpareKeyCount(); ++i)
        ASSERT_TRUE(keymap.KeyForSpareKeysym(xkb_utf32_to_keysym(static_cast<uint32_t>(0x3B1 + i))).has_value());
    // The key number still exists but now carries another character, so a key number kept from an
    // earlier call cannot be relied on after further calls.
    EXPECT_NE(KeysymOf(keymap.Text(), *key), euro);
    EXPECT_FALSE(keymap.KeyForSpareKeysym(XKB_KEY_NoSymbol).has_value());
}

TEST(WaylandKeymapTest, ModifierKeysSetTheStateTheCompositorIsSent) {
    WaylandKeymap keymap;
    const uint32_t shift = *keymap.KeyForVirtualKey(16);
    const uint32_t letter = *keymap.KeyForVirtualKey('A');
    // UpdateKey answers whether the modifier state changed, not whether the key is known: true for
    // Shift going down, false for the letter.
    EXPECT_TRUE(keymap.UpdateKey(shift, true));
    EXPECT_NE(keymap.CurrentModifiers().depressed, 0u);
    EXPECT_FALSE(keymap.UpdateKey(letter, true)) << "a letter changes no modifier";
    keymap.UpdateKey(letter, false);
    // A spare key given a character meanwhile leaves the held Shift known.
    keymap.KeyForSpareKeysym(xkb_utf32_to_keysym(U'ż'));
    // Placing the new character changed the keymap while Shift was down. Had the held key been
    // forgotten with it, this release would change nothing and return false.
    EXPECT_TRUE(keymap.UpdateKey(shift, false));
    EXPECT_EQ(keymap.CurrentModifiers().depressed, 0u);
}

TEST(WaylandOwnersTest, CompositorRepliesAreRead) {
    const std::string tree = R"({"id":1,"name":"root","nodes":[{"name":"HEADLESS-1","nodes":[
        {"name":"1","nodes":[{"name":"wev","app_id":"wev","pid":41,"nodes":[]},
          {"name":"x \"quoted\" \u017c","app_id":null,"pid":42,"window_properties":{"class":"XTerm"},"nodes":[]}],
         "floating_nodes":[{"name":"float","app_id":"foot","pid":43,"nodes":[]}]}]}]})";
    // The root, the output and the workspace carry no pid and are not counted as windows, which
    // leaves three. The floating one comes after the two tiled ones.
    const std::vector<WaylandOwners::IpcWindow> windows = WaylandOwners::ParseSwayTree(tree);
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].pid, 41u);
    // The second window has a null app_id, so its name is taken from the class in
    // window_properties.
    EXPECT_EQ(windows[1].appId, "XTerm");
    EXPECT_EQ(windows[1].title, "x \"quoted\" \xC5\xBC");
    EXPECT_EQ(windows[2].appId, "foot");

    // The entry with pid -1 is dropped, as no process can own it, so one of the two clients is
    // left.
    const std::vector<WaylandOwners::IpcWindow> clients =
        WaylandOwners::ParseHyprlandClients(R"([{"class":"kitty","title":"~","pid":77},{"class":"x","pid":-1}])");
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0].pid, 77u);

    // What is not a reply of theirs gives no windows, and no crash.
    const std::string deep(100000, '[');
    // The cases are a reply cut off in the middle, text that is no JSON, 100000 open brackets,
    // which would exhaust the stack of a parser that recurses without a limit, and a pid far
    // beyond 32 bits. The message is cut to 40 characters because of the bracket case.
    for (const std::string& bad : {std::string("{\"nodes\":[{\"pid\":5,"), std::string("nonsense"), deep,
                                   std::string("{\"pid\":1e30}")})
        EXPECT_TRUE(WaylandOwners::ParseSwayTree(bad).empty()) << bad.substr(0, 40);
}

TEST(WaylandOwnersTest, DesktopEntryNamesTheProgram) {
    support::TempFolder data("telvanta-desktop-entries");
    fs::create_directories(data.Path() / "applications");
    // The program has to be found behind env, a variable assignment and quotes, with the path and
    // the %F left off. The Exec of the later action group must not replace it. The stream is a
    // temporary, so the file is closed before the lookup reads it.
    std::ofstream(data.Path() / "applications/org.example.Editor.desktop")
        << "[Desktop Entry]\nName=Editor\nExec=env GTK_THEME=dark \"/opt/editor/bin/editor-bin\" %F\n"
           "[Desktop Action new]\nExec=other\n";
    std::ofstream(data.Path() / "applications/viewer.desktop") << "[Desktop Entry]\nExec=/usr/bin/viewer --one\n";
    // The first folder does not exist: the search has to go on to the next one instead of ending
    // there.
    const std::vector<fs::path> folders{data.Path() / "missing", data.Path()};
    EXPECT_EQ(WaylandOwners::DesktopEntryProgram("org.example.Editor", folders), "editor-bin");
    EXPECT_EQ(WaylandOwners::DesktopEntryProgram("Viewer", folders), "viewer") << "app_ids in other case";
    // Joined to the applications folder, "../applications/viewer" would lead to the viewer entry
    // that does exist, so its refusal shows that an app_id is not followed as a path.
    for (const char* none : {"no.such.app", "", "../applications/viewer", ".hidden"})
        EXPECT_FALSE(WaylandOwners::DesktopEntryProgram(none, folders).has_value()) << none;

    // The oldest of the user's processes of the program.
    support::TempFolder proc("telvanta-proc");
    for (const auto& [pid, exe] : std::vector<std::pair<std::string, std::string>>{
             {"900", "/opt/editor/bin/editor-bin"}, {"350", "/opt/editor/bin/editor-bin"}, {"12", "/usr/bin/viewer"}}) {
        fs::create_directories(proc.Path() / pid);
        // The link targets need not exist on the machine, so the lookup has to read the link
        // itself instead of opening what it points to.
        fs::create_symlink(exe, proc.Path() / pid / "exe");
    }
    // A name that is not a number, as the real /proc has too, must be passed over.
    fs::create_directories(proc.Path() / "self");
    // Two processes match, and 350 is expected over 900 although its folder was made second. Zero
    // stands for no process found.
    EXPECT_EQ(WaylandOwners::ProcessOfProgram("editor-bin", proc.Path()), 350u);
    EXPECT_EQ(WaylandOwners::ProcessOfProgram("nothing", proc.Path()), 0u);
}

// ---------------------------------------------------------------------------
// On sway

// The characters wev reports for key presses, in order, from its log.
std::u32string PressedText(const std::string& log) {
    // Each press in the log is paired with the utf8 field that follows it, provided that field
    // comes before the next state field. Releases are not matched, so a key counts once.
    std::u32string text;
    std::size_t at = 0;
    while ((at = log.find("state: 1 (pressed)", at)) != std::string::npos) {
        const std::size_t utf8 = log.find("utf8: '", at);
        // The search starts one byte further on, since the press found above itself begins with
        // "state: " and would be found again.
        const std::size_t next = log.find("state: ", at + 1);
        // Moving on before the checks below matters: their continue would otherwise find the same
        // press for ever.
        at += 1;
        if (utf8 == std::string::npos || (next != std::string::npos && utf8 > next)) continue;
        // The end is a quote followed by a line break, not just a quote, so a typed apostrophe is
        // kept. No end found means that the line is still being written, as the log is read while
        // the client runs.
        const std::size_t end = log.find("'\n", utf8 + 7);
        if (end == std::string::npos) continue;
        const std::string bytes = log.substr(utf8 + 7, end - utf8 - 7);
        // Back to code points (wev writes UTF-8).
        for (std::size_t i = 0; i < bytes.size();) {
            const auto lead = static_cast<unsigned char>(bytes[i]);
            const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four. The euro, E2 82 AC, starts as 2, becomes 0x82 with the second
            // byte and 0x20AC with the third.
            char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
            for (int k = 1; k < length && i + static_cast<std::size_t>(k) < bytes.size(); ++k)
                c = (c << 6) | (static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]) & 0x3F);
            text.push_back(c);
            i += static_cast<std::size_t>(length);
        }
    }
    return text;
}

// Types as the program types text: keys of our layout where one has the
// character, a spare key for any other.
void Type(IInputInjector& input, const std::u32string& text) {
    for (const char32_t c : text) {
        // MapCharacter takes 16 bits, so a character beyond them, such as an emoji, is never
        // passed to it: the cast would cut it down to a different character.
        const uint16_t mapping = c < 0x10000 ? input.MapCharacter(static_cast<char16_t>(c)) : kNoKeyForCharacter;
        if (mapping == kNoKeyForCharacter) {
            input.TypeUnmappedCharacter(c);
            continue;
        }
        // The low byte of the mapping is the virtual key, the high byte holds the shift state.
        // Shift is pressed before the key and released after it, so it does not spill over to the
        // next character.
        const bool shift = ((mapping >> 8) & kShiftStateShift) != 0;
        const auto key = static_cast<uint8_t>(mapping & 0xFF);
        if (shift) input.SendKey(16, true);
        input.SendKey(key, true);
        input.SendKey(key, false);
        if (shift) input.SendKey(16, false);
    }
    input.Flush();
}

// Gives each test its own sway with one open connection, on which the input, window and focus
// backends all work. Tests start clients through StartClient and judge the result from the
// clients' logs, sway's own answers and the window list.
class WaylandSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves all the members null. GoogleTest then does not run the test body, so
        // the tests need no check of their own.
        if (!SwaySession::Available()) GTEST_SKIP() << SwaySession::kUnavailable;
        m_sway = std::make_unique<SwaySession>();
        ASSERT_TRUE(m_sway->Running()) << m_sway->Log();
        // Owners come from sway's IPC, as in the session.
        m_swaySocket = std::make_unique<support::ScopedEnvironment>("SWAYSOCK", m_sway->IpcSocket().c_str());
        m_connection = std::make_unique<WaylandConnection>(m_sway->SocketPath().c_str());
        ASSERT_TRUE(m_connection->IsOpen());
        EXPECT_TRUE(m_connection->MissingProtocols().empty());
        // The backends are built on this one connection, so it must exist first. That it is open
        // was asserted above, which ends SetUp if it fails.
        m_input = std::make_unique<WaylandInputInjector>(*m_connection);
        m_windows = std::make_unique<WaylandWindows>(*m_connection);
        m_focus = std::make_unique<WaylandWindowFocus>(*m_connection, std::chrono::milliseconds(2000));
    }

    // Starts a client and waits until the compositor lists a window of its app_id.
    std::unique_ptr<support::ChildProcess> StartClient(const std::vector<std::string>& command,
                                                       const std::string& appId, const fs::path& log) {
        auto client = m_sway->StartClient(command, log);
        // The caller gets the client even when its window never appeared. A failed wait is only
        // recorded, because ASSERT cannot be used in a function that returns a value.
        const bool listed = WaitUntil([&] { return Handle(appId) != kNoWindow; });
        EXPECT_TRUE(listed) << appId << " did not appear: " << ReadText(log.string() + ".err");
        return client;
    }

    std::vector<TopLevelWindow> List() {
        std::vector<TopLevelWindow> windows;
        m_windows->StartListing();
        m_windows->FinishListing(windows);
        return windows;
    }
    // The newest listed window of `appId`.
    WindowHandle Handle(const std::string& appId) {
        // Handles grow with each new window, so the greatest one is the newest. With no match
        // kNoWindow remains, which is what StartClient waits to see change. The app_id is widened
        // byte by byte, so it has to be ASCII.
        WindowHandle found = kNoWindow;
        for (const TopLevelWindow& window : List())
            if (m_windows->GetWindowClass(window.handle) == std::u16string(appId.begin(), appId.end()))
                found = std::max(found, window.handle);
        return found;
    }

    fs::path LogFile(const std::string& name) const { return m_sway->Folder() / name; }

    // The order matters, as members are destroyed from the last to the first: the backends go
    // before the connection they were built on, and sway goes last.
    std::unique_ptr<SwaySession> m_sway;
    std::unique_ptr<support::ScopedEnvironment> m_swaySocket;
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<WaylandInputInjector> m_input;
    std::unique_ptr<WaylandWindows> m_windows;
    std::unique_ptr<WaylandWindowFocus> m_focus;
};

TEST_F(WaylandSessionTest, KeysAndAnyCharacterArriveInTheFocusedWindow) {
    const fs::path log = LogFile("wev.txt");
    auto wev = StartClient({"wev"}, "wev", log);
    // Keys go to the focused window, so nothing is typed until wev reports the keyboard entering.
    // Listed is not yet focused, and earlier keys would be missing from its log.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("wl_keyboard] enter") != std::string::npos; }))
        << ReadText(log);
    // Polish, the euro, Greek and a character beyond 16 bits, among US keys
    // with and without Shift; more characters than one keymap change.
    const std::u32string text = U"Zażółć gęślą jaźń: €5 αβγΩ 😀!";
    Type(*m_input, text);
    EXPECT_TRUE(WaitUntil([&] { return PressedText(ReadText(log)) == text; }));
    const std::u32string got = PressedText(ReadText(log));
    // The lengths are compared first, so that a failure tells how many characters arrived. The
    // comparison below only says that the texts differ.
    EXPECT_EQ(std::string(got.begin(), got.end()).size(), text.size()) << ReadText(log).substr(0, 4000);
    EXPECT_TRUE(got == text);

    // A key with a modifier held: the window sees the modifier.
    const std::size_t before = ReadText(log).size();
    // Control, code 17, goes down first and comes up last, so both events of the C fall within it.
    m_input->SendKey(17, true);
    m_input->SendKey('C', true);
    m_input->SendKey('C', false);
    m_input->SendKey(17, false);
    m_input->Flush();
    // Only what was added to the log since the typing above is searched. Control is bit 2 of the
    // modifier mask, hence the 4, and the key still reads as c, as Control does not change its
    // symbol.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string added = ReadText(log).substr(before);
        return added.find("depressed: 00000004") != std::string::npos && added.find("sym: c") != std::string::npos;
    })) << ReadText(log).substr(before);
}

TEST_F(WaylandSessionTest, PointerMovesAndClicks) {
    const fs::path log = LogFile("wev-pointer.txt");
    auto wev = StartClient({"wev"}, "wev", log);
    const CursorPosition start = m_input->GetCursor();
    // The test makes no Flush, so pointer calls have to reach the compositor without one, unlike
    // the typed keys above.
    m_input->SetCursor({start.x + 40, start.y + 30});
    EXPECT_EQ(m_input->GetCursor(), (CursorPosition{start.x + 40, start.y + 30})) << "the position we set is kept";
    m_input->SendButton(MouseButton::Left, true);
    m_input->SendButton(MouseButton::Left, false);
    m_input->SendButton(MouseButton::Right, true);
    m_input->SendButton(MouseButton::Right, false);
    // The release of the right button is sent last, so finding it shows that the whole series came
    // through.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string text = ReadText(log);
        return text.find("wl_pointer] motion") != std::string::npos &&
               text.find("button: 272 (left), state: 1 (pressed)") != std::string::npos &&
               text.find("button: 273 (right), state: 0 (released)") != std::string::npos;
    })) << ReadText(log);
}

TEST_F(WaylandSessionTest, WindowsAreListedBroughtForwardAndForgottenWhenClosed) {
    const fs::path wevLog = LogFile("wev-windows.txt");
    auto wev = StartClient({"wev"}, "wev", wevLog);
    auto foot = StartClient({"foot", "--title", "Zółw ✓", "cat"}, "foot", LogFile("foot.txt"));
    const WindowHandle wevWindow = Handle("wev");
    const WindowHandle footWindow = Handle("foot");
    ASSERT_NE(wevWindow, kNoWindow);
    ASSERT_NE(footWindow, kNoWindow);
    EXPECT_NE(wevWindow, footWindow);
    // A window can be listed before its title has arrived, so the title is waited for.
    EXPECT_TRUE(WaitUntil([&] { return m_windows->GetWindowTitle(footWindow) == u"Zółw ✓"; }));
    EXPECT_EQ(m_windows->GetWindowTitle(wevWindow), u"wev");
    // foot was started last and takes the focus. The order of the list checked next depends on
    // that, so it is waited for too.
    EXPECT_TRUE(WaitUntil([&] { return m_sway->FocusedAppId() == "foot"; }));

    // The owners come from sway's tree; the focused window is listed first.
    std::vector<TopLevelWindow> windows = List();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0], (TopLevelWindow{footWindow, static_cast<uint32_t>(foot->Pid()), true}));
    EXPECT_EQ(windows[1], (TopLevelWindow{wevWindow, static_cast<uint32_t>(wev->Pid()), true}));

    m_focus->ShowWindowNormal(wevWindow);
    EXPECT_TRUE(m_focus->SetForegroundWindow(wevWindow));
    // There is no wait here: once SetForegroundWindow has returned true, the compositor must
    // already have moved the focus.
    EXPECT_EQ(m_sway->FocusedAppId(), "wev");
    EXPECT_EQ(List().front().handle, wevWindow);
    // ... and the key goes there.
    Type(*m_input, U"k");
    EXPECT_TRUE(WaitUntil([&] { return PressedText(ReadText(wevLog)) == U"k"; })) << ReadText(wevLog);

    // A window that closes while it is brought forward is refused, not waited on.
    // Whether the compositor hears of the end first or of our request is
    // a race: either answer will do, as long as nothing breaks.
    kill(foot->Pid(), SIGKILL);
    m_focus->SetForegroundWindow(footWindow);
    // Waiting until only wev is left ends the race, so the answers checked next for the closed
    // window are certain: an empty title and a refusal.
    EXPECT_TRUE(WaitUntil([&] { return List().size() == 1; }));
    EXPECT_EQ(m_windows->GetWindowTitle(footWindow), u"");
    EXPECT_FALSE(m_focus->SetForegroundWindow(footWindow));
    // Handles are never given again.
    auto again = StartClient({"foot", "cat"}, "foot", LogFile("foot-2.txt"));
    EXPECT_GT(Handle("foot"), footWindow);
}

TEST_F(WaylandSessionTest, OutputPowerIsSwitched) {
    WaylandDisplayControl display(*m_connection);
    // sway's headless outputs stay on whatever is asked (its own "dpms off"
    // too): the answer must say what the compositor reports, not what we asked.
    const bool switchedOff = display.SetDisplayPower(false);
    // The answer and the reported state must agree either way: if switching off was refused, the
    // output must still be on, and if it was granted, it must be off.
    EXPECT_EQ(m_connection->OutputPowerOn(), std::optional<bool>(!switchedOff));
    EXPECT_TRUE(display.SetDisplayPower(true));
    EXPECT_EQ(m_connection->OutputPowerOn(), std::optional<bool>(true));
    EXPECT_FALSE(display.StartScreenSaver());
}

TEST_F(WaylandSessionTest, CompositorThatGoesAwayIsTakenUpAgainWhenBack) {
    // Only the handle leaves the lambda. It is kept to be tried while sway is gone and compared
    // with a handle given after its return.
    const WindowHandle before = [&] {
        auto wev = StartClient({"wev"}, "wev", LogFile("wev-old.txt"));
        return Handle("wev");
    }();
    m_sway->Stop();
    // Every backend does nothing meanwhile, without a crash.
    EXPECT_TRUE(WaitUntil([&] {
        // The loss is noticed by servicing the connection, so the wait does that itself on each
        // round, with the lock held around it.
        auto lock = m_connection->Lock();
        m_connection->Service();
        return !m_connection->IsOpen();
    }));
    // The ż takes the spare key path and the other characters the layout path, so both are tried
    // without a compositor. The button is left pressed on purpose of the same check: no call here
    // may rely on an answer.
    Type(*m_input, U"lost ż");
    m_input->SetCursor({5, 5});
    m_input->SendButton(MouseButton::Left, true);
    EXPECT_TRUE(List().empty());
    EXPECT_FALSE(m_focus->SetForegroundWindow(before));

    ASSERT_TRUE(m_sway->Start()) << m_sway->Log();
    EXPECT_TRUE(WaitUntil([&] {
        auto lock = m_connection->Lock();
        // Nothing is called to reopen the connection: servicing it is enough to find the
        // compositor again.
        m_connection->Service();
        return m_connection->IsOpen();
    }));
    // A log of its own, so the old client's enter line cannot satisfy the wait below.
    const fs::path log = LogFile("wev-new.txt");
    auto wev = StartClient({"wev"}, "wev", log);
    EXPECT_GT(Handle("wev"), before) << "no handle is given twice, across connections too";
    ASSERT_TRUE(WaitUntil([&] { return ReadText(log).find("wl_keyboard] enter") != std::string::npos; }));
    // The new sway has not seen our keymap, and the ż needs a spare key, so this works only if the
    // keymap is sent afresh. The exact comparison also shows that nothing typed during the outage
    // turns up in this window.
    Type(*m_input, U"back ż");
    EXPECT_TRUE(WaitUntil([&] { return PressedText(ReadText(log)) == U"back ż"; })) << ReadText(log);
}

}  // namespace
