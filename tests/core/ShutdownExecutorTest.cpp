// Which session-manager action each exit and power request becomes, seen
// through a power service that only records.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ShutdownExecutor.h"

namespace {

// Writes each call down before answering with result, so a call that reports failure still leaves
// its entry in actions.
class RecordingPowerService : public IPowerService {
public:
    bool PowerOff() override { return Record("power off"); }
    bool Reboot() override { return Record("reboot"); }
    bool Hibernate() override { return Record("hibernate"); }
    bool TerminateOwnSession() override { return Record("log off"); }

    std::vector<std::string> actions;
    bool result = true;

private:
    bool Record(const char* action) {
        actions.emplace_back(action);
        return result;
    }
};

struct ExitCase {
    uint32_t flags;
    const char* action;  // nullptr: refused without asking the service
};

// An action is accepted alone or with kExitForce, and force changes nothing in the service call.
// An unknown bit refuses the whole request rather than being masked off: kExitShutdown | 8 must
// not become a plain power off.
const ExitCase kExitCases[] = {
    // What the phone's requests and the countdown send.
    {kExitShutdown | kExitForce, "power off"},
    {kExitLogOff | kExitForce, "log off"},
    {kExitReboot | kExitForce, "reboot"},
    // The same actions without force.
    {kExitLogOff, "log off"},
    {kExitShutdown, "power off"},
    {kExitReboot, "reboot"},
    // Both actions at once, or bits that name no action of ours.
    {kExitShutdown | kExitReboot, nullptr},
    {kExitShutdown | kExitReboot | kExitForce, nullptr},
    {8, nullptr},
    {kExitShutdown | 8, nullptr},
    {0x10 | kExitForce, nullptr},
    {0x80000000u | kExitReboot, nullptr},
};

TEST(ShutdownExecutorTest, ExitSystemChoosesTheActionByItsBits) {
    // Both answers are needed: with a service that says true, a false from a refused request can
    // come from the executor alone, and with one that says false, an accepted request must hand
    // the failure back.
    for (const bool serviceResult : {true, false}) {
        for (const ExitCase& c : kExitCases) {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << ", service says "
                                            << serviceResult);
            RecordingPowerService service;
            service.result = serviceResult;
            CShutdownExecutor executor(service);
            const bool done = executor.ExitSystem(c.flags);
            if (c.action == nullptr) {
                EXPECT_FALSE(done);
                // A false result alone would look the same as a service call that failed, so the
                // empty record is what proves the service was not asked.
                EXPECT_TRUE(service.actions.empty());
            } else {
                EXPECT_EQ(done, serviceResult);
                // Comparing the whole vector also catches a second call, such as a power off
                // followed by a reboot.
                EXPECT_EQ(service.actions, std::vector<std::string>{c.action});
            }
        }
    }
}

// The force argument makes no difference on either side: hibernation goes ahead with or without
// it, and suspend is refused before the service hears of it.
TEST(ShutdownExecutorTest, SetPowerStateHibernatesAndRefusesSuspend) {
    struct Case {
        bool suspend;
        bool force;
        const char* action;
    };
    const Case cases[] = {
        {false, false, "hibernate"},  // what system request 24 sends
        {false, true, "hibernate"},
        {true, false, nullptr},
        {true, true, nullptr},
    };
    for (const bool serviceResult : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "suspend " << c.suspend << ", force " << c.force
                                            << ", service says " << serviceResult);
            RecordingPowerService service;
            service.result = serviceResult;
            CShutdownExecutor executor(service);
            const bool done = executor.SetPowerState(c.suspend, c.force);
            if (c.action == nullptr) {
                EXPECT_FALSE(done);
                EXPECT_TRUE(service.actions.empty());
            } else {
                EXPECT_EQ(done, serviceResult);
                EXPECT_EQ(service.actions, std::vector<std::string>{c.action});
            }
        }
    }
}

}  // namespace
