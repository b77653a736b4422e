// The built program on KDE's compositor: kwin_wayland, headless, with wev
// as its windows; the program runs as the compositor's user with no X
// display, let in by a desktop entry of its own, and the phone talks to it on
// a pseudo-terminal.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "e2e/RemoteControlSupport.h"
#include "support/KwinSession.h"

namespace {

using namespace e2e;
using phone::CommandFrame;
using phone::SystemFrame;
using phone::TextFrame;
using support::KwinSession;

constexpr uint8_t kAppId = 2;
constexpr uint8_t kRequestWindowCount = 10;
constexpr uint8_t kRequestWindowTitle = 21;

const fs::path kProgram = fs::path(TELVANTA_PROGRAM_DIR) / "telvanta";
const fs::path kDesktopProgram = fs::path(TELVANTA_PROGRAM_DIR) / "telvanta-desktop";

void GiveAll(const KwinSession& kwin, const fs::path& path) {
    kwin.Give(path);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) kwin.Give(entry.path());
}

bool Contains(const fs::path& file, const std::string& text) { return ReadText(file).find(text) != std::string::npos; }
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// A shipped desktop entry, its Exec and TryExec pointed at the built
// program (KWin skips an entry whose TryExec program it cannot find).
std::string ShippedEntryFor(const fs::path& program, const std::string& file = "telvanta.desktop") {
    std::string entry = ReadText(fs::path(TELVANTA_SOURCE_DIR) / "resources" / file);
    for (const std::string key : {"\nExec=", "\nTryExec="}) {
        const std::size_t at = entry.find(key);
        if (at == std::string::npos) continue;
        entry.replace(at, entry.find('\n', at + 1) - at, key + program.string());
    }
    return entry;
}

struct ProgramOnKwin {
    fs::path folder;
    std::string slave;
    std::unique_ptr<phone::CPhoneLink> link;
    std::unique_ptr<ChildProcess> program;
    fs::path err;
};

// The program started on the session with wev as application 2 (phone key 3
// types "k", key 5 moves the pointer right and clicks); with `xDisplay` the
// desktop program, its windows on that display.
void StartProgram(const KwinSession& kwin, ProgramOnKwin& run, const std::string& xDisplay = "") {
    run.folder = kwin.Folder() / "program";
    fs::create_directories(run.folder);
    std::string error;
    run.link = phone::CPhoneLink::OpenPseudoTerminal(run.slave, error);
    ASSERT_TRUE(run.link) << error;
    ASSERT_TRUE(kwin.Give(run.slave));
    PrepareProgramFolder(run.folder, run.slave);
    AppSpec wevApp{kAppId, u"Event viewer", "/usr/bin/wev"};
    wevApp.keyTexts[2] = KeyText(u"K", u"", u"", u"Letter");
    ASSERT_TRUE(WriteProgramSettings(run.folder, {wevApp}, [](CTelvantaDlg& dlg) {
        dlg.m_apps[0]->keyTexts[4] =
            KeyText(dlg.m_languageStrings[50], dlg.m_languageStrings[39], u"", u"Right and click");
        CompileKeyTable(dlg.m_apps[0]->keyTexts, dlg.m_apps[0]->keys, dlg.m_languageStrings);
    }));
    GiveAll(kwin, run.folder);
    run.err = run.folder / "stderr.txt";
    std::map<std::string, std::string> environment = kwin.ClientEnvironment();
    environment["XDG_CONFIG_HOME"] = (run.folder / "config").string();
    std::vector<std::string> command{kProgram.string(), "--headless", "--dry-run", "--folder", run.folder.string(),
                                     "/start"};
    if (!xDisplay.empty()) {
        environment["DISPLAY"] = xDisplay;
        command.erase(command.begin() + 1);
    }
    run.program = std::make_unique<ChildProcess>(
        support::ChildSetup(kwin.AsUser(command))
            .Environment(environment)
            .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDERR_FILENO, run.err)));
    ASSERT_TRUE(run.program->Started());
    ASSERT_TRUE(WaitUntil([&] { return run.program->HoldsOpen(run.slave); })) << ReadText(run.err);
    ASSERT_TRUE(run.link->Connect(kReplyWait)) << ReadText(run.err);
}

