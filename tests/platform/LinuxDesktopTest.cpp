// The Linux desktop against a real X server (Xvfb from the test script) and
// real processes: windows of the x_window_client helper and of the test's
// own connection, the helper's process under a name of its own, and
// programs started by OpenWithAssociatedProgram.

#include <fcntl.h>
#include <unistd.h>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"
#include "platform/XWindowClientProcess.h"
#include "support/ChildProcess.h"
#include "support/PrivateXServer.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

using support::WaitUntil;

using Listed = std::tuple<uint32_t, uint32_t, bool>;  // handle, owner, visible

// Runs against the server that DISPLAY names. SetUp borrows the suite's connection and builds a
// new LinuxDesktop on it, and TearDown removes the windows a test made, so that the next test does
// not meet them. Without DISPLAY the tests are skipped.
class LinuxDesktopWindowsTest : public ::testing::Test {
protected:
    // One connection for the whole suite: an X server resets itself when its
    // last client leaves, and refuses connections while it does.
    static void SetUpTestSuite() {
        // s_x stays null in this case; SetUp looks at DISPLAY first and skips before it would use
        // the pointer.
        if (!std::getenv("DISPLAY")) return;
        // Each try replaces the connection with a new one, as a connection that failed to open
        // stays failed. The outcome is not checked here, because SetUp asserts that s_x is open.
        WaitUntil([] {
            s_x = std::make_unique<X11Connection>();
            return s_x->IsOpen();
        });
    }
    static void TearDownTestSuite() { s_x.reset(); }

    void SetUp() override {
        // The skip leaves SetUp with m_x still null, and TearDown runs all the same, which is why
        // it tests m_x.
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs an X server: DISPLAY is not set (scripts/test.sh starts Xvfb)";
        ASSERT_TRUE(s_x && s_x->IsOpen()) << "cannot connect to DISPLAY=" << std::getenv("DISPLAY");
        m_x = s_x.get();
        m_desktop = std::make_unique<LinuxDesktop>(*m_x);
        m_folder = m_temp.Path();
        ASSERT_FALSE(m_folder.empty());
    }

    void TearDown() override {
        m_client.Stop();
        if (m_x) {
            // These windows belong to the shared connection, which outlives the test, so the
            // server would keep them. A window that is already gone, as in the stacking list test,
            // yields just an error event.
            for (const xcb_window_t window : m_ownWindows) xcb_destroy_window(m_x->Get(), window);
            m_x->Sync();
            m_x->PumpEvents();
        }
    }

    // The helper, run from a copy under a name of its own, with four windows:
    // the last one left unmapped.
    void StartHelperApp() {
        // A process is listed under the name of its executable file, so a copy with a name of its
        // own can be told from other runs of the helper.
        const fs::path copy = m_folder / "tvk-helper-app";
        fs::copy_file(XWindowClientProcess::BuiltHelper(), copy);
        fs::permissions(copy, fs::perms::owner_all);
        // Two titles are given for four windows. The first two windows take them, and a later test
        // expects "Window 3" on the third. The bytes \xC4\x85 are the letter ą in UTF-8.
        ASSERT_TRUE(m_client.Start(copy,
                                   {"--windows", "4", "--unmapped", "1", "--title", "Window 1", "--title",
                                    "Okno \xC4\x85", "--class", "TvkHelper"},
                                   m_folder))
            << "the helper did not show its windows";
        // The tests index the windows from w[0] to w[3], so a different count has to stop them
        // here.
        ASSERT_EQ(m_client.Windows().size(), 4u);
    }

    // The listing, cut down to the given windows, in the listed order.
    std::vector<Listed> ListedAmong(const std::vector<uint32_t>& among) {
        std::vector<TopLevelWindow> windows;
        EXPECT_TRUE(m_desktop->ListTopLevelWindows(windows));
        std::vector<Listed> listed;
        for (const TopLevelWindow& window : windows) {
            // The server may hold windows of other programs, and those would upset an exact
            // comparison. Filtering by membership keeps the listed order, so the result still
            // shows the stacking.
            if (std::find(among.begin(), among.end(), window.handle) != among.end())
                listed.emplace_back(window.handle, window.ownerPid, window.visible);
        }
        return listed;
    }

