// The table of top-level windows, on a private X server: after every one of
// many random window operations by another client, a search answered from
// the table gives what a fresh listing gives, and a search with nothing
// changed is answered from the table.

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11Windows.h"
#include "support/PrivateXServer.h"

namespace {

xcb_atom_t Intern(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply != nullptr) atom = reply->atom;
    std::free(reply);
    return atom;
}

void Sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

TEST(X11WindowTableTest, EqualsAFreshListingAfterRandomWindowOperations) {
    support::PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    X11Connection ours(server.Display().c_str());
    ASSERT_TRUE(ours.IsOpen());
    X11Windows table(ours);
    // The fresh listings come from a connection of their own, each from a
    // new object that has no table yet.
    X11Connection other(server.Display().c_str());
    ASSERT_TRUE(other.IsOpen());

    xcb_connection_t* ops = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(ops), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(ops)).data->root;
    const xcb_atom_t wmState = Intern(ops, "WM_STATE");
    const xcb_atom_t netWmPid = Intern(ops, "_NET_WM_PID");

    std::mt19937 random(22);  // 32-bit draws
    std::vector<xcb_window_t> windows;
    const auto pick = [&]() { return windows[random() % windows.size()]; };
    std::vector<TopLevelWindow> fromTable;
    std::vector<TopLevelWindow> fresh;
    for (int step = 0; step < 1000; ++step) {
        const unsigned op = windows.empty() ? 0 : random() % 8;
        switch (op) {
            case 0: {  // a new window, sometimes a pop-up that bypasses the window manager
                if (windows.size() >= 40) break;
                const xcb_window_t window = xcb_generate_id(ops);
                const uint32_t overrideRedirect = random() % 5 == 0 ? 1 : 0;
                xcb_create_window(ops, XCB_COPY_FROM_PARENT, window, root, static_cast<int16_t>(random() % 500),
                                  static_cast<int16_t>(random() % 500), 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                  XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
                windows.push_back(window);
                break;
            }
            case 1:
                xcb_map_window(ops, pick());
                break;
            case 2:
                xcb_unmap_window(ops, pick());
                break;
            case 3: {  // minimised, normal or withdrawn, as a window manager marks it
                const uint32_t state[2] = {static_cast<uint32_t>(random() % 4), 0};
                xcb_change_property(ops, XCB_PROP_MODE_REPLACE, pick(), wmState, wmState, 32, 2, state);
                break;
            }
            case 4: {
                const auto pid = static_cast<uint32_t>(1000 + random() % 5000);
                xcb_change_property(ops, XCB_PROP_MODE_REPLACE, pick(), netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
                break;
            }
            case 5: {
                const xcb_window_t window = pick();
                xcb_destroy_window(ops, window);
                std::erase(windows, window);
                break;
            }
            case 6: {  // raised or lowered: the order front to back changes
                const uint32_t mode = random() % 2 == 0 ? XCB_STACK_MODE_ABOVE : XCB_STACK_MODE_BELOW;
                xcb_configure_window(ops, pick(), XCB_CONFIG_WINDOW_STACK_MODE, &mode);
                break;
            }
            default:
                xcb_delete_property(ops, pick(), random() % 2 == 0 ? wmState : netWmPid);
                break;
        }
        // The operation has been carried out before the search asks.
        Sync(ops);
        ASSERT_TRUE(table.ListTopLevelWindows(fromTable));
        X11Windows freshWindows(other);
        ASSERT_TRUE(freshWindows.ListTopLevelWindows(fresh));
        ASSERT_EQ(fromTable, fresh) << "after step " << step << ", operation " << op;
    }
    // Nothing changed since the last search: the table answers.
    const uint64_t full = table.FullListings();
    ASSERT_TRUE(table.ListTopLevelWindows(fromTable));
    EXPECT_EQ(table.FullListings(), full);
    EXPECT_EQ(fromTable, fresh);
    xcb_disconnect(ops);
}

TEST(X11WindowTableTest, AMinimisedMarkOnAnUnmappedWindowIsSeen) {
    support::PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    X11Connection ours(server.Display().c_str());
    ASSERT_TRUE(ours.IsOpen());
    X11Windows table(ours);
    xcb_connection_t* ops = xcb_connect(server.Display().c_str(), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(ops)).data->root;
    const xcb_window_t window = xcb_generate_id(ops);
    xcb_create_window(ops, XCB_COPY_FROM_PARENT, window, root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    Sync(ops);
    std::vector<TopLevelWindow> listed;
    ASSERT_TRUE(table.ListTopLevelWindows(listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_FALSE(listed[0].visible);
    ASSERT_TRUE(table.ListTopLevelWindows(listed));
    const uint64_t full = table.FullListings();
    // Iconic, as a window manager marks a minimised window: it counts as visible.
    const xcb_atom_t wmState = Intern(ops, "WM_STATE");
    const uint32_t state[2] = {3, 0};
    xcb_change_property(ops, XCB_PROP_MODE_REPLACE, window, wmState, wmState, 32, 2, state);
    Sync(ops);
    ASSERT_TRUE(table.ListTopLevelWindows(listed));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].visible);
    EXPECT_EQ(table.FullListings(), full + 1);
    xcb_disconnect(ops);
}

}  // namespace