// The characters wev was typed, once per key press: KWin announces the
// seat's keyboard again as input devices come, wev takes a keyboard object
// each time, and each object logs the same key (same serial).
std::string PressedText(const std::string& log) {
    std::string typed;
    std::set<std::string> serials;
    for (std::size_t at = log.find("key: serial: "); at != std::string::npos; at = log.find("key: serial: ", at + 1)) {
        const std::size_t lineEnd = log.find('\n', at);
        const std::string line = log.substr(at, lineEnd - at);
        if (line.find("state: 1 (pressed)") == std::string::npos) continue;
        if (!serials.insert(line.substr(13, line.find(';') - 13)).second) continue;
        const std::size_t utf8 = log.find("utf8: '", lineEnd);
        if (utf8 == std::string::npos) break;
        typed += log.substr(utf8 + 7, log.find('\'', utf8 + 7) - utf8 - 7);
    }
    return typed;
}

// wev's log: keyboard focus comes and goes with these lines.
bool HasFocus(const fs::path& wevLog) {
    const std::string log = ReadText(wevLog);
    const std::size_t enter = log.rfind("wl_keyboard] enter");
    const std::size_t leave = log.rfind("wl_keyboard] leave");
    return enter != std::string::npos && (leave == std::string::npos || leave < enter);
}

TEST(KdeRemoteControlTest, PhoneDrivesWindowsOnKwin) {
    if (!KwinSession::Available()) GTEST_SKIP() << KwinSession::kUnavailable;
    // A Polish layout: its letters and € are on it, Greek is not.
    KwinSession kwin("pl");
    ASSERT_TRUE(kwin.Running()) << kwin.Log();
    ASSERT_TRUE(kwin.InstallDesktopEntry("telvanta.desktop", ShippedEntryFor(kProgram)));

    const fs::path wevLog = kwin.Folder() / "wev.txt";
    auto wev = kwin.StartClient({"wev"}, wevLog);
    ASSERT_TRUE(WaitUntil([&] { return HasFocus(wevLog); })) << ReadText(wevLog.string() + ".err") << kwin.Log();
    // Another window comes up in front of it and takes the keyboard: wev
    // again, under a name of its own so that it is not the application's
    // (foot dies of a division by zero on KWin's virtual output).
    const fs::path other = kwin.Folder() / "other-viewer";
    fs::copy_file("/usr/bin/wev", other);
    ASSERT_TRUE(kwin.Give(other));
    auto front = kwin.StartClient({other.string()}, kwin.Folder() / "other.txt");
    ASSERT_TRUE(WaitUntil([&] { return !HasFocus(wevLog); })) << ReadText(kwin.Folder() / "other.txt.err");

    ProgramOnKwin run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(kwin, run));
    const std::string startLine = "telvanta: desktop backend: Wayland (WAYLAND_DISPLAY=" + kwin.SocketName() +
                                  "), keys and the mouse through KWin's input protocol (org_kde_kwin_fake_input); "
                                  "the compositor offers no output power control";
    EXPECT_TRUE(Contains(run.err, startLine)) << ReadText(run.err);
    EXPECT_FALSE(Contains(run.err, "window list")) << "KWin's window list is offered: " << ReadText(run.err);

    EXPECT_FRAMES(run.link->Exchange(SystemFrame(kRequestWindowCount, kAppId), kReplyWait),
                  {SystemReply(11, kAppId, 1), Acknowledge()});
    EXPECT_FRAMES(run.link->Exchange(SystemFrame(kRequestWindowTitle, kAppId), kReplyWait),
                  {WindowTitle(kAppId, "wev"), Acknowledge()});

    // The application key brings wev in front of foot, and the key arrives there.
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(kAppId, 3), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(wevLog, "sym: k "); })) << ReadText(wevLog) << ReadText(run.err);
    EXPECT_TRUE(HasFocus(wevLog));

    // Text through the Polish layout (its third level too), and a key of the
    // system table. Greek has no key there: it is skipped, and that is said once.
    EXPECT_FRAMES(run.link->Exchange(TextFrame(1, "Zażółć €Ab αβ!"), kReplyWait), {Acknowledge()});
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(wevLog, "sym: F1 "); })) << ReadText(wevLog);
    const std::string log = ReadText(wevLog);
    const std::string typed = PressedText(log);
    EXPECT_NE(typed.find("kZażółć €Ab !"), std::string::npos) << typed << log;
    EXPECT_EQ(Count(ReadText(run.err), "is not on this desktop's keyboard layout"), 1u) << ReadText(run.err);

    // The pointer moves and clicks.
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(kAppId, 5), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(wevLog, "wl_pointer] motion") && Contains(wevLog, "button: 272 (left), state: 1 (pressed)");
    })) << ReadText(wevLog);

    // The compositor goes away: one line, and the link goes on.
    wev.reset();
    front.reset();
    kwin.Stop();
    EXPECT_TRUE(WaitUntil([&] { return Contains(run.err, "the Wayland compositor has gone away"); }))
        << ReadText(run.err);
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});

    // It comes back, and so do the keys.
    ASSERT_TRUE(kwin.Start()) << kwin.Log();
    EXPECT_TRUE(WaitUntil([&] { return Contains(run.err, "the Wayland compositor is back"); })) << ReadText(run.err);
    const fs::path newLog = kwin.Folder() / "wev-2.txt";
    auto newWev = kwin.StartClient({"wev"}, newLog);
    ASSERT_TRUE(WaitUntil([&] { return HasFocus(newLog); })) << ReadText(newLog);
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(newLog, "sym: F1 "); })) << ReadText(newLog);

    EXPECT_EQ(run.program->Terminate(), std::optional<int>(0)) << ReadText(run.err);
}