    // The window starts unmapped and is noted for TearDown. With override_redirect set it asks
    // window managers to leave it alone, which is what makes it a pop-up.
    xcb_window_t CreateOwnWindow(bool overrideRedirect = false) {
        const xcb_window_t window = xcb_generate_id(m_x->Get());
        const uint32_t value = overrideRedirect ? 1 : 0;
        xcb_create_window(m_x->Get(), XCB_COPY_FROM_PARENT, window, m_x->Root(), 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &value);
        m_ownWindows.push_back(window);
        return window;
    }

    // Format 8 means plain bytes. The length is passed along, so a value may hold zero bytes, as
    // WM_CLASS does.
    void SetText(xcb_window_t window, const char* property, const char* type, const std::string& bytes) {
        xcb_change_property(m_x->Get(), XCB_PROP_MODE_REPLACE, window, m_x->Atom(property), m_x->Atom(type), 8,
                            static_cast<uint32_t>(bytes.size()), bytes.data());
    }

    // Format 32 makes the length a count of values, not of bytes. The type comes in as an atom,
    // because WM_STATE and the window lists do not use CARDINAL.
    void SetCardinals(xcb_window_t window, const char* property, xcb_atom_t type, const std::vector<uint32_t>& values) {
        xcb_change_property(m_x->Get(), XCB_PROP_MODE_REPLACE, window, m_x->Atom(property), type, 32,
                            static_cast<uint32_t>(values.size()), values.data());
    }

    void Raise(xcb_window_t window) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_x->Get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        m_x->Sync();
    }

    static inline std::unique_ptr<X11Connection> s_x;
    // Borrowed from s_x, which owns the connection. It is null if SetUp stopped early.
    X11Connection* m_x = nullptr;
    // Holds on to the connection it was built with, so it must go before s_x does; it ends with
    // its test, while s_x lasts until the suite is done.
    std::unique_ptr<LinuxDesktop> m_desktop;
    support::TempFolder m_temp{"telvanta-desktop"};  // outlives the helper writing in it
    fs::path m_folder;
    XWindowClientProcess m_client;
    std::vector<xcb_window_t> m_ownWindows;
};

TEST_F(LinuxDesktopWindowsTest, FindsARunningProgramsProcessAndWindowsFrontToBack) {
    StartHelperApp();
    const uint32_t pid = m_client.Pid();
    const std::vector<uint32_t>& w = m_client.Windows();

    std::vector<ProcessInfo> processes;
    ASSERT_TRUE(m_desktop->ListProcesses(processes));
    // Searched by pid and compared by name afterwards, so a wrong name shows up as such and not as
    // a missing process.
    const auto process =
        std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == pid; });
    ASSERT_NE(process, processes.end());
    EXPECT_EQ(process->executableName, "tvk-helper-app");

    // Created one after the other, each on top of the one before; the
    // unmapped one is listed too, as not visible.
    EXPECT_EQ(ListedAmong(w), (std::vector<Listed>{{w[3], pid, false}, {w[2], pid, true}, {w[1], pid, true},
                                                   {w[0], pid, true}}));
    // The raised window moves to the front and the other three keep their order among themselves.
    Raise(w[0]);
    EXPECT_EQ(ListedAmong(w), (std::vector<Listed>{{w[0], pid, true}, {w[3], pid, false}, {w[2], pid, true},
                                                   {w[1], pid, true}}));
}

