// The X11 input and focus backends against a real X server, with a recorder
// client that reports what actually arrives.

#include <gtest/gtest.h>

// xcb's XKB header names a structure field "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/InputExecutor.h"
#include "core/Frames.h"
#include "core/TextCodec.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputInjector.h"
#include "platform/linux/X11WindowFocus.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"

namespace {

using namespace std::chrono_literals;

// One line of the recorder without the text of a key press: "KeyPress a",
// "ButtonPress button=1 x=10 y=20".
struct RecordedEvent {
    std::string what;
    std::string text;  // of a key press
};

// The recorder helper as a child process whose output the test reads.
class EventRecorder {
public:
    // Starts it and waits until its window is mapped and focused; on
    // `display` when one is given, else on $DISPLAY.
    bool Start(const std::string& display = {}) {
        std::map<std::string, std::string> environment;
        if (!display.empty()) environment["DISPLAY"] = display;
        m_process = std::make_unique<support::ChildProcess>(
            support::ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/x_event_recorder", "60"})
                .Environment(environment)
                .Redirect(support::OutputToPipe(STDOUT_FILENO)));
        if (!m_process->Started()) return false;
        while (const auto line = m_process->ReadLine(10s))
            if (line->rfind("ready ", 0) == 0) {
                m_window = static_cast<xcb_window_t>(std::stoul(line->substr(6)));
                return true;
            }
        return false;
    }

    xcb_window_t Window() const { return m_window; }

    // The next `count` key and button events, or fewer if they do not come
    // within a few seconds.
    std::vector<RecordedEvent> NextEvents(size_t count) {
        std::vector<RecordedEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (m_process && events.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            const auto line = m_process->ReadLine(left);
            if (!line) break;
            if (line->rfind("Key", 0) != 0 && line->rfind("Button", 0) != 0) continue;
            RecordedEvent event;
            const size_t text = line->find(" text=");
            if (text != std::string::npos) event.text = line->substr(text + 6);
            event.what = line->substr(0, text);
            const size_t keysym = event.what.find("keysym=");
            if (keysym != std::string::npos) event.what.erase(keysym, 7);
            events.push_back(event);
        }
        return events;
    }

private:
    std::unique_ptr<support::ChildProcess> m_process;
    xcb_window_t m_window = XCB_NONE;
};

std::vector<std::string> Whats(const std::vector<RecordedEvent>& events) {
    std::vector<std::string> whats;
    for (const RecordedEvent& event : events) whats.push_back(event.what);
    return whats;
}

std::vector<xcb_keysym_t> KeyboardMapping(X11Connection& x) {
    const xcb_setup_t* setup = xcb_get_setup(x.Get());
    const auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        x.Get(), xcb_get_keyboard_mapping(x.Get(), setup->min_keycode, count), nullptr);
    if (!reply) return {};
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    std::vector<xcb_keysym_t> mapping(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(reply));
    free(reply);
    return mapping;
}

// Xvfb resets itself when its last client leaves, and refuses connections
// for a moment while it does; so the suite holds one connection throughout
// and waits a bounded time for the first.
std::unique_ptr<X11Connection> ConnectWithRetry() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (true) {
        auto connection = std::make_unique<X11Connection>();
        if (connection->IsOpen() || std::chrono::steady_clock::now() >= deadline) return connection;
        std::this_thread::sleep_for(50ms);
    }
}

