#pragma once
// Where the desktop's top-level windows come from: the X server, or a
// Wayland compositor's window list. LinuxDesktop lists them through this.

#include <string>
#include <vector>

#include "platform/IDesktop.h"

class TopLevelWindowSource {
public:
    virtual ~TopLevelWindowSource() = default;
    // A listing in two halves, so that the caller can work while the
    // answers come: StartListing asks, FinishListing collects, front to
    // back. False only when there is nothing to ask at all.
    virtual void StartListing() = 0;
    virtual bool FinishListing(std::vector<TopLevelWindow>& windows) = 0;
    // Empty when the window has none or is gone.
    virtual std::u16string GetWindowTitle(WindowHandle window) = 0;
    virtual std::u16string GetWindowClass(WindowHandle window) = 0;
};
