#pragma once
// Records every display request in order; a test can refuse them and look
// at the program's state at the moment each one is made.

#include <functional>
#include <vector>

#include "platform/IDisplayControl.h"

class FakeDisplayControl : public IDisplayControl {
public:
    enum class Action { DisplayOn, DisplayStandby, ScreenSaver };

    bool SetDisplayPower(bool on) override;
    bool StartScreenSaver() override;
    // True once after each StartScreenSaver and each SimulateScreenSaver.
    bool ScreenSaverStarted() override;
    // The screen saver coming on by itself.
    void SimulateScreenSaver() { ++m_pendingStarts; }

    // Steering.
    bool result = true;
    // Runs as each request arrives, before it is recorded.
    std::function<void(Action)> onAction;

    std::vector<Action> actions;

private:
    bool Record(Action action);

    int m_pendingStarts = 0;
};