class X11InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) s_x = ConnectWithRetry();
    }
    static void TearDownTestSuite() { s_x.reset(); }

    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X server: DISPLAY is not set (scripts/test.sh starts Xvfb)";
        ASSERT_TRUE(s_x && s_x->IsOpen()) << "cannot connect to DISPLAY " << std::getenv("DISPLAY");
        m_injector = std::make_unique<X11InputInjector>(*s_x);
        ASSERT_TRUE(m_injector->IsUsable()) << "the X server lacks XTest or XKB";
        ASSERT_TRUE(m_recorder.Start()) << "the recorder client did not get ready";
    }

    void Press(uint8_t virtualKey) {
        m_injector->SendKey(virtualKey, true);
        m_injector->SendKey(virtualKey, false);
    }

    // Types through the program's own text path: a text frame as the phone
    // sends it, decoded and typed by the input executor on this backend.
    void Type(const std::u16string& text) {
        X11WindowFocus focus(*s_x);
        GeneralOptions options;
        CTextCodec codec;
        CInputExecutor executor(*m_injector, focus, options, codec);
        std::array<uint8_t, kTextPacketMaxSize> frame{};
        const std::string bytes = codec.Encode(text);
        std::copy(bytes.begin(), bytes.end(), frame.begin() + 6);
        executor.TypeText(frame.data(), frame.size());
    }

    static inline std::unique_ptr<X11Connection> s_x;
    std::unique_ptr<X11InputInjector> m_injector;
    EventRecorder m_recorder;
};

