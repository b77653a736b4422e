// The language reader and the key-name translation on arbitrary bytes in
// place of a language file: decoding (UTF-8 or Windows-1250), splitting into
// strings, then translating the default key tables into that "language".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "FuzzFolder.h"
#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "settings/LanguageFile.h"

#ifndef TELVANTA_SOURCE_DIR
#error "TELVANTA_SOURCE_DIR must name the source tree"
#endif

namespace {

const std::filesystem::path& ProgramFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path& path = FuzzFolder();
        std::filesystem::create_directories(path / "Language");
        std::filesystem::copy_file(std::filesystem::path(TELVANTA_SOURCE_DIR) / "resources/Language/default.lng",
                                   path / "Language/default.lng",
                                   std::filesystem::copy_options::overwrite_existing);
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    g_bLogging = false;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string text = DecodeLanguageBytes(bytes);
    (void)SplitLanguageStrings(text);

    {
        std::ofstream file(ProgramFolder() / "Language/fuzz.lng", std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    FakePlatform fake;
    CTelvantaDlg dlg(fake.Get(), ProgramFolder());
    // The shipped texts the translation starts from are the same every run.
    static const std::vector<std::u16string> shipped = [] {
        std::vector<std::u16string> strings;
        if (!ReadLanguageFile(ProgramFolder() / "Language/default.lng", strings)) std::abort();
        return strings;
    }();
    dlg.m_languageStrings = shipped;
    dlg.TranslateKeyNames(u"fuzz.lng");
    return 0;
}
