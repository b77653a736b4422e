// Starting and finding applications with the built program and real
// processes on a real X server: a slow application pressed many times opens
// one copy, and an application configured by a symbolic link is found.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "platform/XWindowClientProcess.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"

namespace {

using namespace e2e;
using phone::CommandFrame;

// Ends every process whose id the started scripts wrote down.
class StartedProcesses {
public:
    explicit StartedProcesses(fs::path list) : m_list(std::move(list)) {}
    ~StartedProcesses() {
        for (const pid_t pid : Pids()) kill(pid, SIGTERM);
    }
    std::vector<pid_t> Pids() const {
        std::vector<pid_t> pids;
        std::ifstream in(m_list);
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }

private:
    fs::path m_list;
};

// A program that takes its time to come up, as an office suite does: the
// script notes its start, waits, and then becomes the helper X client, whose
// copy bears the script's own name.
fs::path WriteSlowApplication(const fs::path& folder, const std::string& name, const fs::path& starts,
                              const fs::path& ready) {
    fs::create_directories(folder / "bin");
    const fs::path helper = CopyHelperAs(folder / "bin", name);
    const fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << "echo $$ >> '" << starts.string() << "'\n"
                          << "sleep 3\n"
                          << "exec '" << helper.string() << "' --ready '" << ready.string()
                          << "' --timeout 60\n";
    fs::permissions(script, fs::perms::owner_all, fs::perm_options::add);
    return script;
}

TEST(AppStartTest, KeysPressedWhileASlowApplicationStartsOpenOneCopy) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    PrepareProgramFolder(folder.Path(), slave);

    const fs::path starts = folder.Path() / "starts.txt";
    const fs::path ready = folder.Path() / "ready.txt";
    StartedProcesses started(starts);
    AppSpec app{2, u"Slow", WriteSlowApplication(folder.Path(), UniqueName("tvk-slow"), starts, ready)};
    app.keyTexts[0] = KeyText(u"F5", u"", u"", u"Refresh");
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {app}));

    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForDevice(slave)) << program.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << program.Stderr();

    // Every press is acknowledged, and while the first start is under way
    // none starts another copy.
    for (int press = 0; press < 12; ++press) {
        EXPECT_FRAMES(link->Exchange(CommandFrame(2, 1), kReplyWait), {Acknowledge()});
    }
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(ready); })) << "the application never showed its window";
    EXPECT_EQ(started.Pids().size(), 1u);

    // It runs now: the next press reaches it and starts nothing.
    EXPECT_FRAMES(link->Exchange(CommandFrame(2, 1), kReplyWait), {Acknowledge()});
    EXPECT_EQ(started.Pids().size(), 1u);
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

// The window search on the Linux desktop: the helper started through a
// link and configured by the same link.
TEST(AppStartTest, AnApplicationConfiguredByASymbolicLinkIsFound) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    CurrentFolderGuard keepFolder;
    X11Connection x;
    ASSERT_TRUE(x.IsOpen());
    fs::create_directories(folder.Path() / "lib");
    const fs::path real = CopyHelperAs(folder.Path() / "lib", UniqueName("tvk-real"));
    const fs::path link = folder.Path() / UniqueName("tvk-link");
    fs::create_symlink(real, link);
    XWindowClientProcess client;
    ASSERT_TRUE(client.Start(link, {"--windows", "2"}, folder.Path()));

    FakePlatform fake;
    LinuxDesktop desktop(x);
    const TelvantaPlatform p = fake.Get();
    CTelvantaDlg dlg(TelvantaPlatform{p.serialPorts, p.clock, p.ui, p.shutdown, p.restarter, p.settings, p.input,
                                      p.windowFocus, desktop, p.icons, p.plugins, p.display},
                     folder.Path());
    dlg.m_apps.push_back(std::make_unique<CAppEntry>());
    dlg.m_apps[0]->id = 2;
    dlg.m_apps[0]->SetPath(link.u16string());
    int index = -1;
    const std::vector<uint8_t> packet = CommandFrame(2, 1);
    std::vector<uint8_t> command(packet.begin(), packet.end());
    EXPECT_TRUE(dlg.ActivateApp(command.data(), index));
    EXPECT_EQ(dlg.m_apps[0]->windows.windowCount, 2);
    EXPECT_TRUE(desktop.ResolvedFileName(link.u16string()) == real.filename().u16string());
}

}  // namespace
