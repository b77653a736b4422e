#pragma once
// The program object on the fake platform: the platform's recording fakes
// together with stand-ins for the settings file and the plug-in manager,
// bundled so a test builds a CTelvantaDlg in one line.

#include <functional>
#include <string>
#include <vector>

#include "core/ISettingsStore.h"
#include "core/TelvantaDlg.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeDisplayControl.h"
#include "platform/fake/FakeInput.h"
#include "platform/fake/FakePlatform.h"
#include "platform/fake/FakeSerialPorts.h"
#include "plugins/IPluginManager.h"

// Records every save with the link state it would store; a load runs the
// test's function, or applies the "no settings file" defaults (port search on).
class FakeSettingsStore : public ISettingsStore {
public:
    struct Saved {
        bool searching;
        int portNumber;
    };
    bool WriteSettings(CTelvantaDlg& dlg) override {
        saves.push_back(Saved{dlg.m_bSearching, dlg.m_nPortNumber});
        return writeResult;
    }
    std::string LastWriteError() const override { return writeResult ? std::string() : "config.cfg: Disk full"; }
    void ReadSettings(CTelvantaDlg& dlg) override {
        ++reads;
        if (journal) journal->push_back("ReadSettings");
        if (onRead) {
            onRead(dlg);
            return;
        }
        dlg.m_bAutoSearch = true;
    }

    std::vector<Saved> saves;
    bool writeResult = true;
    std::function<void(CTelvantaDlg&)> onRead;
    int reads = 0;
    std::vector<std::string>* journal = nullptr;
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
