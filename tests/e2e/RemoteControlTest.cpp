// The remote control on a real X server: command frames from the phone's end
// of a pseudo-terminal, executed by the program on the Linux serial, input,
// focus and desktop pieces, into windows of helper X clients that record the
// keys they receive. First the program object in this process (so its window
// search can be looked at), then the built program.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "platform/XWindowClientProcess.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputInjector.h"
#include "platform/linux/X11WindowFocus.h"

namespace {

using namespace e2e;
using phone::CommandFrame;
using phone::PcFrame;

// Every program this executable starts, in-process or as a child, sees XDG
// folders of its own: a settings save rewrites the autostart entry, and it
// must never be the user's; instances must never find another test's.
class PrivateXdgFolders : public ::testing::Environment {
public:
    void SetUp() override {
        m_folder = std::make_unique<TempFolder>("telvanta-e2e-xdg");
        setenv("XDG_CONFIG_HOME", (m_folder->Path() / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder->Path() / "data").c_str(), 1);
        // The restart lock and the instance sockets live here.
        const std::filesystem::path runtime = m_folder->Path() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override { m_folder.reset(); }

private:
    std::unique_ptr<TempFolder> m_folder;
};
[[maybe_unused]] ::testing::Environment* const g_privateXdgFolders =
    ::testing::AddGlobalTestEnvironment(new PrivateXdgFolders);

// The program object on the Linux platform pieces; only what cannot run
// here for real (power, restart, message boxes, the settings store, icons,
// plug-ins, the display) is a fake. The port is fixed to the phone's COM
// number, as a settings file with the search off would leave it.
struct LinuxRemoteControl {
    LinuxRemoteControl(X11Connection& x, const fs::path& folder)
        : serialPorts(folder),
          input(x),
          windowFocus(x),
          desktop(x),
          dlg(TelvantaPlatform{serialPorts, clock, ui, shutdown, restarter, settings, input,
                               windowFocus, desktop, icons, plugins, display},
              folder) {
        settings.onRead = [](CTelvantaDlg& program) {
            program.m_bAutoSearch = false;
            program.m_nPortNumber = kPhonePort;
        };
    }

    LinuxSerialPorts serialPorts;
    FakeClock clock;
    FakeUserInterface ui;
    FakeShutdownExecutor shutdown;
    FakeRestarter restarter;
    FakeSettingsStore settings;
    X11InputInjector input;
    X11WindowFocus windowFocus;
    LinuxDesktop desktop;
    FakeIconSource icons;
    FakePluginManager plugins;
    FakeDisplayControl display;
    CTelvantaDlg dlg;
};

class InProcessRemoteControlTest : public ::testing::Test {
protected:
    // One connection for the whole suite: an X server may reset itself when
    // its last client leaves, and refuses connections while it does.
    static void SetUpTestSuite() {
        if (!HasDisplay()) return;
        WaitUntil([] {
            s_x = std::make_unique<X11Connection>();
            return s_x->IsOpen();
        });
    }
    static void TearDownTestSuite() { s_x.reset(); }

    void SetUp() override {
        if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
        ASSERT_TRUE(s_x && s_x->IsOpen()) << "cannot connect to DISPLAY=" << std::getenv("DISPLAY");
        ASSERT_FALSE(m_folder.Path().empty());
        std::string slave;
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), slave);
        m_pc = std::make_unique<LinuxRemoteControl>(*s_x, m_folder.Path());
        ASSERT_TRUE(m_pc->dlg.Initialise(CommandLine("telvanta /start", 8)));
        ASSERT_TRUE(m_pc->dlg.m_pCurrentPort != nullptr && m_pc->dlg.m_pCurrentPort->IsOpened())
            << "the program did not open COM" << kPhonePort << " (" << slave << ")";
    }

    void TearDown() override {
        if (m_pc) m_pc->dlg.ExitApplication(false);
        m_pc.reset();
    }

    CTelvantaDlg& Dlg() { return m_pc->dlg; }

    void AddApp(const AppSpec& app) {
        Dlg().m_apps.push_back(MakeAppEntry(app, Dlg().m_languageStrings));
    }

    // The phone sends the frame and its flush; the test runs the program's
    // ticks until the acknowledgement is back.
    std::optional<std::vector<PcFrame>> Exchange(const std::vector<uint8_t>& frame) {
        m_link->Discard();
        if (!m_link->SendWithFlush(frame)) return std::nullopt;
        std::vector<PcFrame> frames;
        const auto end = std::chrono::steady_clock::now() + kReplyWait;
        while (std::chrono::steady_clock::now() < end) {
            Dlg().OnTimer();
            while (std::optional<PcFrame> received = m_link->ReadFrame(10ms)) {
                frames.push_back(std::move(*received));
                if (frames.back().IsAcknowledge()) return frames;
            }
        }
        return std::nullopt;
    }

    static inline std::unique_ptr<X11Connection> s_x;
    TempFolder m_folder;
    CurrentFolderGuard m_keepFolder;
    std::unique_ptr<phone::CPhoneLink> m_link;
    std::unique_ptr<LinuxRemoteControl> m_pc;
};

