#pragma once
// What the end-to-end tests share: temporary folders, program folders
// pointed at a pseudo-terminal, a settings file written by the program's own
// settings code, the built program as a child process, and the frames the PC
// sends, built from the wire format's tables.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/SettingsFile.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "tools/phone/PhoneLink.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using support::ChildProcess;
using support::ChildSetup;
using support::CurrentFolderGuard;
using support::ReadText;
using support::WaitUntil;

// The COM number every test maps to its pseudo-terminal.
inline constexpr int kPhonePort = 7;
// Bounds for what real processes do; generous, so a loaded machine passes.
inline constexpr auto kProcessWait = support::kProcessWait;
inline constexpr auto kReplyWait = 10s;

inline bool HasDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}
inline constexpr const char* kNoDisplay =
    "needs an X server: DISPLAY is not set (scripts/test.sh starts Xvfb)";

// Named after the suite, so a folder left behind says where it came from.
class TempFolder : public support::TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "telvanta-e2e") : support::TempFolder(prefix) {}
};

// The x_window_client helper under a name of its own: the window search
// finds applications by executable name, so only this copy's processes count.
inline fs::path CopyHelperAs(const fs::path& folder, const std::string& name) {
    const fs::path copy = folder / name;
    fs::copy_file(fs::path(TELVANTA_HELPER_DIR) / "x_window_client", copy,
                  fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
    return copy;
}

// Runs a tool (cpack, lintian, systemd-analyze, ...) to its end: its exit
// status, and its standard output and error in `output`.
inline std::optional<int> RunTool(const std::vector<std::string>& args, const fs::path& folder,
                                  std::string& output, std::chrono::seconds limit,
                                  const std::map<std::string, std::string>& environment = {}) {
    const fs::path file = folder / "tool-output.txt";
    ChildProcess tool(ChildSetup(args)
                          .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                          .Redirect(support::OutputTo(STDOUT_FILENO, file))
                          .Redirect(support::OutputTo(STDERR_FILENO, file))
                          .Environment(environment)
                          .EndSignal(SIGKILL));
    const std::optional<int> status = tool.WaitForExit(limit);
    output = ReadText(file);
    return status;
}

// A distinctive executable name for this test process.
inline std::string UniqueName(const std::string& stem) {
    return stem + "-" + std::to_string(getpid());
}

// A program folder with the built language files and the phone's COM port
// mapped to `device`.
inline void PrepareProgramFolder(const fs::path& folder, const std::string& device) {
    fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Language", folder / "Language",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    std::ofstream(folder / "comports.cfg")
        << "# the phone's end of the test's pseudo-terminal\nCOM" << kPhonePort << "=" << device
        << "\n";
}

// One controlled application as the settings file stores it.
struct AppSpec {
    int32_t id = 0;
    std::u16string name;
    fs::path path;
    KeyTextTable keyTexts{};
    KeyTextTable keyTexts2{};
};

inline std::unique_ptr<CAppEntry> MakeAppEntry(const AppSpec& spec,
                                               const std::vector<std::u16string>& languageStrings) {
    auto entry = std::make_unique<CAppEntry>();
    entry->id = spec.id;
    entry->SetName(spec.name);
    entry->SetPath(spec.path.u16string());
    entry->keyTexts = spec.keyTexts;
    entry->keyTexts2 = spec.keyTexts2;
    CompileKeyTable(entry->keyTexts, entry->keys, languageStrings);
    CompileKeyTable(entry->keyTexts2, entry->keys2, languageStrings);
    return entry;
}

// What the written settings file holds besides its applications.
struct WrittenSettings {
    KeyTextTable systemKeyTexts{};
    KeyTextTable systemKeyTexts2{};
};

// Writes "config.cfg" into `folder` with the program's own settings code: a
// program object on the fake platform starts as a new installation, gets
// the fixed phone port (no port search) and the applications, and saves.
// `adjust` may change it further before the save.
inline std::optional<WrittenSettings> WriteProgramSettings(
    const fs::path& folder, const std::vector<AppSpec>& apps,
    const std::function<void(CTelvantaDlg&)>& adjust = {}) {
    CurrentFolderGuard keepFolder;
    FakePlatform fake;
    AtomicFileReplacer files;
    CSettingsFile settings(files, fake.autostart);
    CTelvantaDlg dlg(TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown,
                                      fake.restarter, settings, fake.input, fake.windowFocus,
                                      fake.desktop, fake.icons, fake.plugins, fake.display},
                     folder);
    if (!dlg.Initialise(CommandLine("telvanta", 8))) return std::nullopt;
    dlg.m_bSearching = false;
    dlg.m_candidatePorts.clear();
    dlg.m_knownPorts = {static_cast<uint8_t>(kPhonePort)};
    dlg.m_nPortNumber = kPhonePort;
    dlg.m_portOptions.portNumberText = PortNumberText(kPhonePort);
    for (const AppSpec& app : apps) dlg.m_apps.push_back(MakeAppEntry(app, dlg.m_languageStrings));
    if (adjust) adjust(dlg);
    dlg.WriteSettings();
    WrittenSettings written{dlg.m_systemKeyTexts, dlg.m_systemKeyTexts2};
    dlg.ExitApplication(false);
    if (!fs::exists(folder / CSettingsFile::kFileName)) return std::nullopt;
    return written;
}

