// The media-player plug-in: on its own, loaded into this process (which
// player it stands for, how it behaves without a session bus), and end to
// end with a real MPRIS player: mpv with its MPRIS script on a private
// session bus, the built headless program with the shipped plug-in, the
// phone's frames over a pseudo-terminal, and playerctl as a second,
// independent client of the player.

#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/MediaPlayerSupport.h"
#include "e2e/RemoteControlSupport.h"
#include "platform/linux/DlopenPluginLibraries.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11WindowClasses.h"
#include "plugins/PluginRecords.h"
#include "support/ScopedEnvironment.h"

namespace {

using namespace e2e;
using namespace std::chrono_literals;
using support::ScopedEnvironment;

const fs::path kShippedPlugin = fs::path(TELVANTA_PROGRAM_DIR) / "plugin" / "mpris-player.so";
const fs::path kMprisScript = "/usr/lib/mpv-mpris/mpris.so";
constexpr char kClass[] = "Winamp v1.x";

std::string Units(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A copy of the shipped plug-in in a folder of its own: each copy is a
// library of its own, with its own settings file beside it.
fs::path PluginCopy(const fs::path& folder, const std::string& settings) {
    fs::create_directories(folder);
    fs::copy_file(kShippedPlugin, folder / "mpris-player.so", fs::copy_options::overwrite_existing);
    if (!settings.empty()) std::ofstream(folder / "mpris-player.cfg") << settings;
    return folder / "mpris-player.so";
}

void MakeExecutable(const fs::path& path) {
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    fs::permissions(path, fs::perms::owner_all);
}

PluginRequestBytes Command(uint8_t command, uint8_t param = 0, uint8_t param2 = 0) {
    PluginRequestFields request;
    request.kind = kPluginRequestCommand;
    request.prog = 202;
    request.command = command;
    request.param = param;
    request.param2 = param2;
    return EncodePluginRequest(request);
}

PluginRequestBytes Release() {
    PluginRequestFields request;
    request.kind = kPluginRequestRelease;
    request.prog = 202;
    return EncodePluginRequest(request);
}

// ---------------------------------------------------------------------------
// The library by itself

TEST(MediaPluginLibraryTest, StandsForThePlayerOfItsSettingsFileOrTheFirstInstalled) {
    TempFolder folder;
    const fs::path bin = folder.Path() / "bin";
    fs::create_directories(bin);
    MakeExecutable(bin / "vlc");
    MakeExecutable(bin / "mpv");
    ScopedEnvironment path("PATH", bin.c_str());
    // No bus and no X server: the library must still load and answer.
    ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    ScopedEnvironment display("DISPLAY", nullptr);

    struct Case {
        const char* name;
        std::string settings;
        fs::path appPath;
    };
    const std::vector<Case> cases{
        {"no settings file: the first installed of the known players", "", bin / "vlc"},
        {"a full path", "# mine\nplayer = /opt/player/bin/player\n", "/opt/player/bin/player"},
        {"a bare name is found on PATH", "player=mpv\nbus=org.mpris.MediaPlayer2.mpv\n",
         bin / "mpv"},
    };
    DlopenPluginLibraries libraries;
    int copy = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        auto library = libraries.Load(
            PluginCopy(folder.Path() / std::to_string(++copy), c.settings), error);
        ASSERT_TRUE(library) << error;
        const PluginInfoFields info = ParsePluginInfo(library->Info());
        EXPECT_EQ(info.id, 202);
        EXPECT_EQ(info.name, u"Winamp [Plugin]");
        EXPECT_EQ(Units(info.appPath), c.appPath.string());

        // Without a session bus nothing is answered, and nothing waits.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ParsePluginResult(library->Access(Command(22))).handled, false);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        // The second library is unloaded without a release notice, as the
        // program does with a library whose ID is taken: that must not hang.
        if (copy != 2) library->Access(Release());
    }
}

// ---------------------------------------------------------------------------
// With a real player

// What a shell command prints, without the line end.
std::string Output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) text += chunk;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The phone's frame for a media answer: "TVK13", command, 202, seven
// answer bytes, the text, "TVK14".
Bytes MediaFrame(uint8_t command, std::vector<std::pair<std::size_t, uint8_t>> bytes,
                 std::optional<std::string> text = std::nullopt) {
    Bytes frame(147, 0xFF);
    PutMarker(frame, 0, 13);
    frame[5] = command;
    frame[6] = 202;
    for (const auto& [offset, value] : bytes) frame[offset] = value;
    if (text) {
        std::copy(text->begin(), text->end(), frame.begin() + 14);
        frame[14 + text->size()] = 0;
    }
    PutMarker(frame, 142, 14);
    return frame;
}

class MediaPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
        if (!fs::exists(kMprisScript) || Output("command -v mpv").empty() ||
            Output("command -v playerctl").empty() || Output("command -v dbus-daemon").empty()) {
            GTEST_SKIP() << "needs mpv, mpv-mpris, playerctl and dbus-daemon";
        }
        ASSERT_FALSE(m_folder.Path().empty());
        m_bus = std::make_unique<PrivateSessionBus>(m_folder.Path());
        ASSERT_TRUE(m_bus->Started()) << "no session bus";

        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), m_slave);
        ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {}));
        m_tone = m_folder.Path() / UniqueName("tvk-tone") += ".wav";
        WriteTone(m_tone, 5);
    }

    void StartPlayer() {
        m_player = std::make_unique<ChildProcess>(
            ChildSetup({"mpv", "--no-config", "--script=" + kMprisScript.string(), "--ao=null",
                        "--vo=x11", "--force-window=yes", "--idle=yes", "--loop-file=inf",
                        m_tone.string()})
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDOUT_FILENO, m_folder.Path() / "mpv.txt"))
                .Redirect(support::OutputTo(STDERR_FILENO, m_folder.Path() / "mpv.txt"))
                // A stopped player ignores any gentler signal.
                .EndSignal(SIGKILL));
        ASSERT_TRUE(m_player->Started());
        ASSERT_TRUE(WaitUntil([&] { return Output("playerctl status") == "Playing"; }))
            << ReadText(m_folder.Path() / "mpv.txt");
    }

    // The plug-in drives mpv, its calls bounded by `timeoutMs`.
    void StartProgram(int timeoutMs) {
        PluginCopy(m_folder.Path() / "plugin",
                   "player=/usr/bin/mpv\ntimeout=" + std::to_string(timeoutMs) + "\n");
        m_program = std::make_unique<ProgramProcess>(m_folder.Path(), m_folder.Path() / "xdg",
                                                     std::vector<std::string>{"/start"});
        ASSERT_TRUE(m_program->Started());
        ASSERT_TRUE(m_program->WaitForDevice(m_slave)) << m_program->Stderr();
        ASSERT_TRUE(m_link->Connect(kReplyWait)) << m_program->Stderr();
    }

    bool ClassWindowExists() { return m_classes.HasTopLevelWindowOfClass(kClass); }

    // The program passes commands on once the player's own window is up,
    // which may come after the player is on the bus; until then a command
    // gets the acknowledgement alone.
    ::testing::AssertionResult WaitUntilAnswered() {
        if (WaitUntil([&] {
                const auto answer = Press(22);
                return answer && answer->size() == 2 && answer->front().At(7) == 1;
            })) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the playing player's state never came back";
    }

    std::optional<std::vector<phone::PcFrame>> Press(uint8_t command, uint8_t param = 0,
                                                     uint8_t param2 = 0) {
        return m_link->Exchange(phone::CommandFrame(202, command, param, param2), kReplyWait);
    }

    void TearDown() override {
        if (m_program) {
            EXPECT_EQ(m_program->Terminate(), std::optional<int>(0)) << m_program->Stderr();
        }
    }

    TempFolder m_folder;
    std::unique_ptr<PrivateSessionBus> m_bus;
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
    fs::path m_tone;
    std::unique_ptr<ChildProcess> m_player;
    std::unique_ptr<ProgramProcess> m_program;
    X11Connection m_x11;
    X11WindowClasses m_classes{m_x11};
};