TEST_F(InProcessRemoteControlTest, ActivateAppFindsTheHelpersWindows) {
    struct Case {
        int windows;
        int unmapped;  // created last, never shown: not counted
    };
    const Case cases[] = {{1, 0}, {2, 0}, {4, 0}, {6, 0}, {5, 2}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::to_string(c.windows) + " windows, " + std::to_string(c.unmapped) +
                     " unmapped");
        const fs::path helper =
            CopyHelperAs(m_folder.Path(), UniqueName("tvk-find-" + std::to_string(i)));
        XWindowClientProcess client;
        ASSERT_TRUE(client.Start(helper,
                                 {"--windows", std::to_string(c.windows), "--unmapped",
                                  std::to_string(c.unmapped)},
                                 m_folder.Path()));
        const auto id = static_cast<int32_t>(2 + i);
        AddApp(AppSpec{id, u"Helper " + std::u16string(1, static_cast<char16_t>(u'A' + i)), helper});

        // Without a window manager the front-to-back order is the reverse of
        // creation; the first four shown windows are kept, then sorted.
        std::vector<uint32_t> shown(client.Windows().begin(),
                                    client.Windows().end() - c.unmapped);
        std::reverse(shown.begin(), shown.end());
        shown.resize(std::min<std::size_t>(shown.size(), 4));
        std::sort(shown.begin(), shown.end());

        int index = -1;
        const std::vector<uint8_t> packet = CommandFrame(static_cast<uint8_t>(id), 1);
        EXPECT_TRUE(Dlg().ActivateApp(packet.data(), index));
        EXPECT_EQ(index, static_cast<int>(i));
        const AppWindows& found = Dlg().m_apps[i]->windows;
        ASSERT_EQ(found.windowCount, static_cast<int32_t>(shown.size()));
        EXPECT_EQ(std::vector<uint32_t>(found.windowHandles.begin(),
                                        found.windowHandles.begin() + found.windowCount),
                  shown);
        EXPECT_EQ(found.windowHandles[4], kNoWindow);
        EXPECT_EQ(found.currentWindow, shown.front());
    }
}

TEST_F(InProcessRemoteControlTest, ApplicationKeyReachesItsWindowAndIsAcknowledged) {
    const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-keys"));
    const fs::path keys = m_folder.Path() / "keys.txt";
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(helper, {"--windows", "2", "--keys", keys.string()}, m_folder.Path()));
    AppSpec app{2, u"Helper", helper};
    app.keyTexts[2] = KeyText(u"F5", u"", u"", u"Refresh");
    app.keyTexts2[2] = KeyText(u"K", u"", u"", u"Letter");
    AddApp(app);

    struct Case {
        uint8_t modifier;  // 0 the first table, anything else the second
        std::string keysym;
    };
    const Case cases[] = {{0, "F5"}, {3, "k"}};
    std::string recorded;
    for (const Case& c : cases) {
        SCOPED_TRACE("modifier " + std::to_string(c.modifier));
        EXPECT_FRAMES(Exchange(CommandFrame(2, 3, 0, c.modifier)), {Acknowledge()});
        recorded += c.keysym + "\n";
        EXPECT_TRUE(WaitUntil([&] { return ReadText(keys) == recorded; })) << ReadText(keys);
    }
    EXPECT_EQ(Dlg().m_apps[0]->windows.currentWindow,
              *std::min_element(client.Windows().begin(), client.Windows().end()));
}

TEST_F(InProcessRemoteControlTest, ApplicationNotRunningIsStartedAndItsKeyIsDropped) {
    // A running helper holds the focus, so a key wrongly sent for the
    // application that is not running would land in it.
    const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-running"));
    const fs::path keys = m_folder.Path() / "keys.txt";
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(helper, {"--focus", "1", "--keys", keys.string()}, m_folder.Path()));
    const fs::path marker = m_folder.Path() / "started.txt";
    const fs::path starter = m_folder.Path() / UniqueName("tvk-starter");
    std::ofstream(starter) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    fs::permissions(starter, fs::perms::owner_all, fs::perm_options::add);

    AppSpec running{2, u"Running", helper};
    running.keyTexts[0] = KeyText(u"F5", u"", u"", u"Refresh");
    AppSpec notRunning{3, u"Not running", starter};
    notRunning.keyTexts[0] = KeyText(u"F7", u"", u"", u"Spell");
    AddApp(running);
    AddApp(notRunning);

    EXPECT_FRAMES(Exchange(CommandFrame(3, 1)), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(marker); })) << "the application was not started";

    // The running application's key is the last thing the helper receives:
    // once it has arrived, anything sent before it would have too.
    EXPECT_FRAMES(Exchange(CommandFrame(2, 1)), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return ReadText(keys).find("F5\n") != std::string::npos; }));
    EXPECT_EQ(ReadText(keys), "F5\n");
}

// The built program with DISPLAY set: a phone key of the system tables goes
// to whatever window holds the input focus.
TEST(HeadlessRemoteControlTest, SystemKeyReachesTheFocusedWindowAndIsAcknowledged) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    PrepareProgramFolder(folder.Path(), slave);
    // The default system tables: phone key 1 of the first table is "F1".
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {}));

    const fs::path keys = folder.Path() / "keys.txt";
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(CopyHelperAs(folder.Path(), UniqueName("tvk-focused")),
                             {"--focus", "1", "--keys", keys.string()}, folder.Path()));

    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForDevice(slave)) << program.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << program.Stderr();

    EXPECT_FRAMES(link->Exchange(CommandFrame(1, 1), kReplyWait), {Acknowledge()});
    EXPECT_TRUE(WaitUntil([&] { return ReadText(keys) == "F1\n"; })) << ReadText(keys);
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

}  // namespace
