#include "platform/linux/DryRunShutdownExecutor.h"

#include <string>

void DryRunShutdownExecutor::Report(const char* action) {
    std::fprintf(m_out, "Telvanta: dry run: %s\n", action);
    std::fflush(m_out);
}

bool DryRunShutdownExecutor::ExitSystem(uint32_t flags) {
    // The force bit only says that applications are not asked first; the
    // action itself is in the other bits.
    switch (flags & ~kExitForce) {
        case kExitLogOff: Report("log off"); return true;
        case kExitShutdown: Report("power off"); return true;
        case kExitReboot: Report("reboot"); return true;
        default: {
            // Not an action a real executor could perform either.
            const std::string text = "unknown exit request " + std::to_string(flags);
            Report(text.c_str());
            return false;
        }
    }
}

bool DryRunShutdownExecutor::SetPowerState(bool suspend, bool) {
    Report(suspend ? "suspend" : "hibernate");
    return true;
}
