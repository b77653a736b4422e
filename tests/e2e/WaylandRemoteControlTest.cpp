// The built program on a real Wayland compositor: sway, headless, with wev
// and foot as its windows; the program runs as the compositor's user with no
// X display, and the phone talks to it on a pseudo-terminal.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/RemoteControlSupport.h"
#include "support/SwaySession.h"

namespace {

using namespace e2e;
using phone::CommandFrame;
using phone::SystemFrame;
using phone::TextFrame;
using support::SwaySession;

constexpr uint8_t kAppId = 2;
constexpr uint8_t kRequestWindowCount = 10;
constexpr uint8_t kRequestWindowTitle = 21;

// Everything under `path` given to the session's user.
void GiveAll(const SwaySession& sway, const fs::path& path) {
    sway.Give(path);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path)) sway.Give(entry.path());
}

bool Contains(const fs::path& file, const std::string& text) { return ReadText(file).find(text) != std::string::npos; }

TEST(WaylandRemoteControlTest, PhoneDrivesWindowsOnSway) {
    if (!SwaySession::Available()) GTEST_SKIP() << SwaySession::kUnavailable;
    SwaySession sway;
    ASSERT_TRUE(sway.Running()) << sway.Log();

    const fs::path folder = sway.Folder() / "program";
    fs::create_directories(folder);
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    ASSERT_TRUE(sway.Give(slave));
    PrepareProgramFolder(folder, slave);
    // wev is the application; its phone key 3 types "k", key 5 moves the
    // pointer right and clicks. The default system table's key 1 is F1.
    AppSpec wevApp{kAppId, u"Event viewer", "/usr/bin/wev"};
    wevApp.keyTexts[2] = KeyText(u"K", u"", u"", u"Letter");
    ASSERT_TRUE(WriteProgramSettings(folder, {wevApp}, [](CTelvantaDlg& dlg) {
        dlg.m_apps[0]->keyTexts[4] =
            KeyText(dlg.m_languageStrings[50], dlg.m_languageStrings[39], u"", u"Right and click");
        CompileKeyTable(dlg.m_apps[0]->keyTexts, dlg.m_apps[0]->keys, dlg.m_languageStrings);
    }));
    GiveAll(sway, folder);

    const fs::path wevLog = sway.Folder() / "wev.txt";
    auto wev = sway.StartClient({"wev"}, wevLog);
    ASSERT_TRUE(WaitUntil([&] { return sway.FocusedAppId() == "wev"; })) << ReadText(wevLog.string() + ".err");
    // foot comes up in front of it.
    auto foot = sway.StartClient({"foot", "cat"}, sway.Folder() / "foot.txt");
    ASSERT_TRUE(WaitUntil([&] { return sway.FocusedAppId() == "foot"; }));

    const fs::path err = folder / "stderr.txt";
    std::map<std::string, std::string> environment = sway.ClientEnvironment();
    environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    support::ChildProcess program(
        support::ChildSetup(sway.AsUser({(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta").string(), "--headless",
                                         "--dry-run", "--folder", folder.string(), "/start"}))
            .Environment(environment)
            .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDERR_FILENO, err)));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(WaitUntil([&] { return program.HoldsOpen(slave); })) << ReadText(err);
    ASSERT_TRUE(link->Connect(kReplyWait)) << ReadText(err);
    EXPECT_TRUE(Contains(err, "telvanta: desktop backend: Wayland (WAYLAND_DISPLAY=" + sway.SocketName() + ")\n"))
        << ReadText(err);

    EXPECT_FRAMES(link->Exchange(SystemFrame(kRequestWindowCount, kAppId), kReplyWait),
                  {SystemReply(11, kAppId, 1), Acknowledge()});
    EXPECT_FRAMES(link->Exchange(SystemFrame(kRequestWindowTitle, kAppId), kReplyWait),
                  {WindowTitle(kAppId, "wev"), Acknowledge()});

    // The application key brings wev in front of foot, and the key arrives there.
    EXPECT_FRAMES(link->Exchange(CommandFrame(kAppId, 3), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(wevLog, "sym: k "); })) << ReadText(wevLog) << ReadText(err);
    EXPECT_EQ(sway.FocusedAppId(), "wev");

    // Text, character for character, and a key of the system table.
    const std::string text = "Zażółć gęślą jaźń €αβγ";
    EXPECT_FRAMES(link->Exchange(TextFrame(1, text), kReplyWait), {Acknowledge()});
    EXPECT_FRAMES(link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(wevLog, "sym: F1 "); })) << ReadText(wevLog);
    for (const char* character : {"'Z'", "'ż'", "'ó'", "'ł'", "'ć'", "'ę'", "'ś'", "'ą'", "'ź'", "'ń'", "'€'", "'α'",
                                  "'β'", "'γ'"})
        EXPECT_TRUE(Contains(wevLog, std::string("utf8: ") + character)) << character;

    // The pointer moves and clicks.
    EXPECT_FRAMES(link->Exchange(CommandFrame(kAppId, 5), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] {
        return Contains(wevLog, "wl_pointer] motion") && Contains(wevLog, "button: 272 (left), state: 1 (pressed)");
    })) << ReadText(wevLog);

    // The compositor goes away: one line, and the link goes on.
    wev.reset();
    foot.reset();
    sway.Stop();
    EXPECT_TRUE(WaitUntil([&] { return Contains(err, "the Wayland compositor has gone away"); })) << ReadText(err);
    EXPECT_FRAMES(link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});

    // It comes back, and so do the keys.
    ASSERT_TRUE(sway.Start()) << sway.Log();
    EXPECT_TRUE(WaitUntil([&] { return Contains(err, "the Wayland compositor is back"); })) << ReadText(err);
    const fs::path newLog = sway.Folder() / "wev-2.txt";
    auto newWev = sway.StartClient({"wev"}, newLog);
    ASSERT_TRUE(WaitUntil([&] { return Contains(newLog, "wl_keyboard] enter"); })) << ReadText(newLog);
    EXPECT_FRAMES(link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return Contains(newLog, "sym: F1 "); })) << ReadText(newLog);

    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << ReadText(err);
    EXPECT_EQ(ReadText(err).find("gone away"), ReadText(err).rfind("gone away")) << "said once";
}

}  // namespace
