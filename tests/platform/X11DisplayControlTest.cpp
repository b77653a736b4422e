// The display backend against a real X server: DPMS levels read back from
// the server, the screen saver's state read back through MIT-SCREEN-SAVER.

#include <gtest/gtest.h>

#include <sys/uio.h>
#include <xcb/dpms.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11DisplayControl.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

bool HasExtension(xcb_connection_t* connection, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension);
    return data != nullptr && data->present;
}

// The state field of MIT-SCREEN-SAVER's QueryInfo reply (0 off, 1 on, 3
// disabled). There is no packaged binding for it, so the request is sent
// raw: major opcode, minor opcode 1, length 2, the root as drawable.
xcb_extension_t g_screenSaverExtension = {"MIT-SCREEN-SAVER", 0};

std::optional<uint8_t> ScreenSaverState(xcb_connection_t* connection, xcb_window_t root) {
    if (!HasExtension(connection, &g_screenSaverExtension)) return std::nullopt;
    struct {
        uint8_t majorOpcode;
        uint8_t minorOpcode;
        uint16_t length;
        uint32_t drawable;
    } request{0, 1, 0, root};
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    const xcb_protocol_request_t info{2, &g_screenSaverExtension, 1, 0};
    const unsigned sequence = xcb_send_request(connection, XCB_REQUEST_CHECKED, parts + 2, &info);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<uint8_t, FreeDeleter> reply(
        static_cast<uint8_t*>(xcb_wait_for_reply(connection, sequence, &error)));
    std::free(error);
    if (!reply) return std::nullopt;
    return reply.get()[1];
}

// The server resets when its last client leaves, and refuses connections
// for a moment while it does.
std::unique_ptr<X11Connection> ConnectWithRetry() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (true) {
        auto connection = std::make_unique<X11Connection>();
        if (connection->IsOpen() || std::chrono::steady_clock::now() >= deadline) return connection;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class X11DisplayControlTest : public ::testing::Test {
protected:
    // One connection for all the tests, so the server does not reset between them.
    static void SetUpTestSuite() {
        if (std::getenv("DISPLAY")) s_x = ConnectWithRetry();
    }
    static void TearDownTestSuite() { s_x.reset(); }

    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "needs an X server: DISPLAY is not set (scripts/test.sh starts Xvfb)";
        }
        ASSERT_TRUE(s_x && s_x->IsOpen()) << "cannot connect to DISPLAY=" << std::getenv("DISPLAY");
        m_x = s_x.get();
        m_display = std::make_unique<X11DisplayControl>(*m_x);
    }
    void TearDown() override {
        // Other tests share this server: leave it awake.
        if (m_x == nullptr) return;
        xcb_force_screen_saver(m_x->Get(), XCB_SCREEN_SAVER_RESET);
        if (HasExtension(m_x->Get(), &xcb_dpms_id)) {
            xcb_dpms_force_level(m_x->Get(), XCB_DPMS_DPMS_MODE_ON);
        }
        m_x->Sync();
    }

    static inline std::unique_ptr<X11Connection> s_x;
    X11Connection* m_x = nullptr;
    std::unique_ptr<X11DisplayControl> m_display;
};

TEST_F(X11DisplayControlTest, ScreenSaverStartsAtOnce) {
    const std::optional<uint8_t> before = ScreenSaverState(m_x->Get(), m_x->Root());
    if (!before) GTEST_SKIP() << "the server cannot report the screen saver's state";
    if (*before != 0) GTEST_SKIP() << "the screen saver is not off before the test";

    ASSERT_TRUE(m_display->StartScreenSaver());
    EXPECT_EQ(ScreenSaverState(m_x->Get(), m_x->Root()), std::optional<uint8_t>(1))
        << "the screen saver is not on";
}

TEST_F(X11DisplayControlTest, DisplayPowerLevelsAreReadBackFromTheServer) {
    if (!HasExtension(m_x->Get(), &xcb_dpms_id)) {
        // Without the extension there is nothing to switch, and we say so.
        EXPECT_FALSE(m_display->SetDisplayPower(false));
        EXPECT_FALSE(m_display->SetDisplayPower(true));
        GTEST_SKIP() << "this X server has no DPMS extension";
    }
    xcb_connection_t* connection = m_x->Get();
    const auto readBack = [connection] {
        std::unique_ptr<xcb_dpms_info_reply_t, FreeDeleter> info(
            xcb_dpms_info_reply(connection, xcb_dpms_info(connection), nullptr));
        using Level = std::pair<uint16_t, bool>;
        return info ? std::optional<Level>({info->power_level, info->state != 0}) : std::nullopt;
    };
    // Switched off by the user, DPMS is switched on again for the phone.
    xcb_request_check(connection, xcb_dpms_disable_checked(connection));

    ASSERT_TRUE(m_display->SetDisplayPower(false));
    EXPECT_EQ(readBack(), std::make_optional(std::make_pair(
                              static_cast<uint16_t>(XCB_DPMS_DPMS_MODE_STANDBY), true)));
    ASSERT_TRUE(m_display->SetDisplayPower(true));
    EXPECT_EQ(readBack(), std::make_optional(std::make_pair(
                              static_cast<uint16_t>(XCB_DPMS_DPMS_MODE_ON), true)));
}

TEST(X11DisplayControlWithoutServerTest, EveryRequestIsRefused) {
    X11Connection none(":987654");
    ASSERT_FALSE(none.IsOpen());
    X11DisplayControl display(none);
    EXPECT_FALSE(display.SetDisplayPower(true));
    EXPECT_FALSE(display.SetDisplayPower(false));
    EXPECT_FALSE(display.StartScreenSaver());
}

}  // namespace
