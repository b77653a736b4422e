// The phone emulator's interactive mode as a person uses it: the test is the
// terminal (a pseudo-terminal pair whose slave is the tool's standard input
// and output), presses keys by writing to it and reads the screen the tool
// draws. Against the built headless program on a second pseudo-terminal
// pair, and on a device of the test's that stays silent or goes away.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/MediaPlayerSupport.h"
#include "e2e/RemoteControlSupport.h"
#include "platform/XWindowClientProcess.h"
#include "support/ScopedEnvironment.h"

namespace {

using namespace e2e;

fs::path PhoneTool() { return fs::path(TELVANTA_HELPER_DIR).parent_path() / "tools" / "telvanta-phone"; }

// A terminal of 160 x 40 characters: wide enough for the status line with a
// device path deep in a test's temporary folder. The test keeps the slave
// open, so it can look at the settings the tool leaves on it after the tool
// has ended.
class TestTerminal {
public:
    TestTerminal() {
        winsize size{};
        size.ws_row = 40;
        size.ws_col = 160;
        char name[256] = {};
        if (openpty(&m_master, &m_slave, name, nullptr, &size) != 0) return;
        fcntl(m_master, F_SETFD, FD_CLOEXEC);
        fcntl(m_slave, F_SETFD, FD_CLOEXEC);
        m_name = name;
        tcgetattr(m_slave, &m_original);
    }
    ~TestTerminal() {
        if (m_master >= 0) close(m_master);
        if (m_slave >= 0) close(m_slave);
    }
    TestTerminal(const TestTerminal&) = delete;
    TestTerminal& operator=(const TestTerminal&) = delete;

    const std::string& Name() const { return m_name; }

    // Keys as the terminal sends them: "\r" for Enter, "\t" for Tab,
    // "\x1b" for Escape, "\x03" for Ctrl-C.
    void Press(std::string_view keys) const {
        ASSERT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Everything the tool has written so far.
    const std::string& Output() {
        Drain();
        return m_output;
    }

    // The screen as last drawn: the tool draws the whole screen from the top
    // left corner each time, so it is the text after the last cursor-home,
    // without its colours, one line a row.
    std::string Screen() {
        Drain();
        const std::size_t home = m_output.rfind("\x1b[H");
        const std::string drawn = m_output.substr(home == std::string::npos ? 0 : home);
        std::string text;
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            if (drawn[i] == '\x1b' && i + 1 < drawn.size() && drawn[i + 1] == '[') {
                i += 2;
                while (i < drawn.size() && (drawn[i] < 0x40 || drawn[i] > 0x7e)) ++i;
            } else if (drawn[i] != '\r') {
                text.push_back(drawn[i]);
            }
        }
        return text;
    }

    // True once the screen shows `text` somewhere, within the bound.
    bool Shows(const std::string& text) {
        return WaitUntil([&] { return Screen().find(text) != std::string::npos; });
    }

