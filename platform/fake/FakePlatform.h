#pragma once
// Steerable, recording stand-ins for everything the program object asks of
// the system, bundled so a test builds a CTelvantaDlg in one line.

#include <functional>
#include <string>
#include <vector>

#include "core/ISettingsStore.h"
#include "core/TelvantaDlg.h"
#include "platform/IClock.h"
#include "platform/IProgramRestarter.h"
#include "platform/IShutdownExecutor.h"
#include "platform/IUserInterface.h"
#include "platform/fake/FakeSerialPorts.h"

// Simulated local time: it moves only when the test moves it.
class FakeClock : public IClock {
public:
    LocalTime Now() override;
    int64_t ToCalendarSeconds(const LocalTime& time) override;
    void AdvanceMs(int64_t ms) { m_epochMs += ms; }
    void SetEpochMs(int64_t ms) { m_epochMs = ms; }

private:
    int64_t m_epochMs = 1'700'000'000'000;  // some day in 2023, UTC
};

class FakeUserInterface : public IUserInterface {
public:
    struct Box {
        std::u16string text;
        std::u16string caption;
        MessageIcon icon;
        MessageButtons buttons;
    };

    MessageAnswer ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                 MessageIcon icon, MessageButtons buttons) override;
    void SetTrayState(int state) override;
    void ShowLinkStarted(bool started) override { startedLook.push_back(started); }
    void ShowButtonPressed(LinkButton button) override { pressedButtons.push_back(button); }
    void ResetSkinImages() override { ++skinResets; }
    void ShowText(const std::u16string& text) override;
    void HideMessage() override;
    bool IsMessageShown() const override { return messageShown; }
    void HideMainWindow() override { mainWindowHidden = true; }
    void ShowMainWindow() override { mainWindowHidden = false; }

    std::vector<Box> boxes;
    // Answers given to Yes/No boxes in turn; Yes when the list runs out.
    std::vector<MessageAnswer> answers;
    // Called while a box is open, as nested ticks would run.
    std::function<void()> whileBoxOpen;
    std::vector<int> trayStates;  // each change of the tray's state
    int trayState = 0;
    std::vector<bool> startedLook;
    std::vector<LinkButton> pressedButtons;
    int skinResets = 0;
    std::vector<std::u16string> shownTexts;
    int hideMessageCalls = 0;
    bool messageShown = false;
    bool mainWindowHidden = false;
};

class FakeShutdownExecutor : public IShutdownExecutor {
public:
    bool ExitSystem(uint32_t flags) override {
        exitRequests.push_back(flags);
        return result;
    }
    bool SetPowerState(bool suspend, bool force) override {
        powerRequests.push_back({suspend, force});
        return result;
    }
    std::vector<uint32_t> exitRequests;
    std::vector<std::pair<bool, bool>> powerRequests;
    bool result = true;
};

class FakeRestarter : public IProgramRestarter {
public:
    bool ActivateRestartProcess(const std::u16string& switches) override {
        requests.push_back(switches);
        return result;
    }
    std::vector<std::u16string> requests;
    bool result = true;
};

// Records every save with the link state it would store; a load runs the
// test's function, or applies the "no settings file" defaults (port search on).
class FakeSettingsStore : public ISettingsStore {
public:
    struct Saved {
        bool searching;
        int portNumber;
    };
    void WriteSettings(const CTelvantaDlg& dlg) override;
    void ReadSettings(CTelvantaDlg& dlg) override;

    std::vector<Saved> saves;
    std::function<void(CTelvantaDlg&)> onRead;
    int reads = 0;
};

struct FakePlatform {
    FakeSerialPorts serial;
    FakeClock clock;
    FakeUserInterface ui;
    FakeShutdownExecutor shutdown;
    FakeRestarter restarter;
    FakeSettingsStore settings;

    TelvantaPlatform Get() { return TelvantaPlatform{serial, clock, ui, shutdown, restarter, settings}; }
};
