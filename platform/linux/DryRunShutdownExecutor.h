#pragma once
// Stands in for powering the machine off: each request is only written to
// standard error. Until the logind executor exists the headless program
// always uses this one.

#include <cstdio>

#include "platform/IShutdownExecutor.h"

class DryRunShutdownExecutor : public IShutdownExecutor {
public:
    explicit DryRunShutdownExecutor(std::FILE* out = stderr) : m_out(out) {}

    bool ExitSystem(uint32_t flags) override;
    bool SetPowerState(bool suspend, bool force) override;

private:
    void Report(const char* action);

    std::FILE* m_out;
};
