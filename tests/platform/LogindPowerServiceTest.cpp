// The logind power service against a fake logind on a private dbus-daemon
// that each test starts for itself: the system bus is never touched, so no
// test can power anything off. This executable has no Qt application object,
// like the headless program, so the calls are seen to work without one.
// And the dry run, which stands in for logind with --dry-run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ShutdownExecutor.h"
#include "platform/linux/DryRunPowerService.h"
#include "platform/linux/LogindPowerService.h"

namespace fs = std::filesystem;

namespace {

// Long enough for a process to start and answer; only reached when broken.
constexpr int kStartLimitMs = 5000;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "telvanta-logind-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A process of the test whose standard output comes back through a pipe
// (and its standard error goes to `errorFile` when one is named); ended with
// SIGTERM when the test is done with it.
class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args, const fs::path& errorFile = {}) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (!errorFile.empty()) {
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        m_stdout = fds[0];
    }
    ~ChildProcess() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0) close(m_stdout);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first line the process writes, if it comes within the limit.
    std::optional<std::string> ReadLine(int limitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        std::string line;
        while (m_pid > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd watched{m_stdout, POLLIN, 0};
            if (left.count() <= 0 || poll(&watched, 1, static_cast<int>(left.count())) <= 0) break;
            char c = 0;
            if (read(m_stdout, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return std::nullopt;
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
};

// A dbus-daemon of our own that lets anyone own any name. What it says goes
// to "bus.log" (as root it complains that it may not raise its file limit).
class PrivateBus {
public:
    explicit PrivateBus(const fs::path& folder) {
        const fs::path config = folder / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:dir=" << folder.string() << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        m_daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"},
            folder / "bus.log");
        m_address = m_daemon->ReadLine(kStartLimitMs).value_or("");
    }
    const std::string& Address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

// XDG_SESSION_ID set (or unset, for nullptr) while the object lives.
class ScopedSessionId {
public:
    explicit ScopedSessionId(const char* value) {
        if (const char* old = std::getenv(kName)) m_old = old;
        if (value) {
            setenv(kName, value, 1);
        } else {
            unsetenv(kName);
        }
    }
    ~ScopedSessionId() {
        if (m_old) {
            setenv(kName, m_old->c_str(), 1);
        } else {
            unsetenv(kName);
        }
    }

private:
    static constexpr const char* kName = "XDG_SESSION_ID";
    std::optional<std::string> m_old;
};

class LogindPowerServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_bus = std::make_unique<PrivateBus>(m_folder.Path());
        ASSERT_FALSE(m_bus->Address().empty())
            << "dbus-daemon did not start (the package dbus provides it): "
            << std::ifstream(m_folder.Path() / "bus.log").rdbuf();
    }

    // Starts the fake logind with its extra switches and waits until it owns
    // the name.
    void StartLogind(std::vector<std::string> switches = {}) {
        std::vector<std::string> args{std::string(TELVANTA_HELPER_DIR) + "/fake_logind",
                                      m_bus->Address(), RecordPath().string()};
        args.insert(args.end(), switches.begin(), switches.end());
        m_logind.reset();  // it owns the name the next one asks for
        m_logind = std::make_unique<ChildProcess>(std::move(args));
        ASSERT_EQ(m_logind->ReadLine(kStartLimitMs), std::optional<std::string>("ready"));
    }

    fs::path RecordPath() const { return m_folder.Path() / "calls.txt"; }

    std::vector<std::string> RecordedCalls() const {
        std::ifstream in(RecordPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempFolder m_folder;
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<ChildProcess> m_logind;
};

using Action = bool (IPowerService::*)();

const std::string kManager = "/org/freedesktop/login1 org.freedesktop.login1.Manager ";
const std::string kSessionTerminate =
    "/org/freedesktop/login1/session/c7 org.freedesktop.login1.Session Terminate ()";

std::string SessionLookup() {
    return kManager + "GetSessionByPID (u) " + std::to_string(getpid());
}

TEST_F(LogindPowerServiceTest, EachActionIsOneCallWithItsArguments) {
    struct Case {
        const char* name;
        Action action;
        const char* sessionId;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"power off", &IPowerService::PowerOff, "c7", {kManager + "PowerOff (b) false"}},
        {"reboot", &IPowerService::Reboot, "c7", {kManager + "Reboot (b) false"}},
        {"hibernate", &IPowerService::Hibernate, "c7", {kManager + "Hibernate (b) false"}},
        {"log off, session from the environment", &IPowerService::TerminateOwnSession, "c7",
         {kManager + "TerminateSession (s) c7"}},
        {"log off, session asked of logind", &IPowerService::TerminateOwnSession, nullptr,
         {SessionLookup(), kSessionTerminate}},
        {"log off, empty session variable", &IPowerService::TerminateOwnSession, "",
         {SessionLookup(), kSessionTerminate}},
    };
    StartLogind();
    LogindPowerService service(m_bus->Address());
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSessionId session(c.sessionId);
        EXPECT_TRUE((service.*c.action)());
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(RecordedCalls(), expected);
    }
}

