// The logind power service against a fake logind on a private dbus-daemon
// that each test starts for itself: the system bus is never touched, so no
// test can power anything off. This executable has no Qt application object,
// like the headless program, so the calls are seen to work without one.
// And the dry run, which stands in for logind with --dry-run.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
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
#include "support/CapturedStream.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using support::CapturedStream;
using support::ChildProcess;
using support::ChildSetup;

// Long enough for a process to start and answer; only reached when broken.
constexpr std::chrono::milliseconds kStartLimit = std::chrono::seconds(5);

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
        m_daemon = std::make_unique<ChildProcess>(
            ChildSetup({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                        "--print-address=1"})
                .Redirect(support::OutputToPipe(STDOUT_FILENO))
                .Redirect(support::OutputTo(STDERR_FILENO, folder / "bus.log")));
        m_address = m_daemon->ReadLine(kStartLimit).value_or("");
    }
    const std::string& Address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

// XDG_SESSION_ID set (or unset, for nullptr) while the object lives.
class ScopedSessionId : public support::ScopedEnvironment {
public:
    explicit ScopedSessionId(const char* value)
        : support::ScopedEnvironment("XDG_SESSION_ID", value) {}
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
        m_logind = std::make_unique<ChildProcess>(
            ChildSetup(std::move(args)).Redirect(support::OutputToPipe(STDOUT_FILENO)));
        ASSERT_EQ(m_logind->ReadLine(kStartLimit), std::optional<std::string>("ready"));
    }

    fs::path RecordPath() const { return m_folder.Path() / "calls.txt"; }

    std::vector<std::string> RecordedCalls() const { return support::ReadLines(RecordPath()); }

    support::TempFolder m_folder{"telvanta-logind"};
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
