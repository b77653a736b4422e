// One running instance per program folder, and the restart that hands over
// from one instance to the next, on the built program.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/LinuxRestarter.h"
#include "platform/linux/RuntimeFiles.h"
#include "support/ScopedEnvironment.h"

namespace {

using namespace e2e;

constexpr const char* kShownLine = "another start asked this instance to show itself";

bool ProcessHoldsOpen(pid_t pid, const std::string& device) {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError).string() == device) return true;
    }
    return false;
}

// A program folder whose COM7 is a pseudo-terminal, so an instance with
// the link up can be seen holding it.
class InstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Language", m_folder.Path() / "Language",
                 fs::copy_options::recursive);
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&m_master, &slave, name, nullptr, nullptr), 0);
        close(slave);
        m_pty = name;
        std::ofstream(m_folder.Path() / "comports.cfg") << "COM7=" << m_pty << "\n";
    }
    void TearDown() override {
        if (m_master >= 0) close(m_master);
    }

    // Where the children started through ProgramProcess have their socket.
    fs::path SocketPath() const {
        support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", (m_xdg.Path() / "runtime").c_str());
        return InstanceSocketPath(m_folder.Path());
    }
    // Started, and answering on its socket.
    std::unique_ptr<ProgramProcess> StartInstance() {
        auto run = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg.Path(),
                                                    std::vector<std::string>{});
        EXPECT_TRUE(WaitUntil([&] { return run->HoldsOpen(m_pty); })) << run->Stderr();
        return run;
    }
    bool Said(const ProgramProcess& run, const std::string& text) const {
        return WaitUntil([&] { return run.Stderr().find(text) != std::string::npos; });
    }

    TempFolder m_folder;
    TempFolder m_xdg{"telvanta-e2e-xdg"};
    int m_master = -1;
    std::string m_pty;
};

TEST_F(InstanceTest, SecondStartAsksTheFirstToShowItselfAndEnds) {
    auto first = StartInstance();
    ProgramProcess second(m_folder.Path(), m_xdg.Path(), {"/start"});
    EXPECT_EQ(second.WaitForExit(), std::optional<int>(0)) << second.Stderr();
    EXPECT_NE(second.Stderr().find("telvanta: already running for the program folder"),
              std::string::npos)
        << second.Stderr();
    EXPECT_TRUE(Said(*first, kShownLine)) << first->Stderr();
    // The first carries on as before, link and all.
    EXPECT_TRUE(first->HoldsOpen(m_pty));
    EXPECT_EQ(first->Terminate(), std::optional<int>(0));
}

TEST_F(InstanceTest, AKilledInstancesSocketIsReplacedNotObeyed) {
    auto killed = StartInstance();
    ASSERT_EQ(kill(killed->Pid(), SIGKILL), 0);
    killed->WaitForExit();
    ASSERT_TRUE(fs::exists(SocketPath())) << "a killed instance leaves its socket behind";

    auto next = StartInstance();
    EXPECT_EQ(next->Stderr().find("already running"), std::string::npos) << next->Stderr();
    // The socket is the new instance's now: it answers there.
    InstanceReply reply;
    std::string error;
    EXPECT_EQ(CallRunningInstance(SocketPath(), {"show"}, reply, error), InstanceCall::Answered)
        << error;
    EXPECT_TRUE(Said(*next, kShownLine)) << next->Stderr();
    EXPECT_EQ(next->Terminate(), std::optional<int>(0));
}

// The process started for a restart waits in the restart lock, with the
// switches the old instance chose, until the old one lets the lock go.
TEST_F(InstanceTest, RestartedInstanceWaitsForTheLockThenStartsWithTheSwitches) {
    LinuxRestarter restarter({"telvanta", "--headless", "--dry-run", "--folder",
                              m_folder.Path().string()},
                             (fs::path(TELVANTA_PROGRAM_DIR) / "telvanta").string());
    ASSERT_TRUE(restarter.ActivateRestartProcess(u"/log/start"));
    const pid_t child = restarter.LastChild();
    const std::string pid = std::to_string(child);

    // The spawn returns while the kernel is still setting up the new
    // program's arguments, so they are waited for.
    const std::string switches("/Restart/log/start\0", 19);
    EXPECT_TRUE(WaitUntil([&] {
        return ReadText("/proc/" + pid + "/cmdline").find(switches) != std::string::npos;
    })) << ReadText("/proc/" + pid + "/cmdline");
    const bool waiting = WaitUntil([&] {
        return ReadText("/proc/locks").find("-> FLOCK  ADVISORY  WRITE " + pid + " ") !=
               std::string::npos;
    });
    EXPECT_TRUE(waiting) << ReadText("/proc/locks");
    EXPECT_FALSE(fs::exists(m_folder.Path() / "PacketLog.txt"));

    restarter.ReleaseRestartMutex();
    // Now it starts: logging from its start, the port opened.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(m_folder.Path() / "PacketLog.txt"); }));
    EXPECT_TRUE(WaitUntil([&] { return ProcessHoldsOpen(child, m_pty); }));
    kill(child, SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Two instances on two program folders are two programs; when both are set
// to the same device, the second finds it busy instead of reading the
// phone's bytes from under the first (as root too, whom exclusive use does
// not stop), and takes it once the first has ended.
TEST(SerialPortSharingTest, ASecondInstanceOnAnotherFolderFindsThePortBusy) {
    TempFolder first("telvanta-e2e-first");
    TempFolder second("telvanta-e2e-second");
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    for (const TempFolder* folder : {&first, &second}) {
        PrepareProgramFolder(folder->Path(), slave);
        ASSERT_TRUE(WriteProgramSettings(folder->Path(), {}));
    }
    ProgramProcess owner(first.Path(), first.Path() / "xdg", {"/start"});
    ASSERT_TRUE(owner.WaitForDevice(slave)) << owner.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << owner.Stderr();

    ProgramProcess other(second.Path(), second.Path() / "xdg", {"/start"});
    ASSERT_TRUE(WaitUntil([&] { return other.Stderr().find("in use by another program") != std::string::npos; }))
        << other.Stderr();
    // Every exchange is the first instance's alone.
    for (int round = 0; round < 5; ++round) EXPECT_TRUE(link->Connect(kReplyWait)) << round;
    EXPECT_FALSE(other.HoldsOpen(slave));

    EXPECT_EQ(owner.Terminate(), std::optional<int>(0)) << owner.Stderr();
    EXPECT_TRUE(other.WaitForDevice(slave)) << other.Stderr();
    EXPECT_EQ(other.Terminate(), std::optional<int>(0)) << other.Stderr();
}

}  // namespace
