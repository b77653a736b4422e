// The headless program's loop, on the built program and a pseudo-terminal:
// a frame that arrives in pieces is read whole and answered, and control
// clients that connect and say nothing hold up neither the phone, nor
// `telvanta ctl`, nor the exit.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"

namespace {

using namespace e2e;
using SteadyClock = std::chrono::steady_clock;

class WakeLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), m_slave);
        for (const auto& [name, folder] : m_environment) fs::create_directories(folder);
        fs::permissions(m_xdg / "runtime", fs::perms::owner_all);
        ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {}));
        m_instance = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg,
                                                      std::vector<std::string>{"/start"});
        ASSERT_TRUE(m_instance->WaitForDevice(m_slave)) << m_instance->Stderr();
        ASSERT_TRUE(m_link->Connect(kReplyWait)) << m_instance->Stderr();
    }

    ProgramResult Ctl(std::vector<std::string> words) {
        words.insert(words.begin(), {"--folder", m_folder.Path().string(), "ctl"});
        return RunProgram(m_folder.Path(), words, m_environment);
    }

    // The instance's socket, wherever under the runtime folder it is kept.
    std::optional<fs::path> FindSocket() const {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(m_xdg / "runtime", error)) {
            if (entry.is_socket(error)) return entry.path();
        }
        return std::nullopt;
    }

    TempFolder m_folder;
    fs::path m_xdg = m_folder.Path() / "xdg";
    std::map<std::string, std::string> m_environment{
        {"XDG_CONFIG_HOME", (m_xdg / "config").string()},
        {"XDG_DATA_HOME", (m_xdg / "data").string()},
        {"XDG_RUNTIME_DIR", (m_xdg / "runtime").string()}};
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
    std::unique_ptr<ProgramProcess> m_instance;
};

TEST_F(WakeLoopTest, AFrameInThreePiecesIsReadWholeAndAnswered) {
    std::vector<uint8_t> frame = phone::CommandFrame(1, 5);
    const std::vector<uint8_t> flush = phone::SystemFrame(34);
    frame.insert(frame.end(), flush.begin(), flush.end());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        m_link->Discard();
        const std::size_t third = frame.size() / 3;
        ASSERT_TRUE(m_link->Send({frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(third)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_link->Send({frame.begin() + static_cast<std::ptrdiff_t>(third),
                                  frame.begin() + static_cast<std::ptrdiff_t>(2 * third)}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(m_link->Send({frame.begin() + static_cast<std::ptrdiff_t>(2 * third), frame.end()}));
        EXPECT_FRAMES(m_link->ReadUntilAcknowledge(kReplyWait), {Acknowledge()});
    }
}

TEST_F(WakeLoopTest, SilentControlClientsHoldUpNeitherThePhoneNorCtlNorTheExit) {
    const std::optional<fs::path> socketPath = FindSocket();
    ASSERT_TRUE(socketPath) << "no instance socket under " << (m_xdg / "runtime");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath->string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath->c_str());

    // Before the mend each of these held the loop for half a second.
    constexpr int kSilent = 500;
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        // A full backlog refuses at once; the instance takes them as fast as they come.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
            if (errno != EAGAIN) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        silent.push_back(fd);
    }

    const auto before = SteadyClock::now();
    const ProgramResult status = Ctl({"status"});
    const auto tookCtl = SteadyClock::now() - before;
    EXPECT_EQ(status.status, std::optional<int>(0)) << status.err;
    EXPECT_NE(status.out.find("phone: connected"), std::string::npos) << status.out;
    // Silent callers used to add up to minutes here; a second is lenient
    // for a loaded machine and still far from that.
    EXPECT_LT(tookCtl, std::chrono::seconds(2));

    const auto beforeKey = SteadyClock::now();
    EXPECT_FRAMES(m_link->Exchange(phone::CommandFrame(1, 5), kReplyWait), {Acknowledge()});
    EXPECT_LT(SteadyClock::now() - beforeKey, std::chrono::seconds(1));

    const auto beforeExit = SteadyClock::now();
    EXPECT_EQ(m_instance->Terminate(), std::optional<int>(0)) << m_instance->Stderr();
    EXPECT_LT(SteadyClock::now() - beforeExit, std::chrono::seconds(2));
    for (int fd : silent) close(fd);
}

}  // namespace
