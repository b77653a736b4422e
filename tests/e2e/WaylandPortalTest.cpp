// The built program on a Wayland compositor that lets programs in through
// nothing of its own (as GNOME's): keys go to the RemoteDesktop portal,
// here a stand-in service on a private session bus, and window requests
// are answered as for an application without windows.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e/RemoteControlSupport.h"
#include "support/PrivateBus.h"

namespace {

using namespace e2e;
using phone::CommandFrame;
using phone::TextFrame;

// Starts the helper compositor with its runtime folder set to the given one and keeps the line it
// prints first, which the tests pass on as WAYLAND_DISPLAY. If no line comes within kProcessWait
// the name is empty, so a caller has to check it before use.
struct BareCompositor {
    explicit BareCompositor(const fs::path& runtime)
        : process(support::ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/wayland_bare_compositor"})
                      .Environment({{"XDG_RUNTIME_DIR", runtime.string()}})
                      .Redirect(support::OutputToPipe(STDOUT_FILENO))),
          socket(process.ReadLine(kProcessWait).value_or("")) {}
    // Must stay declared before `socket`: members are initialised in declaration order, and the
    // socket name is read from this process's output.
    ChildProcess process;
    std::string socket;
};

// Members are destroyed in reverse order, so the link, the bus and the compositor go before the
// folder they work in. A program started by a test is a local of its body and ends before all of
// them.
class WaylandPortalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path, Runtime() would be the relative "runtime", and the test would write
        // into the current directory.
        ASSERT_FALSE(m_folder.Path().empty());
        fs::create_directories(Runtime());
        // The XDG specification wants the runtime folder open to its owner alone, mode 0700.
        fs::permissions(Runtime(), fs::perms::owner_all);
        m_compositor = std::make_unique<BareCompositor>(Runtime());
        ASSERT_FALSE(m_compositor->socket.empty());
        m_bus = std::make_unique<support::PrivateBus>(m_folder.Path());
        ASSERT_FALSE(m_bus->Address().empty());
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        // Comes after OpenPseudoTerminal, which fills in m_slave.
        PrepareProgramFolder(Program(), m_slave);
        ASSERT_TRUE(WriteProgramSettings(Program(), {}));
    }
    fs::path Runtime() const { return m_folder.Path() / "runtime"; }
    fs::path Program() const { return m_folder.Path(); }
    fs::path Err() const { return m_folder.Path() / "stderr.txt"; }

    // Starts the program against the fixture's compositor and bus, and returns once the phone is
    // connected. An empty `display` stands for a session without an X display.
    std::unique_ptr<ChildProcess> StartProgram(const std::string& display, bool headless = true) {
        std::vector<std::string> args{"telvanta", "--dry-run", "--folder", Program().string(), "/start"};
        // Goes in after the program's name, giving telvanta --headless --dry-run and so on.
        if (headless) args.insert(args.begin() + 1, "--headless");
        auto program = std::make_unique<ChildProcess>(
            support::ChildSetup(args)
                .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                .Environment({{"XDG_RUNTIME_DIR", Runtime().string()},
                              {"XDG_CONFIG_HOME", (m_folder.Path() / "config").string()},
                              {"WAYLAND_DISPLAY", m_compositor->socket},
                              {"DISPLAY", display},
                              {"QT_QPA_PLATFORM", ""},
                              {"DBUS_SESSION_BUS_ADDRESS", m_bus->Address()}})
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDERR_FILENO, Err())));
        // The phone connects only once the program has the terminal open. These are EXPECTs
        // because gtest's ASSERT macros cannot be used in a function that returns a value; after a
        // failure the test carries on.
        EXPECT_TRUE(WaitUntil([&] { return program->HoldsOpen(m_slave); })) << ReadText(Err());
        EXPECT_TRUE(m_link->Connect(kReplyWait)) << ReadText(Err());
        return program;
    }

    TempFolder m_folder;
    std::unique_ptr<BareCompositor> m_compositor;
    std::unique_ptr<support::PrivateBus> m_bus;
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
};