TEST_F(LinuxDesktopWindowsTest, ReadsTitlesAndClasses) {
    StartHelperApp();
    const std::vector<uint32_t>& w = m_client.Windows();
    EXPECT_EQ(m_desktop->GetWindowTitle(w[0]), u"Window 1");
    EXPECT_EQ(m_desktop->GetWindowTitle(w[1]), u"Okno ą");
    EXPECT_EQ(m_desktop->GetWindowTitle(w[2]), u"Window 3");
    EXPECT_EQ(m_desktop->GetWindowClass(w[1]), u"TvkHelper");

    struct Case {
        const char* what;
        // Values with zeros inside need their length spelled out: "inst", a zero, "Klass" and a
        // zero make 4 + 1 + 5 + 1 = 11 bytes. Without it the string would end after "inst" and the
        // case would test a lone instance name.
        std::vector<std::tuple<const char*, const char*, std::string>> properties;  // name, type, bytes
        std::u16string title;
        std::u16string windowClass;
    } cases[] = {
        {"nothing set", {}, u"", u""},
        {"WM_NAME in Latin-1", {{"WM_NAME", "STRING", "Caf\xE9"}}, u"Café", u""},
        {"WM_NAME marked as UTF-8",
         {{"WM_NAME", "UTF8_STRING", "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"}}, u"Zażółć", u""},
        {"_NET_WM_NAME before WM_NAME",
         {{"_NET_WM_NAME", "UTF8_STRING", "\xC4\x85\xC4\x99"}, {"WM_NAME", "STRING", "ae"}}, u"ąę", u""},
        {"malformed UTF-8", {{"_NET_WM_NAME", "UTF8_STRING", "a\xC4"}}, u"a\uFFFD", u""},
        {"class and instance", {{"WM_CLASS", "STRING", std::string("inst\0Klass\0", 11)}}, u"", u"Klass"},
        {"instance only", {{"WM_CLASS", "STRING", std::string("solo\0", 5)}}, u"", u"solo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, so a property set by the case before cannot answer for this
        // one.
        const xcb_window_t window = CreateOwnWindow();
        for (const auto& [name, type, bytes] : c.properties) SetText(window, name, type, bytes);
        m_x->Sync();
        EXPECT_EQ(m_desktop->GetWindowTitle(window), c.title);
        EXPECT_EQ(m_desktop->GetWindowClass(window), c.windowClass);
    }
}

TEST_F(LinuxDesktopWindowsTest, VisibleMeansMappedOrNormalOrIconic) {
    const uint32_t ownPid = static_cast<uint32_t>(getpid());
    const xcb_atom_t wmState = m_x->Atom("WM_STATE");
    // The WM_STATE values are 0 for withdrawn, 1 for normal and 3 for iconic. A window manager
    // unmaps what it minimises, so looking at the mapping alone would lose such windows.
    struct Case {
        const char* what;
        bool mapped;
        std::optional<uint32_t> state;
        bool visible;
    } cases[] = {
        {"mapped, no window manager", true, std::nullopt, true},
        {"never mapped", false, std::nullopt, false},
        {"minimised by a window manager", false, 3, true},
        {"normal, frame not shown", false, 1, true},
        {"withdrawn", false, 0, false},
    };
    std::vector<uint32_t> windows;
    std::vector<Listed> expected;
    for (const Case& c : cases) {
        const xcb_window_t window = CreateOwnWindow();
        // The property's type is the WM_STATE atom itself. The second value names an icon window,
        // and there is none.
        if (c.state) SetCardinals(window, "WM_STATE", wmState, {*c.state, XCB_NONE});
        // A false claim: the server's own word on the owner comes first.
        SetCardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {ownPid + 1});
        if (c.mapped) xcb_map_window(m_x->Get(), window);
        // A window made later lies on top of the earlier ones, so putting it at the front gives
        // the order from front to back.
        windows.insert(windows.begin(), window);
        expected.insert(expected.begin(), Listed{window, ownPid, c.visible});
    }
    // Pop-ups bypass the window manager and are no windows to switch to.
    const xcb_window_t popup = CreateOwnWindow(true);
    xcb_map_window(m_x->Get(), popup);
    // Asked for but not added to expected, so the comparison fails if the pop-up is listed. Its
    // place in this vector does not matter, as ListedAmong looks at membership alone.
    windows.push_back(popup);
    m_x->Sync();

    EXPECT_EQ(ListedAmong(windows), expected);
}

