#include "platform/linux/X11DisplayControl.h"

#include <xcb/dpms.h>

#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// True when the server carried out a checked request without an error.
bool Succeeded(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
    XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
    return error == nullptr;
}

}  // namespace

X11DisplayControl::X11DisplayControl(X11Connection& connection)
    : m_connection(connection), m_seenScreenSaverStarts(connection.ScreenSaverStarts()) {}

bool X11DisplayControl::SetDisplayPower(bool on) {
    if (!HasDpms() || !EnsureDpmsEnabled()) return false;
    // Standby is the monitor's low-power mode; it wakes at the next input
    // or when the phone asks for it again.
    xcb_connection_t* connection = m_connection.Get();
    const auto level =
        static_cast<uint16_t>(on ? XCB_DPMS_DPMS_MODE_ON : XCB_DPMS_DPMS_MODE_STANDBY);
    return Succeeded(connection, xcb_dpms_force_level_checked(connection, level));
}

bool X11DisplayControl::StartScreenSaver() {
    if (!m_connection.IsOpen()) return false;
    return Succeeded(m_connection.Get(),
                     xcb_force_screen_saver_checked(m_connection.Get(), XCB_SCREEN_SAVER_ACTIVE));
}

bool X11DisplayControl::ScreenSaverStarted() {
    if (!m_connection.IsOpen()) return false;
    // Asked at every pass of the loop: the socket is read only when the
    // loop found it readable.
    m_connection.PumpReadyEvents();
    const uint64_t starts = m_connection.ScreenSaverStarts();
    const bool started = starts != m_seenScreenSaverStarts;
    m_seenScreenSaverStarts = starts;
    return started;
}

bool X11DisplayControl::HasDpms() {
    if (!m_connection.IsOpen()) return false;
    const xcb_query_extension_reply_t* dpms =
        xcb_get_extension_data(m_connection.Get(), &xcb_dpms_id);
    return dpms != nullptr && dpms->present;
}

bool X11DisplayControl::EnsureDpmsEnabled() {
    xcb_connection_t* connection = m_connection.Get();
    XcbReply<xcb_dpms_info_reply_t> info(
        xcb_dpms_info_reply(connection, xcb_dpms_info(connection), nullptr));
    if (!info) return false;
    // With DPMS switched off the server ignores forced levels, so a user who
    // disabled the timeouts can still switch the monitor from the phone.
    if (info->state != 0) return true;
    return Succeeded(connection, xcb_dpms_enable_checked(connection));
}