// A program KWin has no desktop entry for is offered neither protocol: the
// start-up line says what is missing, and nothing crashes.
TEST(KdeRemoteControlTest, ProgramWithoutDesktopEntryIsToldWhatIsMissing) {
    if (!KwinSession::Available()) GTEST_SKIP() << KwinSession::kUnavailable;
    KwinSession kwin;
    ASSERT_TRUE(kwin.Running()) << kwin.Log();
    ProgramOnKwin run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(kwin, run));
    EXPECT_TRUE(Contains(run.err, "offers no virtual keyboard, virtual pointer or window list to programs"))
        << ReadText(run.err);
    // It says what a KDE user does about it, naming the executable KWin looked for.
    EXPECT_TRUE(Contains(run.err, "KWin offers its input and window protocols (org_kde_kwin_fake_input, "
                                  "org_kde_plasma_window_management) only to a program whose installed desktop "
                                  "entry names it in Exec and lists them in X-KDE-Wayland-Interfaces, and none names " +
                                      fs::canonical(kProgram).string() + ": install the program"))
        << ReadText(run.err);
    EXPECT_FRAMES(run.link->Exchange(SystemFrame(kRequestWindowCount, kAppId), kReplyWait),
                  {Acknowledge()});
    EXPECT_EQ(run.program->Terminate(), std::optional<int>(0)) << ReadText(run.err);
}

// `telvanta` hands over to the desktop program, a client of KWin of its own
// (its windows through XWayland, its keys through KWin's input protocol): the
// second shipped entry lets it in.
TEST(KdeRemoteControlTest, DesktopProgramIsLetInByItsOwnEntry) {
    if (!KwinSession::Available()) GTEST_SKIP() << KwinSession::kUnavailable;
    if (access("/usr/bin/Xwayland", X_OK) != 0) GTEST_SKIP() << "needs Xwayland (scripts/install-deps.sh installs it)";
    KwinSession kwin("us", true);
    ASSERT_TRUE(kwin.Running()) << kwin.Log();
    const std::string display = kwin.XDisplay();
    ASSERT_FALSE(display.empty()) << kwin.Log();
    ASSERT_TRUE(kwin.InstallDesktopEntry("telvanta.desktop", ShippedEntryFor(kProgram)));
    ASSERT_TRUE(kwin.InstallDesktopEntry("telvanta-desktop.desktop",
                                         ShippedEntryFor(kDesktopProgram, "telvanta-desktop.desktop")));
    const fs::path wevLog = kwin.Folder() / "wev.txt";
    auto wev = kwin.StartClient({"wev"}, wevLog);
    ASSERT_TRUE(WaitUntil([&] { return HasFocus(wevLog); })) << ReadText(wevLog.string() + ".err");

    ProgramOnKwin run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(kwin, run, display));
    // The process is the desktop program (it would hand back to `telvanta`
    // had it found no XWayland).
    std::error_code error;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run.program->Pid()) + "/exe", error),
              fs::canonical(kDesktopProgram))
        << ReadText(run.err);
    EXPECT_TRUE(Contains(run.err, "telvanta: desktop backend: Wayland (WAYLAND_DISPLAY=" + kwin.SocketName() +
                                      "), keys and the mouse through KWin's input protocol"))
        << ReadText(run.err);
    // Its own window may have taken the keyboard: the application key brings
    // wev forward and types there.
    EXPECT_FRAMES(run.link->Exchange(CommandFrame(kAppId, 3), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(wevLog, "sym: k "); })) << ReadText(wevLog) << ReadText(run.err);
    EXPECT_EQ(run.program->Terminate(), std::optional<int>(0)) << ReadText(run.err);
}

}  // namespace