TEST_F(LinuxDesktopWindowsTest, AWindowDestroyedBetweenTwoListingsIsGone) {
    StartHelperApp();
    const std::vector<uint32_t>& w = m_client.Windows();
    ASSERT_EQ(ListedAmong(w).size(), 4u);

    // X lets one client destroy another's window, so the helper keeps running while one of its
    // windows vanishes.
    xcb_destroy_window(m_x->Get(), w[2]);
    m_x->Sync();

    const std::vector<Listed> listed = ListedAmong(w);
    ASSERT_EQ(listed.size(), 3u);
    for (const Listed& window : listed) EXPECT_NE(std::get<0>(window), w[2]);
    // Asking about a window that no longer exists gives an empty text, so a caller may use a
    // handle from an older listing.
    EXPECT_EQ(m_desktop->GetWindowTitle(w[2]), u"");
    EXPECT_EQ(m_desktop->GetWindowClass(w[2]), u"");
}

// A window manager's stacking list decides the order, and a window it still
// names after the window is gone is skipped. The test plays the window
// manager, so it only runs where no real one does.
TEST_F(LinuxDesktopWindowsTest, FollowsAWindowManagersStackingListAndSkipsWhatIsGone) {
    const xcb_atom_t check = m_x->Atom("_NET_SUPPORTING_WM_CHECK");
    // A real manager owns the root properties that this test would overwrite and then delete.
    if (!m_x->ReadCardinals(m_x->Root(), check, XCB_ATOM_WINDOW).empty())
        GTEST_SKIP() << "a window manager runs on this display";
    StartHelperApp();
    const std::vector<uint32_t>& w = m_client.Windows();
    // Creating and destroying the window yields a well-formed id that names nothing, like an entry
    // a manager has not yet taken off its list.
    const xcb_window_t gone = CreateOwnWindow();
    xcb_destroy_window(m_x->Get(), gone);

    const xcb_window_t manager = CreateOwnWindow();
    // The root names a window and that window names itself. This loop tells a running manager from
    // a property left behind by one that has ended, whose window is gone.
    SetCardinals(manager, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {manager});
    SetCardinals(m_x->Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, {manager});
    // Announces the stacking list as supported; PlainWalk below asks for the same before it reads
    // the list.
    SetCardinals(m_x->Root(), "_NET_SUPPORTED", XCB_ATOM_ATOM, {m_x->Atom("_NET_CLIENT_LIST_STACKING")});
    // Bottom first, and not the server's own order.
    SetCardinals(m_x->Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {w[2], gone, w[0], w[1]});
    m_x->Sync();

    std::vector<TopLevelWindow> windows;
    const bool listed = m_desktop->ListTopLevelWindows(windows);
    // Taken down before the assertions, because a failing ASSERT leaves the test at once and the
    // made-up manager would stay on the display for the tests that follow.
    for (const char* property : {"_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK"})
        xcb_delete_property(m_x->Get(), m_x->Root(), m_x->Atom(property));
    m_x->Sync();

    ASSERT_TRUE(listed);
    std::vector<uint32_t> handles;
    for (const TopLevelWindow& window : windows) handles.push_back(window.handle);
    // The list from the bottom is w[2], gone, w[0], w[1]. Reversed and without the missing window,
    // that is w[1], w[0], w[2]. w[3] is absent because the list does not name it.
    EXPECT_EQ(handles, (std::vector<uint32_t>{w[1], w[0], w[2]}));
}

// ---------------------------------------------------------------------------
// The listing against a plain walk, with and without a window manager

