// Saves the settings file again and again, for the fault script that kills
// it at random moments, and checks what a kill left behind.
//
// usage: settings_saver save FOLDER    saves two different settings in turn,
//                                      for ever, writing "+" before and "."
//                                      after each save on standard output
//        settings_saver once FOLDER    one save of the first settings
//        settings_saver check FOLDER   reads FOLDER/config.cfg as the program
//                                      does at start-up and prints "a" or "b"
//                                      for the settings it holds, "other" for
//                                      anything else, then "leftover" when an
//                                      interrupted save's temporary file was
//                                      there, and "told" when the reading had
//                                      anything to say; status 1 unless "a" or
//                                      "b"
//
// The program object runs on the fake platform; the settings file code and
// the file replacement are the program's own.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "base/ProgramFiles.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

struct Saver {
    explicit Saver(const fs::path& folder)
        : dlg(TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown, fake.restarter, store,
                               fake.input, fake.windowFocus, fake.desktop, fake.icons, fake.plugins,
                               fake.display},
              folder) {}

    FakePlatform fake;
    AtomicFileReplacer files;
    CSettingsFile store{files, fake.autostart};
    CTelvantaDlg dlg;
};

KeyTextTable Table(const std::u16string& tag) {
    KeyTextTable table;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::u16string number = Utf8ToUtf16(std::to_string(i));
        table[i] = KeyText(u"F" + number, tag + number, u"", u"Description " + tag + number);
    }
    return table;
}

// Two settings that differ all through the file, in its size too.
void Put(CTelvantaDlg& dlg, bool second) {
    const std::u16string tag = second ? u"b" : u"a";
    dlg.m_languageFile = u"default.lng";
    dlg.m_generalOptions = {second, !second, second, !second, second ? 7 : 3, u"default.lng",
                            u"/skins/" + tag + u"/"};
    dlg.m_portOptions = {second ? u"9" : u"4", second ? 3 : 5, 3, 0, 0, second ? 2 : 0, {}};
    dlg.m_bSearching = false;
    dlg.m_candidatePorts.clear();
    dlg.m_knownPorts = {static_cast<uint8_t>(second ? 9 : 4)};
    dlg.m_systemKeyTexts = Table(u"s" + tag);
    dlg.m_systemKeyTexts2 = Table(u"t" + tag);
    dlg.m_apps.clear();
    for (int i = 0; i < (second ? 6 : 2); ++i) {
        auto app = std::make_unique<CAppEntry>();
        const std::u16string number = Utf8ToUtf16(std::to_string(i));
        app->id = 2 + i;
        app->SetPath(u"/usr/bin/" + tag + number);
        app->SetName(u"Program " + tag + number);
        app->keyTexts = Table(u"k" + tag + number);
        app->keyTexts2 = Table(u"l" + tag + number);
        dlg.m_apps.push_back(std::move(app));
    }
}

std::vector<char> Bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The file the settings `second` are saved as.
std::vector<char> SavedFile(bool second, const fs::path& scratch) {
    fs::create_directories(scratch);
    Saver saver(scratch);
    Put(saver.dlg, second);
    saver.dlg.WriteSettings();
    return Bytes(scratch / CSettingsFile::kFileName);
}

// Whether a save's temporary file is there.
bool HasLeftover(const fs::path& folder) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ignored)) {
        if (IsReplaceTemporaryName(entry.path().filename().string(), CSettingsFile::kFileName)) return true;
    }
    return false;
}

int Check(const fs::path& folder) {
    const bool bLeftover = HasLeftover(folder);
    Saver reader(folder);
    reader.dlg.ReadSettings();
    // What was read, saved again elsewhere, is the same file exactly when
    // the same settings came back.
    char pattern[] = "/tmp/settings-saver-XXXXXX";
    const fs::path scratch = mkdtemp(pattern);
    Saver again(scratch);
    again.dlg.m_languageFile = reader.dlg.m_languageFile;
    again.dlg.m_generalOptions = reader.dlg.m_generalOptions;
    again.dlg.m_portOptions = reader.dlg.m_portOptions;
    again.dlg.m_bSearching = reader.dlg.m_bAutoSearch;
    again.dlg.m_candidatePorts.clear();
    again.dlg.m_knownPorts = reader.dlg.m_knownPorts;
    again.dlg.m_systemKeyTexts = reader.dlg.m_systemKeyTexts;
    again.dlg.m_systemKeyTexts2 = reader.dlg.m_systemKeyTexts2;
    again.dlg.m_apps = std::move(reader.dlg.m_apps);
    again.dlg.WriteSettings();
    const std::vector<char> read = Bytes(scratch / CSettingsFile::kFileName);
    const char* verdict = "other";
    if (read == SavedFile(false, scratch / "a")) verdict = "a";
    else if (read == SavedFile(true, scratch / "b")) verdict = "b";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);

    std::printf("%s%s%s\n", verdict, bLeftover ? " leftover" : "",
                reader.fake.ui.boxes.empty() ? "" : " told");
    if (HasLeftover(folder)) std::printf("leftover not removed\n");
    return std::strcmp(verdict, "other") == 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: settings_saver save|once|check FOLDER\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    const fs::path folder = fs::absolute(argv[2]);
    if (mode == "check") return Check(folder);
    Saver saver(folder);
    if (mode == "once") {
        Put(saver.dlg, false);
        saver.dlg.WriteSettings();
        return 0;
    }
    if (mode != "save") return 2;
    for (bool second = true;; second = !second) {
        Put(saver.dlg, second);
        std::fputs("+", stdout);
        std::fflush(stdout);
        saver.dlg.WriteSettings();
        std::fputs(".", stdout);
        std::fflush(stdout);
    }
}