TEST_F(LogindPowerServiceTest, AnErrorReplyGivesFalse) {
    struct Case {
        const char* failing;
        Action action;
        const char* sessionId;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"PowerOff", &IPowerService::PowerOff, nullptr, {kManager + "PowerOff (b) false"}},
        {"Reboot", &IPowerService::Reboot, nullptr, {kManager + "Reboot (b) false"}},
        // a machine without hibernation support
        {"Hibernate", &IPowerService::Hibernate, nullptr, {kManager + "Hibernate (b) false"}},
        {"TerminateSession", &IPowerService::TerminateOwnSession, "c7",
         {kManager + "TerminateSession (s) c7"}},
        // not in any session: nothing is terminated
        {"GetSessionByPID", &IPowerService::TerminateOwnSession, nullptr, {SessionLookup()}},
        {"Terminate", &IPowerService::TerminateOwnSession, nullptr,
         {SessionLookup(), kSessionTerminate}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        fs::remove(RecordPath());
        StartLogind({"--fail", c.failing});
        ScopedSessionId session(c.sessionId);
        LogindPowerService service(m_bus->Address());
        EXPECT_FALSE((service.*c.action)());
        EXPECT_EQ(RecordedCalls(), c.calls);
    }
}

TEST_F(LogindPowerServiceTest, AnUnansweredCallEndsWithTheTimeOut) {
    StartLogind({"--no-reply", "Reboot"});
    LogindPowerService service(m_bus->Address(), 200);
    EXPECT_FALSE(service.Reboot());
    EXPECT_EQ(RecordedCalls(), std::vector<std::string>{kManager + "Reboot (b) false"});
    // The connection is usable again for the next action.
    EXPECT_TRUE(service.PowerOff());
}

TEST_F(LogindPowerServiceTest, WithoutLogindOrWithoutABusEveryActionFails) {
    ScopedSessionId session(nullptr);
    const std::string noSocket = "unix:path=" + (m_folder.Path() / "no-bus").string();
    // A bus nobody on which owns the name, and no bus at all.
    for (const std::string& address : {m_bus->Address(), noSocket}) {
        SCOPED_TRACE(address);
        LogindPowerService service(address);
        for (const Action action : {&IPowerService::PowerOff, &IPowerService::Reboot,
                                    &IPowerService::Hibernate,
                                    &IPowerService::TerminateOwnSession}) {
            EXPECT_FALSE((service.*action)());
        }
    }
}

// Everything written to a memory stream, read back.
class CapturedStream {
public:
    CapturedStream() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~CapturedStream() {
        if (m_file) std::fclose(m_file);
        std::free(m_buffer);
    }
    std::FILE* File() const { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

// The executor as the headless program builds it with --dry-run: the request
// becomes one line and a success, and nothing else.
TEST(DryRunPowerServiceTest, WritesTheActionInsteadOfPerformingIt) {
    struct Case {
        uint32_t flags;
        const char* line;
        bool result;
    };
    const Case cases[] = {
        {kExitShutdown | kExitForce, "Telvanta: dry run: power off\n", true},
        {kExitLogOff | kExitForce, "Telvanta: dry run: log off\n", true},
        {kExitReboot | kExitForce, "Telvanta: dry run: reboot\n", true},
        {kExitShutdown | kExitReboot, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CapturedStream out;
        DryRunPowerService dryRun(out.File());
        CShutdownExecutor executor(dryRun);
        EXPECT_EQ(executor.ExitSystem(c.flags), c.result);
        EXPECT_EQ(out.Text(), c.line);
    }
    CapturedStream out;
    DryRunPowerService dryRun(out.File());
    CShutdownExecutor executor(dryRun);
    EXPECT_TRUE(executor.SetPowerState(false, false));
    EXPECT_EQ(out.Text(), "Telvanta: dry run: hibernate\n");
}

}  // namespace
