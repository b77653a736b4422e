// The built headless program with a real plug-in folder, over a
// pseudo-terminal as the phone reaches it: the plug-ins it loads are in the
// phone's program list, and a command for a program number that no plug-in
// carries is answered with the acknowledgement alone, so the phone never
// waits out its time-out.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace {

using namespace e2e;
using phone::SystemFrame;

constexpr uint8_t kAppListRequest = 1;

TEST(HeadlessPluginTest, LoadedPluginIsListedAndAnUnknownIdGetsTheAcknowledgementAlone) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    PrepareProgramFolder(folder.Path(), slave);
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {}));
    fs::create_directories(folder.Path() / "plugin" / "example");
    fs::copy_file(TELVANTA_EXAMPLE_PLUGIN,
                  folder.Path() / "plugin" / "example" / "example-plugin.so");

    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitForDevice(slave)) << program.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << program.Stderr();

    EXPECT_FRAMES(link->Exchange(SystemFrame(kAppListRequest), kReplyWait),
                  {SystemReply(2), ListEntry(230, "Example"), SystemReply(3), Acknowledge()});
    for (const uint8_t key : {uint8_t{14}, uint8_t{27}, uint8_t{29}}) {
        SCOPED_TRACE(key);
        EXPECT_FRAMES(link->Exchange(phone::CommandFrame(250, key), kReplyWait), {Acknowledge()});
    }
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
    // Nothing went wrong on the way: no load message on standard error.
    EXPECT_EQ(program.Stderr().find("Plug-in"), std::string::npos) << program.Stderr();
}

}  // namespace
