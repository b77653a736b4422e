// The X server's own screen saver, started the way a user's idle time or
// `xset` starts it, closes the link of the running program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "e2e/RemoteControlSupport.h"

namespace {

using namespace e2e;

// Turns the screen saver off again, so later tests see the screen.
struct ScreenSaverReset {
    ~ScreenSaverReset() { (void)std::system("xset s reset >/dev/null 2>&1"); }
};

TEST(ScreenSaverTest, TheSystemsScreenSaverStopsTheLink) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    PrepareProgramFolder(folder.Path(), slave);
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {}));

    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForDevice(slave)) << program.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << program.Stderr();

    ScreenSaverReset reset;
    ASSERT_EQ(std::system("xset s activate"), 0);
    EXPECT_TRUE(WaitUntil([&] { return !program.HoldsOpen(slave); }))
        << "the port stayed open under the screen saver\n" << program.Stderr();
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

}  // namespace