    bool IsRaw() const { return (Settings().c_lflag & ICANON) == 0; }
    // The terminal's settings are those it had before the tool started.
    bool IsRestored() const {
        const termios now = Settings();
        return now.c_iflag == m_original.c_iflag && now.c_oflag == m_original.c_oflag &&
               now.c_lflag == m_original.c_lflag && now.c_cflag == m_original.c_cflag;
    }

private:
    termios Settings() const {
        termios settings{};
        tcgetattr(m_slave, &settings);
        return settings;
    }
    void Drain() {
        char bytes[8192];
        for (pollfd watched{m_master, POLLIN, 0}; poll(&watched, 1, 0) > 0;) {
            const ssize_t n = read(m_master, bytes, sizeof bytes);
            if (n <= 0) break;
            m_output.append(bytes, static_cast<std::size_t>(n));
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_name;
    termios m_original{};
    std::string m_output;
};

// The tool started in `terminal` with a terminal type that has colours.
ChildSetup PhoneInTerminal(const TestTerminal& terminal, std::vector<std::string> args) {
    args.insert(args.begin(), "telvanta-phone");
    return ChildSetup(std::move(args))
        .Program(PhoneTool())
        .Redirect(support::InputFrom(STDIN_FILENO, terminal.Name()))
        .Redirect(support::OutputTo(STDOUT_FILENO, terminal.Name()))
        .Redirect(support::OutputTo(STDERR_FILENO, terminal.Name()))
        .Environment({{"TERM", "xterm-256color"}})
        .EndSignal(SIGKILL);
}

// The whole phone against the headless program: the program list with the
// system entry and its icon, a system key reaching the window in front,
// both key tables, text typed, the countdown set and cancelled, a power
// request asked about first, the PC's goodbye shown when it ends, and the
// terminal put back after Ctrl-C.
TEST(TerminalPhoneTest, DrivesTheHeadlessProgramFromTheKeyboard) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    TestTerminal terminal;
    ASSERT_FALSE(terminal.Name().empty());

    // The tool makes the pseudo-terminal the program opens and names it by
    // a link at a fixed path, as a user would put in comports.cfg.
    const fs::path device = folder.Path() / "phone-device";
    ChildProcess phoneTool(PhoneInTerminal(terminal, {"--pty", "--link", device.string()}));
    ASSERT_TRUE(phoneTool.Started());
    ASSERT_TRUE(terminal.Shows("on " + device.string() + "   link: waiting for the PC to open it")) << terminal.Screen();
    EXPECT_TRUE(terminal.IsRaw());

    PrepareProgramFolder(folder.Path(), device.string());
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {AppSpec{2, u"Editor", "/usr/bin/true"}}));
    const fs::path keys = folder.Path() / "keys.txt";
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(CopyHelperAs(folder.Path(), UniqueName("tvk-terminal")),
                             {"--focus", "1", "--keys", keys.string()}, folder.Path()));
    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());

    ASSERT_TRUE(terminal.Shows("link: connected")) << terminal.Screen() << program.Stderr();
    ASSERT_TRUE(terminal.Shows("Editor")) << terminal.Screen();
    const std::string programs = terminal.Screen();
    EXPECT_NE(programs.find(">System"), std::string::npos) << programs;
    // The system's icon in half blocks, in 24-bit colour.
    EXPECT_NE(programs.find("\u2580\u2580\u2580\u2580"), std::string::npos) << programs;
    EXPECT_NE(terminal.Output().find("\x1b[48;2;"), std::string::npos);

    // The system entry: its keys go to the window in front.
    terminal.Press("\r");
    ASSERT_TRUE(terminal.Shows("[1] F1")) << terminal.Screen();
    terminal.Press("1");
    EXPECT_TRUE(terminal.Shows("key 1 sent")) << terminal.Screen();
    EXPECT_TRUE(WaitUntil([&] { return ReadText(keys) == "F1\n"; })) << ReadText(keys);
    terminal.Press("\t");
    EXPECT_TRUE(terminal.Shows("keys of the SECOND table")) << terminal.Screen();

    terminal.Press("tab\r");
    EXPECT_TRUE(terminal.Shows("text \"ab\" sent")) << terminal.Screen();
    EXPECT_TRUE(WaitUntil([&] { return ReadText(keys) == "F1\na\nb\n"; })) << ReadText(keys);

    terminal.Press("\x1b");
    ASSERT_TRUE(terminal.Shows("Programs (2)")) << terminal.Screen();
    // Escape goes back a screen; on the first one it quits nothing.
    terminal.Press("\x1b");
    EXPECT_TRUE(terminal.Shows("this is the first screen: q or Ctrl-C quits the phone")) << terminal.Screen();
    EXPECT_FALSE(phoneTool.HasEnded());
    terminal.Press("s");
    ASSERT_TRUE(terminal.Shows("countdown: not running")) << terminal.Screen();
    terminal.Press("c5\r");
    EXPECT_TRUE(terminal.Shows("countdown: running, 0 h 4 min left")) << terminal.Screen();
    terminal.Press("x");
    EXPECT_TRUE(terminal.Shows("countdown cancelled")) << terminal.Screen();
    EXPECT_TRUE(terminal.Shows("countdown: not running")) << terminal.Screen();

    terminal.Press("P");
    EXPECT_TRUE(terminal.Shows("Really power the PC off? (y/n)")) << terminal.Screen();
    terminal.Press("n");
    EXPECT_TRUE(terminal.Shows("nothing sent")) << terminal.Screen();

    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
    EXPECT_TRUE(terminal.Shows("the PC said goodbye (disconnect notice)")) << terminal.Screen();
    EXPECT_TRUE(terminal.Shows("link: the PC has gone away")) << terminal.Screen();
    EXPECT_EQ(program.Stderr().find("power"), std::string::npos) << program.Stderr();

    terminal.Press("\x03");
    EXPECT_EQ(phoneTool.WaitForExit(), std::optional<int>(0)) << terminal.Output();
    EXPECT_TRUE(terminal.IsRestored());
    EXPECT_NE(terminal.Output().rfind("\x1b[?1049l"), std::string::npos);
}

