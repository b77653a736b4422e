#pragma once
// The program without windows: the Linux platform, the program object and
// its 100 ms tick, until SIGINT or SIGTERM asks for an orderly exit.

#include <filesystem>
#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/TelvantaDlg.h"
#include "platform/linux/ConsoleUserInterface.h"
#include "platform/linux/DryRunShutdownExecutor.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxRestarter.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "settings/StartupDefaults.h"

class CHeadlessEngine {
public:
    static constexpr int kTickMs = 100;

    // `restartArguments`: argv[0] and our own options, for a restart.
    CHeadlessEngine(std::filesystem::path programFolder, std::vector<std::string> restartArguments);

    // Runs until the program ends; the process's exit status: 0 after an
    // orderly exit, 1 when the program cannot start.
    int Run(const CommandLine& commandLine);

private:
    // Ticks on a steady 100 ms schedule until a signal arrives on
    // `signalFd` or the program object has exited by itself (a restart).
    void TickUntilSignal(int signalFd);

    LinuxSerialPorts m_serialPorts;
    LinuxClock m_clock;
    ConsoleUserInterface m_ui;
    // Always the dry run for now: the logind executor is not written yet.
    DryRunShutdownExecutor m_shutdown;
    LinuxRestarter m_restarter;
    CStartupDefaultsStore m_settings;
    CTelvantaDlg m_dlg;
};