// The built program, headless and with --dry-run (a test must never power
// the machine off), on a program folder of the test's. Its XDG folders are
// the test's too, so a settings save never touches the user's autostart
// entry.
class ProgramProcess {
public:
    ProgramProcess(const fs::path& folder, const fs::path& xdgRoot,
                   const std::vector<std::string>& switches)
        : m_stderrPath(folder / ("stderr-" + std::to_string(++s_runs) + ".txt")),
          m_process(ChildSetup(Arguments(folder, switches))
                        .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                        .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                        .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                        .Redirect(support::OutputTo(STDERR_FILENO, m_stderrPath))
                        .Environment(PrivateXdgFolders(xdgRoot))
                        .EndSignal(SIGKILL)) {}

    bool Started() const { return m_process.Started(); }
    pid_t Pid() const { return m_process.Pid(); }
    std::string Stderr() const { return ReadText(m_stderrPath); }

    bool HoldsOpen(const std::string& device) const { return m_process.HoldsOpen(device); }
    // True once the program holds `device` open.
    bool WaitForDevice(const std::string& device) const {
        return WaitUntil([&] { return HoldsOpen(device); });
    }

    // The exit status once the program has ended by itself within `limit`.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit = kProcessWait) {
        return m_process.WaitForExit(limit);
    }

    // Ends the program as a user's `kill` does; its exit status.
    std::optional<int> Terminate() { return m_process.Terminate(); }

private:
    static std::vector<std::string> Arguments(const fs::path& folder,
                                              const std::vector<std::string>& switches) {
        std::vector<std::string> args{"telvanta", "--headless", "--dry-run", "--folder",
                                      folder.string()};
        args.insert(args.end(), switches.begin(), switches.end());
        return args;
    }
    static std::map<std::string, std::string> PrivateXdgFolders(const fs::path& root) {
        // The runtime folder too: the instance socket and locks live there,
        // and runs of other tests must not find each other.
        std::map<std::string, std::string> folders{{"XDG_CONFIG_HOME", (root / "config").string()},
                                                   {"XDG_DATA_HOME", (root / "data").string()},
                                                   {"XDG_RUNTIME_DIR", (root / "runtime").string()}};
        for (const auto& [name, folder] : folders) fs::create_directories(folder);
        fs::permissions(root / "runtime", fs::perms::owner_all);
        return folders;
    }

    static inline int s_runs = 0;
    fs::path m_stderrPath;
    ChildProcess m_process;
};

// ---------------------------------------------------------------------------
// The PC's frames, as the wire format's tables lay them out

using Bytes = std::vector<uint8_t>;

