#pragma once
// Switching the monitor and starting the screen saver, as the phone asks for
// them. Neither result changes what the program does next; they are there
// so a backend that cannot act says so.

class IDisplayControl {
public:
    virtual ~IDisplayControl() = default;
    // On: the monitor wakes up. Off: it goes into its low-power standby.
    virtual bool SetDisplayPower(bool on) = 0;
    virtual bool StartScreenSaver() = 0;
    // True when the screen saver has come on since the last call, whoever
    // started it (the phone, the user's idle time, another program).
    virtual bool ScreenSaverStarted() = 0;
};

// For a program that has no display to switch (no X server, or a platform
// that was not given one): every request is refused.
class CNoDisplayControl : public IDisplayControl {
public:
    bool SetDisplayPower(bool) override { return false; }
    bool StartScreenSaver() override { return false; }
    bool ScreenSaverStarted() override { return false; }
};
