#pragma once
// Plug-in libraries as shared objects: dlopen, dlsym of the two C entry
// points, and the folder walk with opendir.

#include "platform/IPluginLibraries.h"

class DlopenPluginLibraries : public IPluginLibraries {
public:
    bool ListFolder(const std::filesystem::path& folder,
                    std::vector<FolderEntry>& entries) override;
    std::unique_ptr<IPluginLibrary> Load(const std::filesystem::path& path,
                                         std::string& error) override;
};
