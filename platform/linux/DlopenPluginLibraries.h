#pragma once
// Plug-in libraries as shared objects: dlopen, dlsym of the two C entry
// points, and the folder walk with opendir. Every call into a library runs
// under a CPluginCallScope, so a library that crashes the program is noted
// in the crash file and one that hangs is said.

#include "platform/IPluginLibraries.h"

class DlopenPluginLibraries : public IPluginLibraries {
public:
    // `crashFile`: where crashes are noted and read back; none when empty.
    explicit DlopenPluginLibraries(std::filesystem::path crashFile = {});

    bool ListFolder(const std::filesystem::path& folder,
                    std::vector<FolderEntry>& entries) override;
    std::unique_ptr<IPluginLibrary> Load(const std::filesystem::path& path,
                                         std::string& error) override;
    std::vector<PluginFault> Faults() override;
    void ForgetFaults() override;

private:
    std::filesystem::path m_crashFile;
};

// The crash file in a program folder.
inline constexpr char kPluginCrashFile[] = "plugin-crashes.txt";
