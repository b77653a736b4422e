#pragma once
// The monitor's power through the X server's DPMS extension, and the X
// server's own screen saver.

#include "platform/IDisplayControl.h"
#include "platform/linux/X11Connection.h"

class X11DisplayControl : public IDisplayControl {
public:
    // `connection` must outlive this object; without a server every request
    // is refused.
    explicit X11DisplayControl(X11Connection& connection);

    // False when the server has no DPMS or refused the level.
    bool SetDisplayPower(bool on) override;
    // False when the server refused the request.
    bool StartScreenSaver() override;
    // From the server's screen-saver notices; false without the extension.
    bool ScreenSaverStarted() override;

private:
    bool HasDpms();
    bool EnsureDpmsEnabled();

    X11Connection& m_connection;
    uint64_t m_seenScreenSaverStarts = 0;
};