// The rules of the listing asked the plain way, one round trip per
// question: the live window manager's stacking list (else the root's
// children) front to back; per window its attributes, WM_STATE, _NET_WM_PID
// and its client's process from X-Resource; pop-ups left out.
std::vector<Listed> PlainWalk(X11Connection& x) {
    xcb_connection_t* c = x.Get();
    auto cardinals = [&](xcb_window_t window, const char* property, xcb_atom_t type) {
        return x.ReadCardinals(window, x.Atom(property), type);
    };
    std::vector<uint32_t> order;
    const std::vector<uint32_t> check = cardinals(x.Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    const std::vector<uint32_t> supported = cardinals(x.Root(), "_NET_SUPPORTED", XCB_ATOM_ATOM);
    // The named window must carry the same property with the same value. If it has gone, the read
    // does not match check and the stacking list is not used.
    const bool live = !check.empty() && cardinals(check[0], "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) == check;
    if (live && std::count(supported.begin(), supported.end(), x.Atom("_NET_CLIENT_LIST_STACKING")) > 0)
        order = cardinals(x.Root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    // Reached without a live manager, and also when its list came back empty.
    if (order.empty()) {
        // xcb hands out replies that the caller has to free with free(), hence the deleter. A
        // failed request gives null.
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, x.Root()), nullptr), &std::free);
        if (tree) {
            // The children lie inside the reply, so they are copied out before tree frees it.
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            order.assign(children, children + xcb_query_tree_children_length(tree.get()));
        }
    }
    // Both sources run from bottom to top, so one reversal here serves either of them.
    std::reverse(order.begin(), order.end());

    std::vector<Listed> listed;
    for (const uint32_t window : order) {
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr), &std::free);
        // No reply means that the window went away after the order was read. Such a window is
        // skipped, just like a pop-up.
        if (!attributes || attributes->override_redirect) continue;
        const std::vector<uint32_t> state = cardinals(window, "WM_STATE", x.Atom("WM_STATE"));
        const std::vector<uint32_t> netPid = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> ids(
            xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr), &std::free);
        // _NET_WM_PID is merely what the client says about itself, so it is the fallback: the pid
        // the server knows replaces it below. 0 means that neither is there.
        uint32_t owner = netPid.empty() ? 0 : netPid[0];
        if (ids) {
            auto it = xcb_res_query_client_ids_ids_iterator(ids.get());
            // The reply may hold no entry, or an entry without a value. Both have to be ruled out
            // before the first value is read.
            if (it.rem && xcb_res_client_id_value_value_length(it.data) > 0)
                owner = xcb_res_client_id_value_value(it.data)[0];
        }
        // A window that is mapped but hidden by an unmapped parent is not UNMAPPED and so counts
        // as visible. States 1 and 3 add the normal and the minimised windows of a manager.
        const bool visible = attributes->map_state != XCB_MAP_STATE_UNMAPPED ||
                             (!state.empty() && (state[0] == 1 || state[0] == 3));
        listed.emplace_back(window, owner, visible);
    }
    return listed;
}

// The whole listing, not cut down as in ListedAmong, in the form that PlainWalk returns, so that
// the two can be compared directly.
std::vector<Listed> Listing(LinuxDesktop& desktop) {
    std::vector<TopLevelWindow> windows;
    EXPECT_TRUE(desktop.ListTopLevelWindows(windows));
    std::vector<Listed> listed;
    for (const TopLevelWindow& window : windows) listed.emplace_back(window.handle, window.ownerPid, window.visible);
    return listed;
}

