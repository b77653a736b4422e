#pragma once
// Steerable, recording stand-ins for everything the program object asks of
// the system, bundled so a test builds a CTelvantaDlg in one line.

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/ISettingsStore.h"
#include "core/TelvantaDlg.h"
#include "platform/IAutostart.h"
#include "platform/IClock.h"
#include "platform/IIconSource.h"
#include "platform/IProgramRestarter.h"
#include "platform/IShutdownExecutor.h"
#include "platform/IUserInterface.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDisplayControl.h"
#include "platform/fake/FakeInput.h"
#include "platform/fake/FakeSerialPorts.h"
#include "plugins/IPluginManager.h"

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

// Records every save with the link state it would store; a load runs the
// test's function, or applies the "no settings file" defaults (port search on).
class FakeSettingsStore : public ISettingsStore {
public:
    struct Saved {
        bool searching;
        int portNumber;
    };
    void WriteSettings(CTelvantaDlg& dlg) override;
    void ReadSettings(CTelvantaDlg& dlg) override;

    std::vector<Saved> saves;
    std::function<void(CTelvantaDlg&)> onRead;
    int reads = 0;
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

// Plug-in records whose window fields the finder fills, and every command
// frame handed over.
class FakePluginManager : public IPluginManager {
public:
    void LoadPlugins() override { Note("LoadPlugins"); }
    void ReleasePlugins() override { Note("ReleasePlugins"); }
    void ExecuteCommandForPlug(const uint8_t* packet14) override {
        commands.emplace_back(packet14, packet14 + 14);
    }
    AppWindows* PluginWindows(int index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= records.size()) return nullptr;
        return &records[static_cast<std::size_t>(index)];
    }

    int PluginCount() const override { return static_cast<int>(infos.size()); }
    uint8_t PluginId(int index) const override { return InRange(index) ? Info(index).id : 0; }
    std::u16string PluginName(int index) const override {
        return InRange(index) ? Info(index).name : std::u16string();
    }
    // Reports what the test put into the record's window fields; nothing
    // is searched or started.
    bool ActivateAppForPlug(const uint8_t* packet14, int& index) override {
        activations.push_back(packet14[5]);
        index = -1;
        for (int i = 0; i < PluginCount(); ++i) {
            if (Info(i).id != packet14[5]) continue;
            index = i;
            const AppWindows* windows = PluginWindows(i);
            return windows != nullptr && windows->windowCount > 0;
        }
        return false;
    }

    const IconImage* PluginLargeIcon(int index) const override {
        return InRange(index) ? &Info(index).largeIcon : nullptr;
    }
    const IconImage* PluginSmallIcon(int index) const override {
        return InRange(index) ? &Info(index).smallIcon : nullptr;
    }

    // A loaded plug-in: its information record and its window fields.
    void AddPlugin(uint8_t id, std::u16string name) {
        PluginInfo info;
        info.id = id;
        info.name = std::move(name);
        infos.push_back(std::move(info));
        records.resize(infos.size());
    }

    struct PluginInfo {
        uint8_t id = 0;
        std::u16string name;
        IconImage largeIcon;
        IconImage smallIcon;
    };
    std::vector<PluginInfo> infos;
    std::vector<AppWindows> records;
    std::vector<std::vector<uint8_t>> commands;
    std::vector<uint8_t> activations;  // the program number of every ActivateAppForPlug
    std::vector<std::string> calls;     // LoadPlugins and ReleasePlugins, in order
    std::vector<std::string>* journal = nullptr;

private:
    void Note(const char* call) {
        calls.push_back(call);
        if (journal) journal->push_back(call);
    }
    bool InRange(int index) const {
        return index >= 0 && static_cast<std::size_t>(index) < infos.size();
    }
    const PluginInfo& Info(int index) const { return infos[static_cast<std::size_t>(index)]; }
};

struct FakePlatform {
    // The fakes note the steps whose order start-up and exit promise into
    // one journal: ports opened, written and closed, settings read, the
    // language texts applied, plug-ins loaded and released, the timer, the
    // tray icon removed, the restart lock released.
    FakePlatform() {
        serial.journal = &journal;
        ui.journal = &journal;
        settings.journal = &journal;
        plugins.journal = &journal;
        restarter.journal = &journal;
    }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    std::vector<std::string> journal;
    FakeSerialPorts serial;
    FakeClock clock;
    FakeUserInterface ui;
    FakeShutdownExecutor shutdown;
    FakeRestarter restarter;
    FakeSettingsStore settings;
    FakeInputInjector input;
    FakeWindowFocus windowFocus;
    FakeDesktop desktop;
    FakeIconSource icons;
    FakePluginManager plugins;
    FakeDisplayControl display;
    // Not part of TelvantaPlatform: the settings file is handed it directly.
    FakeAutostart autostart;

    TelvantaPlatform Get() {
        return TelvantaPlatform{serial, clock,       ui,      shutdown, restarter, settings,
                                input,  windowFocus, desktop, icons,    plugins,  display};
    }
};