TEST_F(X11InputTest, FirstKeyOfAnEntryIsHeldAroundTheOthers) {
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        std::vector<std::string> arrives;
    };
    const Case cases[] = {
        {"Alt+F4", {18, 115}, {"KeyPress Alt_L", "KeyPress F4", "KeyRelease F4", "KeyRelease Alt_L"}},
        {"Ctrl+C", {17, 67}, {"KeyPress Control_L", "KeyPress c", "KeyRelease c", "KeyRelease Control_L"}},
        {"Ctrl+Shift+Esc",
         {162, 160, 27},
         {"KeyPress Control_L", "KeyPress Shift_L", "KeyPress Escape", "KeyRelease Escape", "KeyRelease Shift_L",
          "KeyRelease Control_L"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (uint8_t key : c.keys) m_injector->SendKey(key, true);
        for (auto key = c.keys.rbegin(); key != c.keys.rend(); ++key) m_injector->SendKey(*key, false);
        m_injector->Flush();
        EXPECT_EQ(Whats(m_recorder.NextEvents(c.arrives.size())), c.arrives);
    }
}

TEST_F(X11InputTest, EveryVirtualKeyArrivesAsItsKeysym) {
    struct Key {
        uint8_t virtualKey;
        std::string keysym;
    };
    std::vector<Key> keys = {
        {8, "BackSpace"},     {9, "Tab"},          {13, "Return"},       {16, "Shift_L"},     {17, "Control_L"},
        {18, "Alt_L"},        {19, "Pause"},       {27, "Escape"},       {32, "space"},       {33, "Prior"},
        {34, "Next"},         {35, "End"},         {36, "Home"},         {37, "Left"},        {38, "Up"},
        {39, "Right"},        {40, "Down"},        {44, "Print"},        {45, "Insert"},      {46, "Delete"},
        {91, "Super_L"},      {93, "Menu"},        {106, "KP_Multiply"}, {107, "KP_Add"},     {109, "KP_Subtract"},
        {110, "KP_Decimal"},  {111, "KP_Divide"},  {145, "Scroll_Lock"}, {160, "Shift_L"},    {161, "Shift_R"},
        {162, "Control_L"},   {163, "Control_R"},  {164, "Alt_L"},       {165, "Alt_R"},      {186, "semicolon"},
        {187, "equal"},       {188, "comma"},      {189, "minus"},       {190, "period"},     {191, "slash"},
        {192, "grave"},       {219, "bracketleft"}, {220, "backslash"},  {221, "bracketright"}, {222, "apostrophe"},
    };
    for (int i = 0; i < 26; ++i) keys.push_back({static_cast<uint8_t>('A' + i), std::string(1, char('a' + i))});
    for (int i = 0; i < 10; ++i) keys.push_back({static_cast<uint8_t>('0' + i), std::string(1, char('0' + i))});
    for (int i = 0; i < 10; ++i) keys.push_back({static_cast<uint8_t>(96 + i), "KP_" + std::to_string(i)});
    for (int i = 0; i < 24; ++i) keys.push_back({static_cast<uint8_t>(112 + i), "F" + std::to_string(i + 1)});
    // The lock keys go twice, so the locks end as they began.
    for (const Key& lock : {Key{20, "Caps_Lock"}, Key{144, "Num_Lock"}}) {
        keys.push_back(lock);
        keys.push_back(lock);
    }

    // Codes that name no key send nothing: the first event is the first key's.
    for (uint8_t nothing : {uint8_t{0}, uint8_t{1}, uint8_t{7}, uint8_t{255}}) Press(nothing);
    std::vector<std::string> expected;
    for (const Key& key : keys) {
        Press(key.virtualKey);
        expected.push_back("KeyPress " + key.keysym);
        expected.push_back("KeyRelease " + key.keysym);
    }
    m_injector->Flush();

    const std::vector<std::string> arrived = Whats(m_recorder.NextEvents(expected.size()));
    ASSERT_EQ(arrived.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(arrived[i], expected[i]) << "virtual key " << int(keys[i / 2].virtualKey);
}

TEST_F(X11InputTest, ButtonsActWhereTheCursorWasPut) {
    struct Case {
        MouseButton button;
        int number;
        CursorPosition at;
    };
    const Case cases[] = {
        {MouseButton::Left, 1, {123, 234}},
        {MouseButton::Middle, 2, {5, 6}},
        {MouseButton::Right, 3, {600, 400}},
    };
    for (const Case& c : cases) {
        m_injector->SetCursor(c.at);
        EXPECT_EQ(m_injector->GetCursor(), c.at);
        m_injector->SendButton(c.button, true);
        m_injector->SendButton(c.button, false);
        m_injector->Flush();
        const std::string where =
            " button=" + std::to_string(c.number) + " x=" + std::to_string(c.at.x) + " y=" + std::to_string(c.at.y);
        EXPECT_EQ(Whats(m_recorder.NextEvents(2)),
                  (std::vector<std::string>{"ButtonPress" + where, "ButtonRelease" + where}));
    }
}

TEST_F(X11InputTest, CursorFarBeyondTheScreenStopsAtItsEdge) {
    // Wire coordinates are 16-bit: 65636 would wrap round to 100.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(s_x->Get())).data;
    m_injector->SetCursor({65636, -65436});
    EXPECT_EQ(m_injector->GetCursor(), (CursorPosition{screen->width_in_pixels - 1, 0}));
}

TEST_F(X11InputTest, TextArrivesInOrderAndTheKeymapIsRestored) {
    EXPECT_EQ(m_injector->MapCharacter(u'A'), kShiftStateShift << 8 | 'A');
    EXPECT_EQ(m_injector->MapCharacter(u'a'), 'A');
    EXPECT_EQ(m_injector->MapCharacter(u';'), 186);
    EXPECT_EQ(m_injector->MapCharacter(u':'), kShiftStateShift << 8 | 186);
    EXPECT_EQ(m_injector->MapCharacter(u'ą'), kNoKeyForCharacter);
    EXPECT_EQ(m_injector->MapCharacter(u'€'), kNoKeyForCharacter);
    EXPECT_EQ(m_injector->MapCharacter(0xD800), kNoKeyForCharacter);
    m_injector->Flush();

    const std::vector<xcb_keysym_t> before = KeyboardMapping(*s_x);
    Type(u"Aa;ą€ą");
    std::vector<std::string> typed;
    for (const RecordedEvent& event : m_recorder.NextEvents(14))
        if (event.what.rfind("KeyPress", 0) == 0 && !event.text.empty()) typed.push_back(event.text);
    EXPECT_EQ(typed, (std::vector<std::string>{"A", "a", ";", "ą", "€", "ą"}));
    EXPECT_EQ(KeyboardMapping(*s_x), before);
}

TEST_F(X11InputTest, ForegroundWithoutWindowManagerFocusesOnlyViewableWindows) {
    X11WindowFocus focus(*s_x);
    xcb_connection_t* c = s_x->Get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto createWindow = [&] {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 700, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return window;
    };
    auto focused = [&] {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t window = reply ? reply->focus : XCB_NONE;
        free(reply);
        return window;
    };

    const xcb_window_t unmapped = createWindow();
    const xcb_window_t destroyed = createWindow();
    xcb_destroy_window(c, destroyed);
    s_x->Sync();
    for (const WindowHandle refused : {kNoWindow, unmapped, destroyed}) {
        EXPECT_FALSE(focus.SetForegroundWindow(refused)) << "window " << refused;
        EXPECT_EQ(focused(), m_recorder.Window());
    }

    // Shown first, the same window takes the focus, and gives it back on request.
    focus.ShowWindowNormal(unmapped);
    EXPECT_TRUE(focus.SetForegroundWindow(unmapped));
    EXPECT_EQ(focused(), unmapped);
    EXPECT_TRUE(focus.SetForegroundWindow(m_recorder.Window()));
    EXPECT_EQ(focused(), m_recorder.Window());
    focus.ShowWindowNormal(destroyed);  // gone: nothing happens
    xcb_destroy_window(c, unmapped);
    s_x->Sync();
}

// A server of our own, for a test that plays window manager: on the shared
// display that would change what the other tests see.
using support::PrivateXServer;

// Just enough of an EWMH window manager: it announces _NET_ACTIVE_WINDOW and
// _NET_WM_STATE, records the requests sent to the root and, if it grants
// activation, gives the window the focus.
class FakeWindowManager {
public:
    struct Request {
        std::string type;
        uint32_t data[5];
    };

    FakeWindowManager(X11Connection& x, bool grantActivation) : m_x(x), m_bGrant(grantActivation) {
        xcb_connection_t* c = m_x.Get();
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, m_x.Root(), XCB_CW_EVENT_MASK, &mask);
        const xcb_window_t check = xcb_generate_id(c);
        xcb_create_window(c, 0, check, m_x.Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        const xcb_atom_t checkAtom = m_x.Atom("_NET_SUPPORTING_WM_CHECK");
        for (xcb_window_t on : {m_x.Root(), check})
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, on, checkAtom, XCB_ATOM_WINDOW, 32, 1, &check);
        const xcb_atom_t supported[] = {m_x.Atom("_NET_ACTIVE_WINDOW"), m_x.Atom("_NET_WM_STATE")};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, m_x.Root(), m_x.Atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 32, 2,
                            supported);
        m_x.Sync();
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeWindowManager() {
        m_bStop = true;
        m_thread.join();
    }
    // The requests so far, once there are `count` of them or a few seconds
    // have passed.
    std::vector<Request> Requests(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (true) {
            {
                std::lock_guard lock(m_mutex);
                if (m_requests.size() >= count || std::chrono::steady_clock::now() >= deadline) return m_requests;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

private:
    void Serve() {
        xcb_connection_t* c = m_x.Get();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!m_bStop && std::chrono::steady_clock::now() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(c);
            if (!event) {
                pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
                poll(&fd, 1, 20);
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE)
                Handle(*reinterpret_cast<xcb_client_message_event_t*>(event));
            free(event);
        }
    }
    void Handle(const xcb_client_message_event_t& message) {
        xcb_connection_t* c = m_x.Get();
        xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, message.type), nullptr);
        Request request{name ? std::string(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)) : "", {}};
        free(name);
        std::memcpy(request.data, message.data.data32, sizeof request.data);
        if (request.type == "_NET_ACTIVE_WINDOW" && m_bGrant) {
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, message.window, XCB_CURRENT_TIME);
            xcb_flush(c);
        }
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
    }

    X11Connection& m_x;
    bool m_bGrant;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// The keyboard state is followed from the server's notices instead of being
