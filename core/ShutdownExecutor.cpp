#include "core/ShutdownExecutor.h"

bool CShutdownExecutor::ExitSystem(uint32_t flags) {
    // The session manager never asks applications whether they may close,
    // so a request with the force bit and one without end the same way.
    switch (flags & ~kExitForce) {
        case kExitLogOff: return m_powerService.TerminateOwnSession();
        case kExitShutdown: return m_powerService.PowerOff();
        case kExitReboot: return m_powerService.Reboot();
        default: return false;  // both actions at once, or bits we do not know
    }
}

bool CShutdownExecutor::SetPowerState(bool suspend, bool) {
    if (suspend) return false;
    return m_powerService.Hibernate();
}
