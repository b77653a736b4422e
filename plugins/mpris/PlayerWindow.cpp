#include "PlayerWindow.h"

#include <systemd/sd-bus.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

#include <cstring>
#include <string_view>

namespace {

constexpr std::string_view kWindowClass = "Winamp v1.x";
constexpr std::string_view kWindowTitle = "Telvanta media remote";
// How long the watcher sleeps between looks when nothing wakes it: the
// player's arrival and departure wake it at once through the bus signal.
constexpr uint64_t kBusWaitUs = 250'000;
constexpr int kNoBusRetryMs = 1000;
constexpr int kWaitsBetweenLooks = 8;

// The unmapped window on its own X connection, made and destroyed on demand.
class ClassWindow {
public:
    ~ClassWindow() {
        Hide();
        if (m_connection != nullptr) xcb_disconnect(m_connection);
    }

    void Show() {
        if (m_window != 0) return;
        if (!Connect()) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1,
                          0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        // WM_CLASS is the instance and the class, each ending with a zero.
        std::string classes;
        classes.append(kWindowClass).push_back('\0');
        classes.append(kWindowClass).push_back('\0');
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(classes.size()),
                            classes.data());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME,
                            XCB_ATOM_STRING, 8, static_cast<uint32_t>(kWindowTitle.size()),
                            kWindowTitle.data());
        xcb_flush(m_connection);
    }

    void Hide() {
        if (m_window == 0 || m_connection == nullptr) return;
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
        m_window = 0;
    }

private:
    bool Connect() {
        if (m_connection != nullptr && xcb_connection_has_error(m_connection) != 0) {
            // The X server went away; its windows went with it.
            xcb_disconnect(m_connection);
            m_connection = nullptr;
        }
        if (m_connection == nullptr) {
            m_connection = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(m_connection) != 0) {
                xcb_disconnect(m_connection);
                m_connection = nullptr;
                return false;
            }
        }
        return true;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
};

}  // namespace

PlayerWindow::PlayerWindow(PlayerWanted wanted)
    : m_wanted(std::move(wanted)), m_thread([this] { Watch(); }) {}

PlayerWindow::~PlayerWindow() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

bool PlayerWindow::WaitForStop(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(milliseconds),
                           [this] { return m_bStop; });
}

void PlayerWindow::Watch() {
    MprisBus bus(m_wanted.timeoutUs);
    ClassWindow window;
    bool bWatching = false;
    bool bLook = true;
    int quietWaits = 0;
    while (!WaitForStop(0)) {
        if (!bus.IsOpen()) {
            bWatching = false;
            bLook = true;
            if (!bus.Open()) {
                window.Hide();
                if (WaitForStop(kNoBusRetryMs)) break;
                continue;
            }
        }
        if (!bWatching) {
            // Woken whenever an MPRIS name changes hands; a match without a
            // handler only makes sd_bus_wait return.
            bWatching = sd_bus_add_match(bus.Raw(), nullptr,
                                         "type='signal',sender='org.freedesktop.DBus',"
                                         "member='NameOwnerChanged',"
                                         "arg0namespace='org.mpris.MediaPlayer2'",
                                         nullptr, nullptr) >= 0;
        }
        // A look now and then besides, in case a signal was missed.
        if (bLook || !bWatching || quietWaits >= kWaitsBetweenLooks) {
            if (bus.FindPlayer(m_wanted)) {
                window.Show();
            } else {
                window.Hide();
            }
            bLook = false;
            quietWaits = 0;
        }
        if (!bus.IsOpen()) continue;
        // Drain what came, then sleep until the next message or a while.
        int r = 0;
        while ((r = sd_bus_process(bus.Raw(), nullptr)) > 0) bLook = true;
        if (r < 0 || sd_bus_wait(bus.Raw(), kBusWaitUs) < 0) {
            bus.Close();
            continue;
        }
        ++quietWaits;
    }
}
