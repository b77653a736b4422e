// The settings reader on arbitrary bytes in place of config.cfg, then a save
// and a second read. Whatever the first read made of the file, saving it and
// reading it back must give the same file again: a save never writes what
// the reader takes differently.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "FuzzFolder.h"
#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/IFileReplacer.h"
#include "settings/SettingsFile.h"

namespace {

// The target writes a file per run, in memory where the machine has it.
const std::filesystem::path& ProgramFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path& path = FuzzFolder();
        std::filesystem::create_directories(path / "Language");
        return path;
    }();
    return folder;
}

// The saves write the file straight away: the atomic replacement and its
// fsync are not what is fuzzed here, and would cost most of the run.
class DirectFileWriter : public IFileReplacer {
public:
    bool ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) override {
        std::ofstream file(target, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return static_cast<bool>(file);
    }
};

// In one read of the file's size: a byte-by-byte stream read would be most
// of what the target spends.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    g_bLogging = false;
    const std::filesystem::path config = ProgramFolder() / CSettingsFile::kFileName;
    {
        std::ofstream file(config, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    FakePlatform fake;
    DirectFileWriter files;
    CSettingsFile settings(files, fake.autostart);
    CTelvantaDlg dlg(fake.Get(), ProgramFolder());
    settings.ReadSettings(dlg);
    // The language named in the file is not there; keep the save from
    // reloading it, which is not what this target is about.
    dlg.m_languageStrings.assign(kLanguageStringCount, u"x");
    settings.WriteSettings(dlg);
    const std::vector<uint8_t> first = ReadBytes(config);

    CTelvantaDlg again(fake.Get(), ProgramFolder());
    settings.ReadSettings(again);
    again.m_languageStrings.assign(kLanguageStringCount, u"x");
    settings.WriteSettings(again);
    if (ReadBytes(config) != first) std::abort();
    // A damaged file is kept as a numbered copy, a new one for every new
    // input: left there, they would fill the folder (and the memory behind
    // it), and each read would go through all of them to find its own.
    std::error_code error;
    std::vector<std::filesystem::path> made;
    for (const auto& entry : std::filesystem::directory_iterator(ProgramFolder(), error)) {
        if (entry.path().filename() != "Language") made.push_back(entry.path());
    }
    for (const auto& path : made) std::filesystem::remove_all(path, error);
    return 0;
}
