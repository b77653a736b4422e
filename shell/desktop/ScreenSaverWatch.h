#pragma once
// Tells when the X server's screen saver comes on, so the main window can
// stop the link first, as it does when the phone starts the screen saver.
// Events come through Qt's own X connection; on any other platform (or an
// X server without the screen-saver extension) it stays silent.

#include <QAbstractNativeEventFilter>
#include <functional>

class CScreenSaverWatch : public QAbstractNativeEventFilter {
public:
    // `onStarting` runs in the event loop each time the screen saver starts.
    explicit CScreenSaverWatch(std::function<void()> onStarting);
    ~CScreenSaverWatch() override;
    CScreenSaverWatch(const CScreenSaverWatch&) = delete;
    CScreenSaverWatch& operator=(const CScreenSaverWatch&) = delete;

    // False when there is nothing to watch.
    bool IsWatching() const { return m_firstEvent >= 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_onStarting;
    int m_firstEvent = -1;
};