TEST_F(MediaPlayerTest, PhoneCommandsDriveThePlayerAndItsAnswersComeBack) {
    // Patient, so that a loaded machine does not make a call run out.
    StartProgram(5000);
    EXPECT_FALSE(ClassWindowExists());
    StartPlayer();
    ASSERT_TRUE(WaitUntil([&] { return ClassWindowExists(); })) << "no " << kClass << " window";
    ASSERT_TRUE(WaitUntilAnswered());

    const std::string title = m_tone.filename().string();
    EXPECT_FRAMES(Press(17), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Output("playerctl status") == "Paused"; }));
    EXPECT_FRAMES(Press(22), {MediaFrame(22, {{7, 2}}), Acknowledge()});
    EXPECT_FRAMES(Press(15), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Output("playerctl status") == "Playing"; }));
    EXPECT_FRAMES(Press(22), {MediaFrame(22, {{7, 1}}), Acknowledge()});

    EXPECT_FRAMES(Press(23, 40), {MediaFrame(23, {{7, 40}}), Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Output("playerctl volume").starts_with("0.4"); }))
        << Output("playerctl volume");
    EXPECT_FRAMES(Press(14), {MediaFrame(14, {{7, 45}}), Acknowledge()});
    EXPECT_FRAMES(Press(16), {MediaFrame(16, {{7, 40}}), Acknowledge()});

    EXPECT_FRAMES(Press(24), {MediaFrame(24, {}, title), Acknowledge()});
    EXPECT_EQ(Output("playerctl metadata xesam:title"), title);
    EXPECT_FRAMES(Press(26), {MediaFrame(26, {{7, 0}, {8, 0}, {9, 5}}), Acknowledge()});
    EXPECT_FRAMES(Press(27), {SystemReply(38), MediaFrame(27, {{8, 1}}, title), SystemReply(39),
                              Acknowledge()});

    // The compound status: the title, the length, the position, the state.
    const auto status = Press(29);
    ASSERT_TRUE(status && status->size() == 2) << (status ? Describe(*status) : "no answer");
    const phone::PcFrame& frame = status->front();
    EXPECT_EQ(frame.kind, phone::PcFrameKind::PluginReply);
    EXPECT_EQ(frame.TextField(14, 128), title);
    EXPECT_EQ((std::array<uint8_t, 4>{frame.At(7), frame.At(8), frame.At(9), frame.At(13)}),
              (std::array<uint8_t, 4>{0, 0, 5, 1}));
    EXPECT_EQ(frame.At(10), 0);
    EXPECT_EQ(frame.At(11), 0);
    EXPECT_LE(frame.At(12), 5);

    // Stopped, the player stays (idle) and says so.
    EXPECT_FRAMES(Press(18), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Output("playerctl status") == "Stopped"; }))
        << Output("playerctl status");
}