// What the demo shows beyond the keys: the PC's side told on the phone's
// own screen, the window chooser following an application's windows as
// they close, and the media remote of the shipped media plug-in (the
// player's state, title, time and track list, a track played, pause)
// driving mpv on a private session bus.
TEST(TerminalPhoneTest, ShowsThePcSideFollowsClosingWindowsAndRemotesTheMediaPlayer) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    const fs::path mprisScript = "/usr/lib/mpv-mpris/mpris.so";
    if (!fs::exists(mprisScript) || !fs::exists("/usr/bin/mpv") || !fs::exists("/usr/bin/dbus-daemon")) {
        GTEST_SKIP() << "needs mpv, mpv-mpris and dbus-daemon";
    }
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    PrivateSessionBus bus(folder.Path());
    ASSERT_TRUE(bus.Started()) << "no session bus";
    const fs::path tone = folder.Path() / "tone.wav";
    WriteTone(tone, 5);
    fs::create_directories(folder.Path() / "plugin");
    fs::copy_file(fs::path(TELVANTA_PROGRAM_DIR) / "plugin" / "mpris-player.so",
                  folder.Path() / "plugin" / "mpris-player.so");
    // Patient, so that a loaded machine does not make a call run out.
    std::ofstream(folder.Path() / "plugin" / "mpris-player.cfg") << "player=/usr/bin/mpv\ntimeout=5000\n";

    TestTerminal terminal;
    const fs::path device = folder.Path() / "phone-device";
    ChildProcess phoneTool(PhoneInTerminal(
        terminal, {"--pty", "--link", device.string(), "--note", "dry run: power requests are only logged"}));
    ASSERT_TRUE(phoneTool.Started());
    EXPECT_TRUE(terminal.Shows("PC: dry run: power requests are only logged")) << terminal.Screen();

    // An application with two windows, of two processes of one executable.
    const fs::path editor = CopyHelperAs(folder.Path(), UniqueName("tvk-two"));
    PrepareProgramFolder(folder.Path(), device.string());
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {AppSpec{2, u"Editor", editor}}));
    XWindowClientProcess first, second;
    ASSERT_TRUE(first.Start(editor, {"--title", "One"}, folder.Path()));
    ASSERT_TRUE(second.Start(editor, {"--title", "Two"}, folder.Path()));
    ChildProcess player(ChildSetup({"mpv", "--no-config", "--script=" + mprisScript.string(), "--ao=null",
                                    "--vo=x11", "--force-window=yes", "--idle=yes", "--loop-file=inf",
                                    tone.string()})
                            .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                            .Redirect(support::OutputTo(STDOUT_FILENO, folder.Path() / "mpv.txt"))
                            .Redirect(support::OutputTo(STDERR_FILENO, folder.Path() / "mpv.txt"))
                            .EndSignal(SIGKILL));
    ASSERT_TRUE(player.Started());
    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(terminal.Shows("link: connected")) << terminal.Screen() << program.Stderr();
    ASSERT_TRUE(terminal.Shows("Winamp [Plugin]")) << terminal.Screen();

    terminal.Press("\x1b[C\r");  // Right to the application, Enter
    ASSERT_TRUE(terminal.Shows("Editor (program 2): 2 window(s)")) << terminal.Screen();
    terminal.Press("ww");
    EXPECT_TRUE(terminal.Shows("window 2 of 2 chosen")) << terminal.Screen();
    second.Stop();
    // The X server tells the program that the window went.
    std::this_thread::sleep_for(500ms);
    terminal.Press("w");
    EXPECT_TRUE(terminal.Shows("window 2 has closed; 1 window(s) left")) << terminal.Screen();
    EXPECT_TRUE(terminal.Shows("window 1 of 1 chosen")) << terminal.Screen();

    // The media player's entry opens its remote, not the phone keys.
    terminal.Press("\x1b");
    ASSERT_TRUE(terminal.Shows("Programs (3)")) << terminal.Screen();
    terminal.Press("\x1b[C\r");
    ASSERT_TRUE(terminal.Shows("Media player (program 202)")) << terminal.Screen();
    // Commands go on once the player and the plug-in's window are up, which
    // may take a moment; until then the remote says that no player answers,
    // and u asks again.
    const std::string playing = "playing: \"tone.wav\"  ";
    EXPECT_TRUE(WaitUntil([&] {
        if (terminal.Screen().find(playing) != std::string::npos) return true;
        terminal.Press("u");
        std::this_thread::sleep_for(300ms);
        return false;
    })) << terminal.Screen() << program.Stderr() << ReadText(folder.Path() / "mpv.txt");
    EXPECT_TRUE(terminal.Shows(" / 0:05")) << terminal.Screen();
    // mpv lists no tracks: the list is its current one.
    EXPECT_TRUE(terminal.Shows(">1. tone.wav")) << terminal.Screen();
    terminal.Press("\r");
    EXPECT_TRUE(terminal.Shows("play \"tone.wav\" sent")) << terminal.Screen();
    terminal.Press(" ");
    EXPECT_TRUE(terminal.Shows("pause sent")) << terminal.Screen();
    EXPECT_TRUE(terminal.Shows("paused: \"tone.wav\"")) << terminal.Screen();
    terminal.Press("\x1b");
    EXPECT_TRUE(terminal.Shows("Programs (3)")) << terminal.Screen();

    terminal.Press("q");
    EXPECT_EQ(phoneTool.WaitForExit(), std::optional<int>(0)) << terminal.Output();
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

