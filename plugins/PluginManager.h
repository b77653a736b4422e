#pragma once
// The plug-in manager: loads the libraries under the program folder's
// "plugin/", keeps one record per plug-in, routes the phone's commands to a
// plug-in's entry point and turns the media-player plug-in's answers into
// frames for the phone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/AppWindows.h"
#include "platform/IIconSource.h"
#include "platform/IPluginLibraries.h"
#include "platform/IWindowClasses.h"
#include "plugins/IPluginManager.h"
#include "plugins/PluginRecords.h"
#include "plugins/PluginReplies.h"

class CTelvantaDlg;

// The manager's copy of a plug-in's information: what the library told,
// the windows of its outside application and the icons taken at load.
struct PluginRecord {
    PluginInfoFields info;
    AppWindows windows;
    IconImage largeIcon;
    IconImage smallIcon;
};

// The media-player plug-in the phone's media remote is built for: only its
// answers are turned into frames.
inline constexpr uint8_t kMediaPluginId = 202;
inline constexpr char16_t kMediaPluginName[] = u"Winamp [Plugin]";
// Remote controls find a media player by a top-level window of this class.
inline constexpr char kMediaWindowClass[] = "Winamp v1.x";

class CPluginManager : public IPluginManager {
public:
    CPluginManager(IPluginLibraries& libraries, IWindowClasses& windowClasses);
    ~CPluginManager() override;
    CPluginManager(const CPluginManager&) = delete;
    CPluginManager& operator=(const CPluginManager&) = delete;

    // The program object is built after the manager (it takes the manager
    // as part of its platform); it is handed over once, before start-up.
    void Attach(CTelvantaDlg& dlg) { m_pDlg = &dlg; }

    // The first load leaves out the libraries that crashed the program
    // during an earlier run, and says so; every later load takes them all.
    void LoadPlugins() override;
    void ReleasePlugins() override;
    void ForgetPluginFaults() override;
    // Release notice, unload and removal of entry `index`; nothing when
    // there is no such entry.
    void ReleasePlugin(int index);

    // Routes `request` to the plug-in whose ID is request.prog, else whose
    // name is `name`, else to each in turn until one answers. A found
    // target's current window goes into request.window first. A result of
    // all zeros when there is nobody to ask.
    PluginResultBytes AccessPlugin(PluginRequestFields& request, const std::u16string& name);

    bool ActivateAppForPlug(const uint8_t* packet14, int& index) override;
    void ResetPlugHandles(int index);
    void ExecuteCommandForPlug(const uint8_t* packet14) override;

    AppWindows* PluginWindows(int index) override;
    int PluginCount() const override { return static_cast<int>(m_records.size()); }
    uint8_t PluginId(int index) const override;
    std::u16string PluginName(int index) const override;
    const IconImage* PluginLargeIcon(int index) const override;
    const IconImage* PluginSmallIcon(int index) const override;
    // Record `index`, nullptr outside the list.
    const PluginRecord* Record(int index) const;
    // The files the last scan found, in the order they were tried.
    const std::vector<std::filesystem::path>& Candidates() const { return m_candidates; }

private:
    struct PluginEntry {
        std::unique_ptr<IPluginLibrary> library;
        uint8_t id = 0;
        std::u16string name = u"NULL";
    };

    void ScanFolder(const std::filesystem::path& root, const std::filesystem::path& folder);
    void LoadCandidate(const std::filesystem::path& path);
    void ShowLoadFailure(const std::filesystem::path& path);
    void ShowDuplicateId();
    void ShowSkippedAfterCrash(const std::vector<const PluginFault*>& skipped);
    void SendReleaseNotice(std::size_t index);
    PluginResultFields Ask(uint8_t prog, uint8_t command, uint8_t param, uint8_t param2);

    void SendCompoundStatus(const uint8_t* packet14);
    // The 147-byte frame: markers written, sent in a 0xFF block, then the
    // acknowledgement.
    void SendPlugReply(PlugFrame& frame);
    void SendPlugList(const PluginResultFields& result);

    IPluginLibraries& m_libraries;
    IWindowClasses& m_windowClasses;
    CTelvantaDlg* m_pDlg = nullptr;
    std::vector<PluginEntry> m_entries;
    std::vector<PluginRecord> m_records;
    std::vector<std::filesystem::path> m_candidates;
    bool m_bLoadedBefore = false;
};
