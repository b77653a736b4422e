#pragma once
// What command dispatch and the window finder need from the plug-ins: a
// command frame for a plug-in's program number, and the window fields of a
// plug-in's record.

#include <cstdint>
#include <string>

#include "commands/AppWindows.h"
#include "platform/IIconSource.h"

class IPluginManager {
public:
    virtual ~IPluginManager() = default;
    // Scans the plug-in folder and loads every library found; called while
    // nothing is loaded (start-up, and a reload after ReleasePlugins).
    virtual void LoadPlugins() = 0;
    // Sends every plug-in its release notice and unloads it (program exit).
    virtual void ReleasePlugins() = 0;
    // Forgets which libraries crashed the program in an earlier run, so the
    // next start loads them again.
    virtual void ForgetPluginFaults() {}
    // Runs the 14-byte command frame `packet14` for the plug-in whose ID is
    // its program number (201 to 255). The manager decides whether the phone
    // gets an acknowledgement.
    virtual void ExecuteCommandForPlug(const uint8_t* packet14) = 0;
    // The window fields of the plug-in record at `index`; nullptr when there
    // is no such record.
    virtual AppWindows* PluginWindows(int index) = 0;

    // The information records the phone's menus list, in load order: how
    // many there are, and the ID and name of record `index` (0 and an empty
    // name outside the list).
    virtual int PluginCount() const = 0;
    virtual uint8_t PluginId(int index) const = 0;
    virtual std::u16string PluginName(int index) const = 0;
    // The icons of record `index`, extracted from its outside application when
    // the plug-in was loaded (empty images when it has none); nullptr outside
    // the list.
    virtual const IconImage* PluginLargeIcon(int index) const = 0;
    virtual const IconImage* PluginSmallIcon(int index) const = 0;
    // Searches the windows of the outside application of the plug-in whose
    // ID is the 14-byte `packet14`'s program number, and starts it when it
    // has none. True when it has at least one window; `index` is the
    // plug-in's list index, or -1 when no plug-in has that ID.
    virtual bool ActivateAppForPlug(const uint8_t* packet14, int& index) = 0;
};

// No plug-ins loaded: plug-in frames are dropped, nothing is sent back.
class CNoPlugins : public IPluginManager {
public:
    void LoadPlugins() override {}
    void ReleasePlugins() override {}
    void ExecuteCommandForPlug(const uint8_t*) override {}
    AppWindows* PluginWindows(int) override { return nullptr; }
    int PluginCount() const override { return 0; }
    uint8_t PluginId(int) const override { return 0; }
    std::u16string PluginName(int) const override { return {}; }
    const IconImage* PluginLargeIcon(int) const override { return nullptr; }
    const IconImage* PluginSmallIcon(int) const override { return nullptr; }
    bool ActivateAppForPlug(const uint8_t*, int& index) override {
        index = -1;
        return false;
    }
};
