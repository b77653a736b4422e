#pragma once
// Carries out the phone's system requests that end the session or stop the
// machine, by handing them to the session manager (IPowerService).

#include <cstdint>

#include "platform/IPowerService.h"
#include "platform/IShutdownExecutor.h"

class CShutdownExecutor : public IShutdownExecutor {
public:
    explicit CShutdownExecutor(IPowerService& powerService) : m_powerService(powerService) {}

    // The action is chosen by the shutdown and reboot bits (neither means
    // log off); the force bit is accepted and changes nothing. False for a
    // request that names both actions or any other bit, and when the
    // session manager refuses.
    bool ExitSystem(uint32_t flags) override;

    // Hibernation (suspend false). There is no suspend action to hand a
    // request with suspend true to, so that one is refused.
    bool SetPowerState(bool suspend, bool force) override;

private:
    IPowerService& m_powerService;
};