TEST_F(MediaPlayerTest, AFrozenPlayerCostsOneTimeOutAndTheWindowGoesWithThePlayer) {
    StartPlayer();
    StartProgram(1000);
    ASSERT_TRUE(WaitUntil([&] { return ClassWindowExists(); })) << "no " << kClass << " window";
    ASSERT_TRUE(WaitUntilAnswered());

    ASSERT_EQ(kill(m_player->Pid(), SIGSTOP), 0);
    // The status screen's four questions cost one time-out of a second, not
    // four, and far from the bus's 25 seconds; the next command, asked while
    // the player is left alone, gets the acknowledgement alone at once.
    for (const uint8_t command : {uint8_t{29}, uint8_t{22}}) {
        SCOPED_TRACE(command);
        const auto start = std::chrono::steady_clock::now();
        const auto answer = Press(command);
        const auto took = std::chrono::steady_clock::now() - start;
        if (command == 22) {
            EXPECT_FRAMES(answer, {Acknowledge()});
        } else {
            ASSERT_TRUE(answer.has_value());
        }
        EXPECT_LT(took, 3s);
    }
    ASSERT_EQ(kill(m_player->Pid(), SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] {
        const auto answer = Press(22);
        return answer && answer->size() == 2;
    })) << "the player answers again once it runs";

    ASSERT_EQ(kill(m_player->Pid(), SIGTERM), 0);
    EXPECT_TRUE(WaitUntil([&] { return m_player->HasEnded(); }));
    EXPECT_TRUE(WaitUntil([&] { return !ClassWindowExists(); })) << "the window stayed";
}


// ---------------------------------------------------------------------------
// A player with a track list

// The tracks of a list answer: their numbers and texts.
std::vector<std::pair<int32_t, std::string>> Items(const PluginResultFields& result) {
    std::vector<std::pair<int32_t, std::string>> items;
    for (const PluginListItemFields& item : result.items) items.push_back({item.number, Units(item.text)});
    return items;
}

std::vector<std::pair<int32_t, std::string>> Tracks(int32_t first, int32_t last) {
    std::vector<std::pair<int32_t, std::string>> items;
    for (int32_t n = first; n <= last; ++n) {
        items.push_back({n, "Artist " + std::to_string(n) + " - Track " + std::to_string(n)});
    }
    return items;
}

TEST(MediaPluginTrackListTest, ListsTheTracksAroundTheCurrentOneAndPlaysTheOneChosen) {
    if (Output("command -v dbus-daemon").empty()) GTEST_SKIP() << "needs dbus-daemon";
    TempFolder folder;
    PrivateSessionBus bus(folder.Path());
    ASSERT_TRUE(bus.Started());
    ScopedEnvironment display("DISPLAY", nullptr);
    // 300 tracks, the 290th playing: numbers above 255 go to the phone.
    ChildProcess player(ChildSetup({"fake_mpris_tracklist", bus.Address(), "300", "290"})
                            .Program(fs::path(TELVANTA_HELPER_DIR) / "fake_mpris_tracklist")
                            .Redirect(support::OutputToPipe(STDOUT_FILENO)));
    ASSERT_EQ(player.ReadLine(kProcessWait), std::optional<std::string>("ready"));

    DlopenPluginLibraries libraries;
    std::string error;
    auto library = libraries.Load(
        PluginCopy(folder.Path() / "plugin",
                   "player=/usr/bin/true\nbus=org.mpris.MediaPlayer2.fakelist\n"),
        error);
    ASSERT_TRUE(library) << error;
    library->Info();

    struct Step {
        const char* name;
        uint8_t param, param2;  // the track to play: param + 255 x param2
        uint8_t played;
        int32_t first, last;    // the list after it
    };
    const std::vector<Step> steps{
        {"the list ends with the last track", 35, 1, 1, 260, 300},  // 290 again
        {"near the start the list starts at 1", 5, 0, 1, 1, 41},
        {"in the middle 20 before the current one", 100, 0, 1, 80, 120},
        {"no such track", 46, 1, 0, 80, 120},  // 301
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const PluginResultFields played =
            ParsePluginResult(library->Access(Command(28, step.param, step.param2)));
        EXPECT_TRUE(played.handled);
        EXPECT_EQ(played.values[0], step.played);
        const PluginResultFields list = ParsePluginResult(library->Access(Command(27)));
        EXPECT_TRUE(list.handled);
        EXPECT_EQ(Items(list), Tracks(step.first, step.last));
    }
    const PluginResultFields title = ParsePluginResult(library->Access(Command(24)));
    EXPECT_EQ(Units(title.text), "Artist 100 - Track 100");
    library->Access(Release());
}

}  // namespace
