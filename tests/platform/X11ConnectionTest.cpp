// The connection's event pump on a private X server: events that xcb read
// into its own queue while awaiting a reply are found although the socket
// stays quiet, and listeners may call back into the connection.

#include <gtest/gtest.h>

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/linux/X11Connection.h"
#include "support/PrivateXServer.h"

namespace {

void Sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

bool SocketReadable(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) != 0;
}

TEST(X11ConnectionTest, AScreenSaverNoticeQueuedDuringAReplyWaitIsTakenThoughTheSocketIsQuiet) {
    support::PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    X11Connection ours(server.Display().c_str());
    ASSERT_TRUE(ours.IsOpen());
    xcb_connection_t* other = xcb_connect(server.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    ours.Sync();
    ASSERT_FALSE(ours.TakeQueuedEvents());

    // Another client starts the screen saver; our next round trip reads the
    // notice along with the reply, which leaves nothing on the socket.
    xcb_force_screen_saver(other, XCB_SCREEN_SAVER_ACTIVE);
    Sync(other);
    ASSERT_TRUE(ours.Sync());
    EXPECT_FALSE(SocketReadable(ours.WaitDescriptor())) << "the notice was not read during the reply wait";
    EXPECT_EQ(ours.ScreenSaverStarts(), 0u);

    EXPECT_TRUE(ours.TakeQueuedEvents());
    EXPECT_EQ(ours.ScreenSaverStarts(), 1u);
    EXPECT_FALSE(ours.TakeQueuedEvents()) << "the queue was not emptied";

    xcb_force_screen_saver(other, XCB_SCREEN_SAVER_RESET);
    Sync(other);
    xcb_disconnect(other);
}

// A listener that asks the connection for an atom and the server time, adds
// a listener and removes itself, from inside a pump. Run on a thread of its
// own: a lock taken twice would hang it for ever, which is then reported.
TEST(X11ConnectionTest, ListenersMayCallBackIntoTheConnection) {
    support::PrivateXServer server;
    if (server.Display().empty()) GTEST_SKIP() << "Xvfb did not start";
    X11Connection ours(server.Display().c_str());
    ASSERT_TRUE(ours.IsOpen());
    xcb_connection_t* c = ours.Get();
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, window, ours.Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

    int selfCalls = 0;
    int addedCalls = 0;
    xcb_atom_t atom = XCB_ATOM_NONE;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    int self = 0;
    self = ours.AddEventListener([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY ||
            reinterpret_cast<const xcb_property_notify_event_t&>(event).window != window) {
            return;
        }
        ++selfCalls;
        atom = ours.Atom("TELVANTA_REENTRY_TEST");
        time = ours.ServerTime();
        ours.PumpEvents();
        ours.AddEventListener([&](const xcb_generic_event_t&) { ++addedCalls; });
        ours.RemoveEventListener(self);
    });

    auto pumped = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "x");
            ours.Sync();
            ours.PumpEvents();
        }
    });
    if (pumped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "a listener calling back into the connection hung the pump\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_EQ(selfCalls, 1) << "a removed listener was called again";
    EXPECT_NE(atom, static_cast<xcb_atom_t>(XCB_ATOM_NONE));
    EXPECT_NE(time, static_cast<xcb_timestamp_t>(XCB_CURRENT_TIME));
    EXPECT_GE(addedCalls, 2) << "a listener added from a listener was not called";
}

}  // namespace