TEST(LinuxDesktopWindowManagerTest, ListsWhatAPlainWalkFindsWithAndWithoutAWindowManager) {
    // A server of its own, because the test starts a window manager that would change the stacking
    // and the properties other tests rely on.
    support::PrivateXServer server({"-screen", "0", "1024x768x24"});
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    // Set before the helper starts, so that its windows appear on the same server as the
    // connection x.
    support::ScopedEnvironment display("DISPLAY", server.Display().c_str());
    support::TempFolder home("telvanta-wm");
    X11Connection x(server.Display().c_str());
    ASSERT_TRUE(x.IsOpen());
    LinuxDesktop desktop(x);
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(XWindowClientProcess::BuiltHelper(), {"--windows", "5", "--unmapped", "1"}, home.Path()));
    const std::vector<uint32_t> windows = client.Windows();
    ASSERT_EQ(windows.size(), 5u);
    // A pop-up of our own: never listed.
    const xcb_window_t popup = xcb_generate_id(x.Get());
    const uint32_t overrideRedirect = 1;
    xcb_create_window(x.Get(), XCB_COPY_FROM_PARENT, popup, x.Root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
    xcb_map_window(x.Get(), popup);
    x.Sync();

    const std::vector<Listed> bare = Listing(desktop);
    EXPECT_EQ(bare, PlainWalk(x)) << "without a window manager";
    // Four of the helper's five windows are mapped. The pop-up is mapped too, so a count of 5
    // would mean that it slipped in. The comparison above could miss that if both walks made the
    // same mistake.
    EXPECT_EQ(std::count_if(bare.begin(), bare.end(), [](const Listed& w) { return std::get<2>(w); }), 4);

    // HOME points here for the window manager, so it finds an empty settings folder and not the
    // settings of whoever runs the test.
    fs::create_directories(home.Path() / ".icewm");
    support::ChildProcess wm(support::ChildSetup({"icewm"})
                                 .Environment({{"DISPLAY", server.Display()}, {"HOME", home.Path().string()}})
                                 .Redirect(support::OutputTo(STDERR_FILENO, home.Path() / "icewm.log")));
    ASSERT_TRUE(wm.Started()) << "icewm is not installed";
    // True once the stacking list holds exactly four of the helper's five windows, the number that
    // are mapped. The manager takes them over in its own time, hence the waiting below.
    auto managed = [&] {
        const std::vector<uint32_t> stacking =
            x.ReadCardinals(x.Root(), x.Atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
        return std::count_if(windows.begin(), windows.end(), [&](uint32_t w) {
                   return std::find(stacking.begin(), stacking.end(), w) != stacking.end();
               }) == 4;
    };
    ASSERT_TRUE(WaitUntil(managed)) << "icewm did not take the windows";
    // One window minimised, as the user does it.
    xcb_client_message_event_t iconify{};
    iconify.response_type = XCB_CLIENT_MESSAGE;
    iconify.format = 32;
    iconify.window = windows[1];
    iconify.type = x.Atom("WM_CHANGE_STATE");
    iconify.data.data32[0] = 3;  // IconicState
    // The event goes to the root with both substructure masks, as the convention for window
    // managers asks, and reaches the manager because it selects for them there. The window to
    // minimise is named inside the event.
    xcb_send_event(x.Get(), 0, x.Root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&iconify));
    x.Sync();
    // The request is carried out later, and WM_STATE tells when. A listing taken before that could
    // still show the window as mapped and would not test the minimised case.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<uint32_t> state = x.ReadCardinals(windows[1], x.Atom("WM_STATE"), x.Atom("WM_STATE"));
        return !state.empty() && state[0] == 3;
    })) << "icewm did not minimise the window";

    const std::vector<Listed> managedList = Listing(desktop);
    EXPECT_EQ(managedList, PlainWalk(x)) << "under icewm";
    const auto minimised = std::find_if(managedList.begin(), managedList.end(),
                                        [&](const Listed& w) { return std::get<0>(w) == windows[1]; });
    ASSERT_NE(minimised, managedList.end());
    // This holds through WM_STATE 3, even if the manager has unmapped the window.
    EXPECT_TRUE(std::get<2>(*minimised)) << "a minimised window counts as visible";
}

TEST(LinuxDesktopWithoutDisplayTest, ListsProcessesButNoWindows) {
    X11Connection none("telvanta-no-such-display:0");
    // A connection that did not open still makes a usable LinuxDesktop. Window queries then report
    // failure or an empty text, while processes can be listed without a display.
    ASSERT_FALSE(none.IsOpen());
    LinuxDesktop desktop(none);
    std::vector<TopLevelWindow> windows;
    EXPECT_FALSE(desktop.ListTopLevelWindows(windows));
    EXPECT_EQ(desktop.GetWindowTitle(1), u"");
    std::vector<ProcessInfo> processes;
    EXPECT_TRUE(desktop.ListProcesses(processes));
    EXPECT_FALSE(processes.empty());
}