inline void PutMarker(Bytes& frame, std::size_t offset, int number) {
    const std::string marker = "TVK" + std::string(number < 10 ? "0" : "") + std::to_string(number);
    std::copy(marker.begin(), marker.end(), frame.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A text field: the UTF-8 bytes cut to the field, then zeros. The protocol
// fixes only the zero right after a shorter text; the program fills the
// rest of the field with zeros too.
inline void PutText(Bytes& frame, std::size_t offset, std::size_t width, const std::string& utf8) {
    for (std::size_t i = 0; i < width; ++i) {
        frame[offset + i] = i < utf8.size() ? static_cast<uint8_t>(utf8[i]) : 0;
    }
}

// Each UTF-16 unit by itself in one to three bytes, as the phone expects.
inline std::string PhoneUtf8(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
            out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return out;
}

inline Bytes SystemReply(uint8_t code, uint8_t p1 = 0xFF, uint8_t p2 = 0xFF) {
    Bytes frame(13);
    PutMarker(frame, 0, 1);
    frame[5] = code;
    frame[6] = p1;
    frame[7] = p2;
    PutMarker(frame, 8, 2);
    return frame;
}

inline Bytes Acknowledge() { return SystemReply(37); }

inline Bytes ListEntry(uint8_t prog, const std::string& utf8Name) {
    Bytes frame(43);
    PutMarker(frame, 0, 5);
    frame[5] = prog;
    PutText(frame, 6, 32, utf8Name);
    PutMarker(frame, 38, 6);
    return frame;
}

inline Bytes KeyDescription(uint8_t prog, uint8_t key, const std::string& utf8Description) {
    Bytes frame(45);
    PutMarker(frame, 0, 7);
    frame[5] = prog;
    frame[6] = key;
    PutText(frame, 7, 32, utf8Description);
    frame[39] = 0xFF;
    PutMarker(frame, 40, 8);
    return frame;
}

inline Bytes WindowTitle(uint8_t id, const std::string& utf8Title) {
    Bytes frame(137);
    PutMarker(frame, 0, 9);
    frame[5] = id;
    PutText(frame, 6, 126, utf8Title);
    PutMarker(frame, 132, 10);
    return frame;
}

// The icon data frames of one picture: 1011 picture bytes a frame, the last
// one carrying the rest and 0xFF after it.
inline std::vector<Bytes> IconDataFrames(uint8_t prog, const Bytes& picture) {
    constexpr std::size_t kPerFrame = 1011;
    std::vector<Bytes> frames;
    for (std::size_t sent = 0; sent < picture.size(); sent += kPerFrame) {
        const std::size_t count = std::min(kPerFrame, picture.size() - sent);
        Bytes frame(1024, 0xFF);
        PutMarker(frame, 0, 11);
        frame[5] = prog;
        frame[6] = static_cast<uint8_t>(count & 0xFF);
        frame[7] = static_cast<uint8_t>(count >> 8);
        std::copy_n(picture.begin() + static_cast<std::ptrdiff_t>(sent), count, frame.begin() + 8);
        PutMarker(frame, 1019, 12);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// An icon's picture as the phone gets it: blue, green, red of every pixel.
inline Bytes PictureOf(const IconImage& icon) {
    Bytes picture;
    for (std::size_t i = 0; i + 3 < icon.bgra.size(); i += 4) {
        picture.insert(picture.end(), icon.bgra.begin() + static_cast<std::ptrdiff_t>(i),
                       icon.bgra.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    return picture;
}

// One line a frame, for failure messages.
inline std::string Describe(const std::vector<phone::PcFrame>& frames) {
    std::string text;
    for (const phone::PcFrame& frame : frames) text += "\n  " + phone::DescribeFrame(frame);
    return text;
}

// The frames of one answer (its acknowledgement last), compared byte for
// byte with the expected ones; every block must also be filled as the PC
// fills them.
inline void ExpectFrames(const std::optional<std::vector<phone::PcFrame>>& got,
                         const std::vector<Bytes>& expected) {
    ASSERT_TRUE(got.has_value()) << "no acknowledgement within the wait";
    ASSERT_EQ(got->size(), expected.size()) << "received:" << Describe(*got);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const phone::PcFrame& frame = (*got)[i];
        EXPECT_TRUE(frame.bWellFormed) << "frame " << i << ": " << phone::DescribeFrame(frame);
        EXPECT_EQ(frame.bytes, expected[i]) << "frame " << i << ": " << phone::DescribeFrame(frame);
    }
}

}  // namespace e2e

// ExpectFrames with the caller's line in a failure message. The expected
// frames are the last argument, a braced list that may hold commas.
#define EXPECT_FRAMES(got, ...)                          \
    do {                                                 \
        SCOPED_TRACE("the answer compared here");        \
        ::e2e::ExpectFrames((got), __VA_ARGS__);         \
    } while (0)
