#include "platform/fake/FakeDisplayControl.h"

bool FakeDisplayControl::SetDisplayPower(bool on) {
    return Record(on ? Action::DisplayOn : Action::DisplayStandby);
}

bool FakeDisplayControl::StartScreenSaver() { return Record(Action::ScreenSaver); }

bool FakeDisplayControl::Record(Action action) {
    if (onAction) onAction(action);
    actions.push_back(action);
    return result;
}