// Opening needs no display: the executables here are shell scripts.
class OpenWithAssociatedProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = m_temp.Path();
        ASSERT_FALSE(m_folder.empty());
    }

    fs::path WriteScript(const fs::path& path, const std::string& text) {
        // The stream closes at the end of the statement, before the script is run. Linux refuses
        // to execute a file that is still open for writing.
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
        return path;
    }

    // The states of our children of that name ('Z' for a zombie).
    static std::string ChildStates(const std::string& name) {
        std::string states;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream in(entry.path() / "stat");
            std::string line;
            // Entries of /proc that are no process give no line here, and neither does a process
            // that ended after the folder was read.
            if (!std::getline(in, line)) continue;
            // "pid (name) state ppid ...": the name may hold spaces.
            const std::size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) continue;
            // The text is cut at the last bracket, so a name that holds a bracket itself is still
            // read whole. "123 (start.sh) Z 45" leaves "Z 45", the state and the parent's pid.
            std::istringstream rest(line.substr(close + 1));
            char state = 0;
            int ppid = 0;
            // The kernel keeps 15 characters of a name in this file, so the scripts need short
            // names to match. Asking for our own pid as the parent leaves out scripts of the same
            // name that others started.
            if (line.substr(open + 1, close - open - 1) == name && rest >> state >> ppid && ppid == getpid())
                states.push_back(state);
        }
        return states;
    }

    support::TempFolder m_temp{"telvanta-open"};
    fs::path m_folder;
};

TEST_F(OpenWithAssociatedProgramTest, StartsAnExecutableDetachedAndReapsIt) {
    // A descriptor we hold open without close-on-exec, as a port might be.
    const int inherited = 57;
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 gives the copy no close-on-exec flag, so the started program would inherit number 57
    // unless the desktop sees to it.
    ASSERT_EQ(dup2(fd, inherited), inherited);
    close(fd);

    // A space and a letter outside ASCII in the path show that it reaches the program as one
    // unbroken argument.
    const fs::path folder = m_folder / "tvk open \xC4\x85";
    fs::create_directory(folder);
    // The script reports about itself: where its output goes, its pid and session (fields 1 and 6
    // of stat) and whether descriptor 57 is open. It writes to a second name and renames that at
    // the end, so once the marker exists its contents are complete.
    const fs::path script = WriteScript(folder / "start.sh",
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "out=$(readlink /proc/$$/fd/1)\n"
        "ids=$(cut -d' ' -f1,6 /proc/$$/stat)\n"
        "if [ -e /proc/$$/fd/" + std::to_string(inherited) + " ]; then fd=leaked; else fd=closed; fi\n"
        "echo \"$out $ids $fd\" > \"$here/marker.part\"\n"
        "mv \"$here/marker.part\" \"$here/marker\"\n");

    X11Connection none("telvanta-no-such-display:0");
    LinuxDesktop desktop(none);
    uint32_t started = 0;
    ASSERT_TRUE(desktop.OpenWithAssociatedProgram(script.u16string(), started));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "marker"); })) << "the script did not run";
    // Kept open until the marker is there, so the script made its check while we still held the
    // descriptor.
    close(inherited);

    std::ifstream marker(folder / "marker");
    std::string output, pid, session, descriptor;
    marker >> output >> pid >> session >> descriptor;
    EXPECT_EQ(output, "/dev/null");
    // The two are equal when the program leads its own session, which detaches it from the
    // terminal of this one.
    EXPECT_EQ(session, pid) << "not in a session of its own";
    EXPECT_EQ(descriptor, "closed");
    // The pid handed back is that of the script itself and not of some process in between, so it
    // can be used to ask whether the program still runs.
    EXPECT_EQ(pid, std::to_string(started));
    // Ended and reaped by the main loop's call: neither running nor a zombie.
    EXPECT_TRUE(WaitUntil([&] {
        // Called again on each try, because the script may still be on its way out just after it
        // renamed the marker.
        desktop.ReapEndedPrograms();
        return ChildStates("start.sh").empty();
    })) << "the started program is left as a child in state " << ChildStates("start.sh");
    EXPECT_FALSE(desktop.IsStartedProgramRunning(started));
}