// asked for every entry: a layout switched while the backend runs, by a new
// keymap or by a group lock only, still gives the right characters. On a
// server of its own, since the layouts change for every client.
TEST(X11InputLayoutTest, KeysComeOutRightAfterTheLayoutIsSwitched) {
    support::PrivateXServer server({"-screen", "0", "640x480x24"});
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    auto setLayout = [&](const std::string& layouts) {
        return std::system(("setxkbmap -display " + server.Display() + " -layout " + layouts).c_str()) == 0;
    };
    ASSERT_TRUE(setLayout("us,de"));
    X11Connection x(server.Display().c_str());
    X11Connection other(server.Display().c_str());
    ASSERT_TRUE(x.IsOpen() && other.IsOpen());
    X11InputInjector injector(x);
    ASSERT_TRUE(injector.IsUsable());
    EventRecorder recorder;
    ASSERT_TRUE(recorder.Start(server.Display()));

    // Another client locks the keyboard to a group, as a layout switcher
    // does; the round trip makes sure the server has sent the notice.
    auto lockGroup = [&](uint8_t group) {
        xcb_xkb_latch_lock_state(other.Get(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        return other.Sync();
    };
    // Y and Z swap places between the two layouts: a key chosen by a stale
    // group types the other letter.
    auto typed = [&]() {
        for (const uint8_t key : {uint8_t{'Y'}, uint8_t{'Z'}}) {
            injector.SendKey(key, true);
            injector.SendKey(key, false);
        }
        injector.Flush();
        std::string text;
        for (const RecordedEvent& event : recorder.NextEvents(4))
            if (event.what.rfind("KeyPress", 0) == 0) text += event.text;
        return text;
    };
    EXPECT_EQ(typed(), "yz") << "us";
    ASSERT_TRUE(lockGroup(1));
    EXPECT_EQ(typed(), "yz") << "de, by a group lock";
    ASSERT_TRUE(lockGroup(0));
    EXPECT_EQ(typed(), "yz") << "back to us";
    ASSERT_TRUE(setLayout("de"));
    EXPECT_EQ(typed(), "yz") << "de, by a new keymap";
}

TEST(X11WindowFocusTest, WindowManagerIsAskedOnTheUsersBehalfWithARealTime) {
    PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "needs Xvfb to start a private X server";
    X11Connection x(server.Display().c_str());
    X11Connection wmConnection(server.Display().c_str());
    ASSERT_TRUE(x.IsOpen() && wmConnection.IsOpen());
    xcb_connection_t* c = x.Get();
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Root(), 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, window);
    x.Sync();

    for (const bool grant : {true, false}) {
        SCOPED_TRACE(grant ? "manager grants" : "manager refuses");
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
        x.Sync();
        FakeWindowManager manager(wmConnection, grant);
        X11WindowFocus focus(x);
        focus.ShowWindowNormal(window);
        EXPECT_EQ(focus.SetForegroundWindow(window), grant);

        const std::vector<FakeWindowManager::Request> requests = manager.Requests(3);
        ASSERT_EQ(requests.size(), 3u);
        // Maximised and hidden states are dropped (action 0, source 2) ...
        EXPECT_EQ(requests[0].type, "_NET_WM_STATE");
        EXPECT_EQ(requests[0].data[0], 0u);
        EXPECT_EQ(requests[0].data[1], x.Atom("_NET_WM_STATE_MAXIMIZED_VERT"));
        EXPECT_EQ(requests[0].data[2], x.Atom("_NET_WM_STATE_MAXIMIZED_HORZ"));
        EXPECT_EQ(requests[0].data[3], 2u);
        EXPECT_EQ(requests[1].data[1], x.Atom("_NET_WM_STATE_HIDDEN"));
        // ... and the activation carries the source and a server time.
        EXPECT_EQ(requests[2].type, "_NET_ACTIVE_WINDOW");
        EXPECT_EQ(requests[2].data[0], 2u);
        EXPECT_NE(requests[2].data[1], 0u);
    }
}

}  // namespace
