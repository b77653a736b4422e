// The plug-in manager on whatever a plug-in library hands back. Two
// libraries sit in the program folder's "plugin/"; their PluginInfo records
// and every PluginResult they return are bytes from the input, and the
// phone's frames arrive through the serial port tick after tick, so the
// manager's routing, its replies and the program's replies that read the
// plug-in records all run on them.
//
// Input: two PluginInfo records (1012 bytes each, zero-padded when the
// input is shorter), then steps of one selector byte, a two-byte
// little-endian length and that many bytes. An even selector makes the
// bytes a serial read (length modulo 1100); an odd one queues them as the
// next result a library returns (length modulo 10933, zero-padded to the
// record size). Bit 1 of the selector says whether the media player's
// class window exists from then on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "core/Log.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "plugins/PluginManager.h"

namespace {

constexpr int kPort = 3;

struct Script {
    PluginInfoBytes info[2]{};
    std::deque<PluginResultBytes> results;
    bool classWindow = true;
};

class FuzzLibrary : public IPluginLibrary {
public:
    FuzzLibrary(Script& script, int which) : m_script(script), m_which(which) {}
    PluginInfoBytes Info() override { return m_script.info[m_which]; }
    PluginResultBytes Access(const PluginRequestBytes&) override {
        if (m_script.results.empty()) return PluginResultBytes{};
        PluginResultBytes result = m_script.results.front();
        m_script.results.pop_front();
        return result;
    }

private:
    Script& m_script;
    int m_which;
};

class FuzzLibraries : public IPluginLibraries {
public:
    explicit FuzzLibraries(Script& script) : m_script(script) {}
    bool ListFolder(const std::filesystem::path& folder, std::vector<FolderEntry>& entries) override {
        entries.clear();
        if (folder.filename() == "plugin") entries = {{"a.so", false}, {"b.so", false}};
        return true;
    }
    std::unique_ptr<IPluginLibrary> Load(const std::filesystem::path& path, std::string&) override {
        return std::make_unique<FuzzLibrary>(m_script, path.filename() == "a.so" ? 0 : 1);
    }

private:
    Script& m_script;
};

class FuzzWindowClasses : public IWindowClasses {
public:
    explicit FuzzWindowClasses(Script& script) : m_script(script) {}
    bool HasTopLevelWindowOfClass(const std::string&) override { return m_script.classWindow; }

private:
    Script& m_script;
};

const std::filesystem::path& ProgramFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path& path = FuzzFolder();
        std::filesystem::create_directories(path / "plugin");
        return path;
    }();
    return folder;
}

std::size_t ReadLength(const uint8_t* data) {
    return static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    g_bLogging = false;
    Script script;
    std::size_t at = 0;
    for (PluginInfoBytes& info : script.info) {
        const std::size_t take = std::min(info.size(), size - at);
        std::memcpy(info.data(), data + at, take);
        at += take;
    }

    FakePlatform fake;
    // The player the plug-ins' records point at runs with two windows.
    fake.desktop.AddProcess(1, "init");
    fake.desktop.AddProcess(40, "player");
    fake.desktop.AddWindow(FakeDesktop::Window{0x510, 40, true, u"Player", u"Player"});
    fake.desktop.AddWindow(FakeDesktop::Window{0x520, 40, true, u"Playlist", u"Player"});
    FuzzLibraries libraries(script);
    FuzzWindowClasses classes(script);
    CPluginManager manager(libraries, classes);
    CTelvantaDlg dlg(TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown, fake.restarter,
                                      fake.settings, fake.input, fake.windowFocus, fake.desktop,
                                      fake.icons, manager, fake.display},
                     ProgramFolder());
    manager.Attach(dlg);
    dlg.m_languageStrings.assign(kLanguageStringCount, u"x");
    dlg.m_generalOptions.fluidMouseMove = false;  // no glide worker thread
    manager.LoadPlugins();
    FakeSerialLine& line = fake.serial.AddPort(kPort);
    dlg.m_bAutoSearch = false;
    dlg.m_nPortNumber = kPort;
    dlg.CreatePortObjects();
    dlg.StartLink(true);

    while (at + 3 <= size) {
        const uint8_t selector = data[at];
        std::size_t length = ReadLength(data + at + 1);
        at += 3;
        script.classWindow = (selector & 2) != 0;
        if (selector & 1) {
            length = std::min(length % (kPluginResultSize + 1), size - at);
            PluginResultBytes result{};
            std::memcpy(result.data(), data + at, length);
            script.results.push_back(result);
        } else {
            length = std::min(length % 1100, size - at);
            line.Queue(std::vector<uint8_t>(data + at, data + at + length));
            fake.clock.AdvanceMs(100);
            dlg.OnTimer();
        }
        at += length;
    }
    for (int i = 0; i < 3; ++i) {
        fake.clock.AdvanceMs(100);
        dlg.OnTimer();
    }
    manager.ReleasePlugins();
    return 0;
}