TEST_F(OpenWithAssociatedProgramTest, TellsWhileAStartedProgramRunsAndReapsItOnlyWhenItEnds) {
    const fs::path stop = m_folder / "stop";
    // The script runs until a file called stop appears, so the test decides when it ends and need
    // not guess a running time.
    const fs::path script = WriteScript(m_folder / "waiter.sh",
        "#!/bin/sh\nwhile [ ! -e '" + stop.string() + "' ]; do sleep 0.02; done\n");
    X11Connection none("telvanta-no-such-display:0");
    LinuxDesktop desktop(none);
    uint32_t first = 0, second = 0;
    ASSERT_TRUE(desktop.OpenWithAssociatedProgram(script.u16string(), first));
    ASSERT_TRUE(desktop.OpenWithAssociatedProgram(script.u16string(), second));
    // Both programs still run, so this call must return without waiting for them and must not
    // forget them.
    desktop.ReapEndedPrograms();
    EXPECT_TRUE(desktop.IsStartedProgramRunning(first));
    EXPECT_TRUE(desktop.IsStartedProgramRunning(second));
    // Our own process does run, but this desktop did not start it, so the answer is no.
    EXPECT_FALSE(desktop.IsStartedProgramRunning(static_cast<uint32_t>(getpid())));
    EXPECT_EQ(ChildStates("waiter.sh").size(), 2u);

    // One file ends both programs, since both run the same script.
    std::ofstream(stop) << "";
    EXPECT_TRUE(WaitUntil([&] {
        desktop.ReapEndedPrograms();
        return ChildStates("waiter.sh").empty();
    })) << ChildStates("waiter.sh");
    EXPECT_FALSE(desktop.IsStartedProgramRunning(first));
    EXPECT_FALSE(desktop.IsStartedProgramRunning(second));
}

TEST_F(OpenWithAssociatedProgramTest, ResolvesTheLinksOfAPath) {
    const fs::path program = WriteScript(m_folder / "real-program", "#!/bin/sh\n");
    fs::create_symlink(program, m_folder / "alias");
    // This link holds a bare name, which counts from the folder the link lies in. The lookup has
    // to go from "alias of alias" through "alias" to "real-program".
    fs::create_symlink("alias", m_folder / "alias of alias");
    fs::create_directory(m_folder / "dir");
    fs::create_directory_symlink(m_folder / "dir", m_folder / "linked dir");
    WriteScript(m_folder / "dir" / "inside", "#!/bin/sh\n");
    X11Connection none("telvanta-no-such-display:0");
    LinuxDesktop desktop(none);
    EXPECT_EQ(desktop.ResolvedFileName((m_folder / "alias of alias").u16string()), u"real-program");
    EXPECT_EQ(desktop.ResolvedFileName(program.u16string()), u"real-program");
    // The link is in the middle of the path here, so the folder is resolved and the last name
    // stays "inside".
    EXPECT_EQ(desktop.ResolvedFileName((m_folder / "linked dir" / "inside").u16string()), u"inside");
    EXPECT_EQ(desktop.ResolvedFileName((m_folder / "missing").u16string()), u"");
}

TEST_F(OpenWithAssociatedProgramTest, ReportsWhatCannotBeStarted) {
    // The file exists and may be executed, so the failure shows up just when the system tries to
    // run it. It still has to come back to the caller as false.
    const fs::path badInterpreter = WriteScript(m_folder / "bad", "#!/telvanta/no/such/interpreter\n");
    const fs::path runnable = WriteScript(m_folder / "runnable", "#!/bin/sh\nexit 0\n");
    struct Case {
        const char* what;
        std::u16string path;
    } cases[] = {
        {"empty", u""},
        {"no such file", (m_folder / "missing.sh").u16string()},
        // The part before the zero would run.
        {"a zero inside", runnable.u16string() + u'\0' + u"x"},
        {"an interpreter that does not exist", badInterpreter.u16string()},
    };
    X11Connection none("telvanta-no-such-display:0");
    LinuxDesktop desktop(none);
    for (const Case& c : cases) {
        // Names the case in a failure message, since the four go through the same check.
        SCOPED_TRACE(c.what);
        uint32_t started = 0;
        EXPECT_FALSE(desktop.OpenWithAssociatedProgram(c.path, started));
    }
}

}  // namespace
