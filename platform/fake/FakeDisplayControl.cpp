/*
 * Display requests funnel into one recorder that answers with the steerable result, while accepted
 * screen saver starts wait to be asked about.
 */
#include "platform/fake/FakeDisplayControl.h"

bool FakeDisplayControl::SetDisplayPower(bool on) {
    return Record(on ? Action::DisplayOn : Action::DisplayStandby);
}

bool FakeDisplayControl::StartScreenSaver() {
    const bool started = Record(Action::ScreenSaver);
    if (started) ++m_pendingStarts;
    return started;
}

bool FakeDisplayControl::ScreenSaverStarted() {
    if (m_pendingStarts == 0) return false;
    // Several starts before one query yield a single true.
    m_pendingStarts = 0;
    return true;
}

bool FakeDisplayControl::Record(Action action) {
    if (onAction) onAction(action);
    actions.push_back(action);
    return result;
}
