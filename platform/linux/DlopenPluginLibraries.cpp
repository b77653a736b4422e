/*
 * Turns a shared object on disk into an object whose calls take and return plain byte arrays. Load
 * opens the file, looks up its two C functions and hands both, with the handle, to a
 * DlopenLibrary, which owns the handle and closes it when destroyed. Info and Access convert
 * between bytes and C structs around each call. The crash file path links the halves: loading,
 * calling and unloading pass it to their call scopes, and Faults reads the records back from it.
 */
#include "platform/linux/DlopenPluginLibraries.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/PluginCallGuard.h"
#include "plugins/sdk/TelvantaPlugin.h"

// The structs cross to the library by value and are copied to and from bytes whole, so a changed
// field or different padding must stop the build here.
static_assert(sizeof(PluginInfo) == kPluginInfoSize);
static_assert(sizeof(PluginRequest) == kPluginRequestSize);
static_assert(sizeof(PluginResult) == kPluginResultSize);

namespace {

class DlopenLibrary : public IPluginLibrary {
public:
    DlopenLibrary(void* handle, PluginInfoFunction info, PluginAccessFunction access,
                  std::filesystem::path path, std::filesystem::path crashFile)
        : m_handle(handle), m_info(info), m_access(access), m_path(std::move(path)),
          m_crashFile(std::move(crashFile)) {}
    ~DlopenLibrary() override {
        // Declared before dlclose so that it is still in force while the library's destructors
        // run.
        const CPluginCallScope call(m_path, "unloading (its destructors)", m_crashFile);
        dlclose(m_handle);
    }
    // A copy would close the same handle a second time.
    DlopenLibrary(const DlopenLibrary&) = delete;
    DlopenLibrary& operator=(const DlopenLibrary&) = delete;

    // The C records are copied as they are into bytes; the logic reads them
    // field by field from there.
    PluginInfoBytes Info() override {
        PluginInfo info;
        {
            // The inner block ends the scope as soon as the library returns, so the copying below
            // is not counted as part of its call.
            const CPluginCallScope call(m_path, TELVANTA_PLUGIN_INFO_EXPORT, m_crashFile);
            info = m_info();
        }
        PluginInfoBytes bytes;
        std::memcpy(bytes.data(), &info, bytes.size());
        return bytes;
    }

    PluginResultBytes Access(const PluginRequestBytes& requestBytes) override {
        PluginRequest request;
        // Copying into a real struct, rather than casting the byte pointer, gives the fields their
        // proper alignment.
        std::memcpy(&request, requestBytes.data(), requestBytes.size());
        PluginResult result;
        {
            // A release notice goes through the same function as other requests; its own label
            // keeps the two apart in what the scope reports.
            const CPluginCallScope call(m_path,
                                        request.kind == TELVANTA_PLUGIN_RELEASE
                                            ? TELVANTA_PLUGIN_ACCESS_EXPORT " (the release notice)"
                                            : TELVANTA_PLUGIN_ACCESS_EXPORT,
                                        m_crashFile);
            result = m_access(request);
        }
        PluginResultBytes bytes;
        std::memcpy(bytes.data(), &result, bytes.size());
        return bytes;
    }

private:
    void* m_handle;
    // Both pointers lead into the library's code and are valid only until m_handle is closed.
    PluginInfoFunction m_info;
    PluginAccessFunction m_access;
    std::filesystem::path m_path;
    std::filesystem::path m_crashFile;
};

}  // namespace

DlopenPluginLibraries::DlopenPluginLibraries(std::filesystem::path crashFile)
    : m_crashFile(std::move(crashFile)) {}

std::vector<PluginFault> DlopenPluginLibraries::Faults() {
    std::vector<PluginFault> faults;
    for (PluginCrash& crash : ReadPluginCrashes(m_crashFile)) {
        faults.push_back(PluginFault{std::move(crash.library), std::move(crash.call), std::move(crash.signal)});
    }
    return faults;
}

void DlopenPluginLibraries::ForgetFaults() { ForgetPluginCrashes(m_crashFile); }

// False means the folder could not be opened, and `entries` is then empty; an empty folder gives
// true.
bool DlopenPluginLibraries::ListFolder(const std::filesystem::path& folder,
                                       std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // lstat: a link to a folder is not a folder here, so a link back up
        // the tree cannot make the walk go round for ever.
        struct stat info {};
        // An entry removed since readdir returned it fails here and is left out, without ending
        // the listing.
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back(FolderEntry{name, S_ISDIR(info.st_mode)});
    }
    closedir(dir);
    // readdir promises no order; sorting makes the result the same on every run.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

std::unique_ptr<IPluginLibrary> DlopenPluginLibraries::Load(const std::filesystem::path& path,
                                                            std::string& error) {
    error.clear();
    void* handle = nullptr;
    {
        // Loading runs the library's constructors.
        const CPluginCallScope call(path, "loading (its constructors)", m_crashFile);
        // RTLD_NOW makes an unresolved function fail here, not in the middle of a later call.
        // RTLD_LOCAL keeps the entry points, named alike in each library, out of the symbol lookup
        // of others. A path without a slash would be searched for in the system's library folders.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        // Read before any further dl call, which could replace the message.
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "cannot be loaded";
        return nullptr;
    }
    // Both entry points now, so that a library lacking one is refused at
    // once instead of failing the first time the phone reaches it.
    auto info = reinterpret_cast<PluginInfoFunction>(dlsym(handle, TELVANTA_PLUGIN_INFO_EXPORT));
    auto access =
        reinterpret_cast<PluginAccessFunction>(dlsym(handle, TELVANTA_PLUGIN_ACCESS_EXPORT));
    if (info == nullptr || access == nullptr) {
        // When both are absent, only the info export is named.
        error = std::string("no ") +
                (info == nullptr ? TELVANTA_PLUGIN_INFO_EXPORT : TELVANTA_PLUGIN_ACCESS_EXPORT) +
                " export";
        const CPluginCallScope call(path, "unloading (its destructors)", m_crashFile);
        dlclose(handle);
        return nullptr;
    }
    // From here the returned object closes the handle; it keeps its own copies of both paths.
    return std::make_unique<DlopenLibrary>(handle, info, access, path, m_crashFile);
}
