/*
 * Asks the X server for screen saver notifications over Qt's own connection, then picks them out
 * of the native event stream and runs the callback when the saver turns on.
 */
#include "shell/desktop/ScreenSaverWatch.h"

#include <QGuiApplication>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <cstdlib>

CScreenSaverWatch::CScreenSaverWatch(std::function<void()> onStarting)
    : m_onStarting(std::move(onStarting)) {
    auto* x11 = qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>()
                                : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (extension == nullptr || extension->present == 0) return;
    // The server assigns extension event codes at run time, so the base is kept for the filter.
    // Until it is set, the destructor has no filter to remove.
    m_firstEvent = extension->first_event;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_screensaver_select_input(connection, screen->root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    // xcb buffers requests; without the flush the selection could wait unsent.
    xcb_flush(connection);
    qApp->installNativeEventFilter(this);
}

CScreenSaverWatch::~CScreenSaverWatch() {
    if (m_firstEvent >= 0 && qApp != nullptr) qApp->removeNativeEventFilter(this);
}

bool CScreenSaverWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client: 0xDC and 0x5C both count as 92.
    if ((event->response_type & 0x7F) != m_firstEvent + XCB_SCREENSAVER_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_screensaver_notify_event_t*>(event);
    if (notify->state == XCB_SCREENSAVER_STATE_ON && m_onStarting) m_onStarting();
    // Qt has no use for the event; others may.
    return false;
}