// Whatever ends the interactive phone, the terminal is left as it was: on
// a device that stays silent (the phone still answers its keyboard while it
// announces itself in vain) and on one that goes away.
TEST(TerminalPhoneTest, PutsTheTerminalBackWhateverEndsIt) {
    // The crash below must not leave a core file behind.
    const rlimit noCore{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);

    struct Ending {
        const char* what;
        std::function<void(TestTerminal&, pid_t, int& deviceEnd)> end;
        std::optional<int> status;  // nothing: ended by a signal
        const char* said;           // on the normal screen afterwards
    };
    const std::vector<Ending> endings = {
        {"Ctrl-C", [](TestTerminal& t, pid_t, int&) { t.Press("\x03"); }, 0, ""},
        {"q", [](TestTerminal& t, pid_t, int&) { t.Press("q"); }, 0, ""},
        {"SIGTERM", [](TestTerminal&, pid_t pid, int&) { kill(pid, SIGTERM); }, 0, ""},
        {"a crash", [](TestTerminal&, pid_t pid, int&) { kill(pid, SIGSEGV); }, std::nullopt, ""},
        {"the device gone",
         [](TestTerminal&, pid_t, int& deviceEnd) {
             close(deviceEnd);
             deviceEnd = -1;
         },
         1, "is gone"},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        TestTerminal terminal;
        int deviceEnd = -1;
        int deviceSlave = -1;
        char device[256] = {};
        ASSERT_EQ(openpty(&deviceEnd, &deviceSlave, device, nullptr, nullptr), 0);
        fcntl(deviceEnd, F_SETFD, FD_CLOEXEC);
        close(deviceSlave);

        ChildProcess phoneTool(PhoneInTerminal(terminal, {"--timeout", "1000", device}));
        ASSERT_TRUE(phoneTool.Started());
        EXPECT_TRUE(terminal.Shows("the PC does not answer the announcement")) << terminal.Screen();
        EXPECT_TRUE(terminal.IsRaw());

        ending.end(terminal, phoneTool.Pid(), deviceEnd);
        ASSERT_TRUE(WaitUntil([&] { return phoneTool.HasEnded(); })) << terminal.Screen();
        EXPECT_EQ(phoneTool.WaitForExit(), ending.status) << terminal.Output();
        EXPECT_TRUE(terminal.IsRestored());
        const std::string& output = terminal.Output();
        const std::size_t left = output.rfind("\x1b[?1049l");
        ASSERT_NE(left, std::string::npos);
        EXPECT_NE(output.find(ending.said, left), std::string::npos) << output.substr(left);
        if (deviceEnd >= 0) close(deviceEnd);
    }
}

}  // namespace
