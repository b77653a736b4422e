#pragma once
// Steerable, recording stand-ins for the system services the program asks
// for: the clock, the user interface, power, restarting, autostart, icons.
// tests/support/FakeProgram.h bundles them into the program object.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "platform/IAutostart.h"
#include "platform/IClock.h"
#include "platform/IIconSource.h"
#include "platform/IProgramRestarter.h"
#include "platform/IShutdownExecutor.h"
#include "platform/IUserInterface.h"

// Simulated local time: it moves only when the test moves it.
class FakeClock : public IClock {
public:
    LocalTime Now() override;
    int64_t ToCalendarSeconds(const LocalTime& time) override;
    void AdvanceMs(int64_t ms) { m_epochMs += ms; }
    void SetEpochMs(int64_t ms) { m_epochMs = ms; }
    // A pause passes at once: the time moves on and the pause is noted.
    void SleepMs(int ms) override {
        sleepsMs.push_back(ms);
        AdvanceMs(ms);
    }

    std::vector<int> sleepsMs;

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
    void ShowLinkStatus(const std::u16string& status) override {
        statuses.push_back(status);
        if (onStatus) onStatus(status);
    }
    void ShowButtonPressed(LinkButton button) override { pressedButtons.push_back(button); }
    void ResetSkinImages() override { ++skinResets; }
    void ShowText(const std::u16string& text) override;
    void HideMessage() override;
    bool IsMessageShown() const override { return messageShown; }
    void HideMainWindow() override { mainWindowHidden = true; }
    void ShowMainWindow() override { mainWindowHidden = false; }
    void ActivateMainWindow() override {
        ++activations;
        mainWindowHidden = false;
    }
    void ApplyLanguageTexts(const std::vector<std::u16string>& strings) override {
        Note("ApplyLanguageTexts");
        appliedLanguageTexts.push_back(strings);
    }
    void StartTimer(int intervalMs) override {
        Note("StartTimer");
        timerIntervalMs = intervalMs;
    }
    void KillTimer() override {
        Note("KillTimer");
        timerIntervalMs = 0;
    }
    void RemoveTrayIcon() override {
        Note("RemoveTrayIcon");
        trayRemoved = true;
    }

    std::vector<Box> boxes;
    // Answers given to Yes/No boxes in turn; Yes when the list runs out.
    std::vector<MessageAnswer> answers;
    // Called while a box is open, as nested ticks would run.
    std::function<void()> whileBoxOpen;
    std::vector<int> trayStates;  // each change of the tray's state
    int trayState = 0;
    std::vector<bool> startedLook;
    std::vector<std::u16string> statuses;  // each change of the status words
    std::function<void(const std::u16string&)> onStatus;
    std::vector<LinkButton> pressedButtons;
    int skinResets = 0;
    std::vector<std::u16string> shownTexts;
    int hideMessageCalls = 0;
    bool messageShown = false;
    bool mainWindowHidden = false;
    int activations = 0;
    // The language table of every ApplyLanguageTexts, in order.
    std::vector<std::vector<std::u16string>> appliedLanguageTexts;
    int timerIntervalMs = 0;  // 0 while no timer runs
    bool trayRemoved = false;
    // Where the steps whose order matters are noted; none when null.
    std::vector<std::string>* journal = nullptr;

private:
    void Note(const char* step) {
        if (journal) journal->push_back(step);
    }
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
    void ReleaseRestartMutex() override {
        ++releases;
        if (journal) journal->push_back("ReleaseRestartMutex");
    }
    std::vector<std::u16string> requests;
    bool result = true;
    int releases = 0;
    std::vector<std::string>* journal = nullptr;
};

// Every autostart request; answers with `result`.
class FakeAutostart : public IAutostart {
public:
    struct Request {
        bool enabled;
        std::filesystem::path programFolder;
    };
    bool SetAutostart(bool enabled, const std::filesystem::path& programFolder) override {
        requests.push_back(Request{enabled, programFolder});
        return result;
    }
    std::vector<Request> requests;
    bool result = true;
};

// Icons by executable path: the ones a test gave, none for any other path.
class FakeIconSource : public IIconSource {
public:
    struct Icons {
        IconImage large32;
        IconImage small16;
    };
    bool LoadExecutableIcons(const std::u16string& executablePath, IconImage& large32,
                             IconImage& small16) override;
    // Hands out `programIcons`; false when a test emptied them.
    bool LoadProgramIcons(IconImage& large32, IconImage& small16) override;

    // A square icon of one colour, to tell icons apart by their first pixel.
    static IconImage SolidIcon(int size, std::array<uint8_t, 4> bgra);

    std::vector<std::pair<std::u16string, Icons>> iconsByPath;
    std::vector<std::u16string> requests;  // every path asked for, in order
    // The program's own icon: one colour unless a test gives another.
    Icons programIcons{SolidIcon(32, {0x01, 0x02, 0x03, 0xFF}),
                       SolidIcon(16, {0x01, 0x02, 0x03, 0xFF})};
};
