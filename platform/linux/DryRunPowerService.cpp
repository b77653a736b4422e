#include "platform/linux/DryRunPowerService.h"

bool DryRunPowerService::Report(const char* action) {
    std::fprintf(m_out, "Telvanta: dry run: %s\n", action);
    // The machine would be going down now: make sure the line is out.
    std::fflush(m_out);
    return true;
}
