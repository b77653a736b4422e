// The runtime files (instance lock, socket, restart lock) without
// $XDG_RUNTIME_DIR, on the built program, with a second local user (nobody,
// through setpriv) who tries to keep it from starting.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"
#include "platform/linux/RuntimeFiles.h"
#include "support/ScopedEnvironment.h"

namespace {

using namespace e2e;

constexpr uid_t kOtherUser = 65534;  // nobody

// A shared temporary folder like /tmp (sticky, open to all) standing in for
// it through TMPDIR, and a program folder whose phone is a pseudo-terminal.
class RuntimeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user through setpriv";
        // The temporary folder's parents must let the other user through.
        fs::permissions(m_shared.Path(), fs::perms::all | fs::perms::sticky_bit);
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_program.Path(), m_slave);
        ASSERT_TRUE(WriteProgramSettings(m_program.Path(), {}));
    }

    fs::path OwnFolder() const { return m_shared.Path() / ("telvanta-" + std::to_string(geteuid())); }

    // What the program's own code calls the files, with this environment.
    fs::path InstanceLock() const {
        support::ScopedEnvironment tmp("TMPDIR", m_shared.Path().c_str());
        support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", "");
        return InstanceLockPath(m_program.Path());
    }

    std::map<std::string, std::string> Environment() const {
        return {{"TMPDIR", m_shared.Path().string()},
                {"XDG_RUNTIME_DIR", ""},
                {"XDG_CONFIG_HOME", (m_program.Path() / "config").string()}};
    }

    ChildSetup Program(std::vector<std::string> words) const {
        std::vector<std::string> argv{"telvanta", "--headless", "--dry-run", "--folder",
                                      m_program.Path().string()};
        argv.insert(argv.end(), words.begin(), words.end());
        return ChildSetup(argv)
            .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
            .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
            .Redirect(support::OutputTo(STDERR_FILENO, m_program.Path() / "stderr.txt"))
            .Environment(Environment())
            .EndSignal(SIGKILL);
    }

    ProgramResult Ctl(const std::vector<std::string>& words) const {
        std::vector<std::string> all{"--folder", m_program.Path().string(), "ctl"};
        all.insert(all.end(), words.begin(), words.end());
        return RunProgram(m_program.Path(), all, Environment());
    }

    // The other user runs `command`.
    static std::vector<std::string> AsOtherUser(std::vector<std::string> command) {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(kOtherUser),
                                      "--regid=" + std::to_string(kOtherUser), "--clear-groups"};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    // The other user holds an flock on `file` (made by them) until the test ends.
    void HoldLockAsOtherUser(const fs::path& file) {
        // The shell locks and becomes the sleep, so the lock lives exactly
        // as long as the process the test ends.
        m_holders.push_back(std::make_unique<ChildProcess>(
            ChildSetup(AsOtherUser({"sh", "-c", "exec 9>>\"$0\" && flock 9 && exec sleep 600", file.string()}))
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                .EndSignal(SIGKILL)));
        ASSERT_TRUE(WaitUntil([&] {
            const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0) return false;
            const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
            close(fd);
            return held;
        })) << file;
    }

    TempFolder m_shared{"telvanta-e2e-tmp"};
    TempFolder m_program{"telvanta-e2e-runtime"};
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
    std::vector<std::unique_ptr<ChildProcess>> m_holders;
};

// The folder of ours in the temporary folder, put there or opened up by
// someone else, is refused at once, with one line, by the program and ctl.
TEST_F(RuntimeFolderTest, AFolderSomeoneElseControlsIsRefusedInOneLine) {
    const std::string own = OwnFolder().string();
    const fs::path elsewhere = m_shared.Path() / "elsewhere";
    struct Case {
        const char* name;
        std::vector<std::string> otherUserMakes;  // run as the other user first
        std::function<void()> weMake;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"made by another user", {"mkdir", "-m", "700", own}, {},
         "belongs to another user (uid 65534), who could keep this program from starting"},
        {"open to other users", {},
         [&] {
             fs::create_directory(own);
             fs::permissions(own, fs::perms::all);
         },
         "is open to other users (mode 0777)"},
        {"a link to another folder", {},
         [&] {
             fs::create_directory(elsewhere);
             fs::permissions(elsewhere, fs::perms::owner_all);
             fs::create_directory_symlink(elsewhere, own);
         },
         "is a symbolic link, not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(own, ignored);
        if (!c.otherUserMakes.empty()) {
            ChildProcess maker(ChildSetup(AsOtherUser(c.otherUserMakes))
                                   .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                                   .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null")));
            ASSERT_EQ(maker.WaitForExit(), std::optional<int>(0));
        }
        if (c.weMake) c.weMake();
        const std::string line = "the runtime folder " + own + " " + c.problem +
                                 "; remove it, or set XDG_RUNTIME_DIR to a folder only you can enter\n";
        ChildProcess start(Program({"/start"}));
        EXPECT_EQ(start.WaitForExit(std::chrono::seconds(3)), std::optional<int>(1));
        EXPECT_EQ(ReadText(m_program.Path() / "stderr.txt"), "telvanta: " + line);
        const ProgramResult status = Ctl({"status"});
        EXPECT_EQ(status.status, std::optional<int>(1));
        EXPECT_EQ(status.err, "telvanta ctl: " + line);
        EXPECT_FALSE(fs::exists(elsewhere / InstanceLock().filename())) << "nothing made through the link";
    }
    std::error_code ignored;
    fs::remove_all(own, ignored);
}

// Locks another user made and holds under the names every user could
// compute (the instance lock of this folder, the restart lock) hold nothing
// up: a start, a restart's start and ctl go on at once, and a clean exit
// leaves no lock and no socket behind.
TEST_F(RuntimeFolderTest, AnotherUsersLocksInTheSharedFolderHoldNothingUp) {
    const fs::path sharedInstanceLock = m_shared.Path() / InstanceLock().filename();
    HoldLockAsOtherUser(sharedInstanceLock);
    HoldLockAsOtherUser(m_shared.Path() / "TELVANTA-RESTART-MUTEX_NAME");

    ChildProcess instance(Program({"/Restart", "/start"}));
    ASSERT_TRUE(WaitUntil([&] { return instance.HoldsOpen(m_slave); }, std::chrono::seconds(4)))
        << ReadText(m_program.Path() / "stderr.txt");
    EXPECT_TRUE(m_link->Connect(kReplyWait));
    const ProgramResult status = Ctl({"status"});
    EXPECT_EQ(status.status, std::optional<int>(0)) << status.err;
    EXPECT_NE(status.out.find("running on"), std::string::npos) << status.out;

    struct stat folder {};
    ASSERT_EQ(lstat(OwnFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(fs::exists(InstanceLock()));
    EXPECT_EQ(instance.Terminate(), std::optional<int>(0)) << ReadText(m_program.Path() / "stderr.txt");
    // The lock and the socket go with a clean exit.
    EXPECT_FALSE(fs::exists(InstanceLock()));
    EXPECT_FALSE(fs::exists(fs::path(InstanceLock()).replace_extension(".socket")));
}

}  // namespace