TEST_F(WaylandPortalTest, KeysGoThroughThePortal) {
    const fs::path record = m_folder.Path() / "portal.txt";
    // Declared before the program, so it outlives it when the test ends.
    ChildProcess portal(support::ChildSetup({std::string(TELVANTA_HELPER_DIR) + "/fake_portal", m_bus->Address(),
                                             record.string()})
                            .Redirect(support::OutputToPipe(STDOUT_FILENO)));
    // The portal must have reported itself ready before the program starts and looks for one.
    ASSERT_EQ(portal.ReadLine(kProcessWait), std::optional<std::string>("ready"));
    // With an X display too (XWayland): the portal reaches every window, X11 only some.
    auto program = StartProgram(":99");
    const std::string err = ReadText(Err());
    EXPECT_NE(err.find("telvanta: desktop backend: remote desktop portal (WAYLAND_DISPLAY=" + m_compositor->socket +
                       ")"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("windows are not available"), std::string::npos) << err;
    // No key is sent until the portal has recorded the session's start.
    ASSERT_TRUE(WaitUntil([&] { return ReadText(record).find("Start ") != std::string::npos; })) << ReadText(record);

    // The default system table's key 1 is F1; then a text.
    EXPECT_FRAMES(m_link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_FRAMES(m_link->Exchange(TextFrame(1, "ż€"), kReplyWait), {Acknowledge()});
    const std::string session = "/org/freedesktop/portal/desktop/session/1/telvanta";
    // Each key is a press (1) followed by a release (0). 65470 is the keysym of F1, 447 that of ż
    // and 8364 (0x20AC) that of €. As one string, the six lines must stand in this order with
    // nothing between them.
    const std::string expected = "NotifyKeyboardKeysym " + session + " 65470 1 (oa{sv}iu)\n" +
                                 "NotifyKeyboardKeysym " + session + " 65470 0 (oa{sv}iu)\n" +
                                 "NotifyKeyboardKeysym " + session + " 447 1 (oa{sv}iu)\n" +
                                 "NotifyKeyboardKeysym " + session + " 447 0 (oa{sv}iu)\n" +
                                 "NotifyKeyboardKeysym " + session + " 8364 1 (oa{sv}iu)\n" +
                                 "NotifyKeyboardKeysym " + session + " 8364 0 (oa{sv}iu)\n";
    // Polled, because the acknowledgement comes over the terminal while another process writes the
    // record.
    EXPECT_TRUE(WaitUntil([&] { return ReadText(record).find(expected) != std::string::npos; })) << ReadText(record);
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << ReadText(Err());
}

TEST_F(WaylandPortalTest, CompositorWithNothingForUsAndNoPortalIsNamed) {
    // No portal is started on the bus here, and the empty DISPLAY is reported as not set.
    auto program = StartProgram("");
    // The link runs all the same.
    EXPECT_FRAMES(m_link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    const std::string err = ReadText(Err());
    EXPECT_NE(err.find("telvanta: warning: no X display (DISPLAY is not set), and the Wayland compositor "
                       "(WAYLAND_DISPLAY=" + m_compositor->socket + ") offers no virtual keyboard"),
              std::string::npos)
        << err;
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << ReadText(Err());
}

// The desktop program on a Wayland session without XWayland: one line, and
// the link runs headless.
TEST_F(WaylandPortalTest, DesktopProgramWithoutXWaylandRunsTheLinkHeadless) {
    // Without --headless the desktop program itself is asked for, and it has to fall back by
    // itself.
    auto program = StartProgram("", false);
    EXPECT_FRAMES(m_link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    const std::string err = ReadText(Err());
    EXPECT_NE(err.find("telvanta: this Wayland session has no XWayland (no X display), which the desktop program "
                       "needs; the link runs headless instead\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(program->Terminate(), std::optional<int>(0)) << ReadText(Err());
}

}  // namespace
