#pragma once
// The power and session actions of --dry-run: each one is only written to
// standard error (or the stream given) and reported as done, so the whole
// path from the phone's request to the action can be tried on a machine that
// must stay up.

#include <cstdio>

#include "platform/IPowerService.h"

class DryRunPowerService : public IPowerService {
public:
    explicit DryRunPowerService(std::FILE* out = stderr) : m_out(out) {}

    bool PowerOff() override { return Report("power off"); }
    bool Reboot() override { return Report("reboot"); }
    bool Hibernate() override { return Report("hibernate"); }
    bool TerminateOwnSession() override { return Report("log off"); }

private:
    bool Report(const char* action);

    std::FILE* m_out;
};
