#pragma once
// Plug-in libraries: the folder walk that finds them, loading one with both
// of its entry points, and calling them. The records cross this interface as
// bytes, so the program's logic never depends on how a compiler lays out the
// library's structures.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/sdk/PluginRecordBytes.h"

struct FolderEntry {
    std::string name;          // file name, no folder
    bool isFolder = false;     // a real folder; a link to one is not followed
};

// One loaded library; destroying it unloads the library.
class IPluginLibrary {
public:
    virtual ~IPluginLibrary() = default;
    virtual PluginInfoBytes Info() = 0;
    virtual PluginResultBytes Access(const PluginRequestBytes& request) = 0;
};

// A library that took the program down during an earlier run.
struct PluginFault {
    std::filesystem::path library;
    std::string call;    // what it was doing: "Plugin_Info", ...
    std::string signal;  // "SIGSEGV", ...
};

class IPluginLibraries {
public:
    virtual ~IPluginLibraries() = default;
    // The libraries noted as having crashed the program, oldest first.
    virtual std::vector<PluginFault> Faults() { return {}; }
    // Forgets them all, so every library is loaded again.
    virtual void ForgetFaults() {}
    // The entries of `folder` ("." and ".." left out), sorted by name so that
    // every scan finds the libraries in the same order. False when the
    // folder cannot be read.
    virtual bool ListFolder(const std::filesystem::path& folder,
                            std::vector<FolderEntry>& entries) = 0;
    // Loads the library and resolves both entry points. nullptr when it
    // cannot be loaded or lacks one; `error` then says why.
    virtual std::unique_ptr<IPluginLibrary> Load(const std::filesystem::path& path,
                                                 std::string& error) = 0;
};
