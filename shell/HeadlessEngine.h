#pragma once
// The program without windows: the Linux platform and the program object,
// driven by a loop that sleeps until something is due, until SIGINT,
// SIGTERM or SIGHUP asks for an orderly exit; between passes it answers
// other processes on the instance socket.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/CommandLine.h"
#include "core/ShutdownExecutor.h"
#include "core/TelvantaDlg.h"
#include "platform/IPowerService.h"
#include "platform/linux/ConsoleUserInterface.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxRestarter.h"
#include "platform/linux/BluetoothPorts.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "platform/linux/DlopenPluginLibraries.h"
#include "plugins/PluginManager.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/web/LwsWebLink.h"
#include "settings/SettingsFile.h"
#include "shell/DesktopBackends.h"

class CHeadlessEngine {
public:
    // `restartArguments`: argv[0] and our own options, for a restart.
    // `dryRun`: power and session actions are only written to standard error.
    // `instance`: the claimed instance socket to answer on, or none.
    // `connectDisplay` false: no X display is used, for editing the settings.
    CHeadlessEngine(std::filesystem::path programFolder, std::vector<std::string> restartArguments,
                    bool dryRun, CInstanceServer* instance, bool connectDisplay = true);

    // Runs until the program ends; the process's exit status: 0 after an
    // orderly exit, 1 when the program cannot start.
    int Run(const CommandLine& commandLine);

    // Instead of Run, while no instance runs: the language and the folder's
    // settings read as the start-up reads them, nothing else started, so
    // that the settings can be changed. False when there is no language.
    bool LoadSettingsOnly();
    CTelvantaDlg& Program() { return m_dlg; }
    IWebLink& WebLink() { return m_webLink; }

private:
    // Sleeps until something is due or a descriptor wakes it, and runs the
    // program's passes, until a signal arrives on `signalFd` or the program
    // object has exited by itself (a restart).
    void RunUntilSignal(int signalFd);
    // When the language could not be loaded for editing the settings: why, with the path.
    void SayWhatIsMissing() const;
    // After a start-up in the default language: where the chosen one was looked for.
    void SayWhichLanguageFileIsMissing() const;
    // The web phone's address, pairing code and QR code, on the terminal.
    void ShowWebPairing();

    std::filesystem::path m_programFolder;
    CInstanceServer* m_instance;
    LinuxSerialPorts m_serialPorts;
    // The serial devices and, as COM255, a phone connected over Bluetooth.
    BluetoothPorts m_ports{m_serialPorts};
    LinuxClock m_clock;
    ConsoleUserInterface m_ui;
    // logind, or with --dry-run the line on standard error.
    std::unique_ptr<IPowerService> m_powerService;
    CShutdownExecutor m_shutdown;
    LinuxRestarter m_restarter;
    AtomicFileReplacer m_settingsWriter;
    XdgAutostart m_autostart;
    CSettingsFile m_settings{m_settingsWriter, m_autostart};
    // Before the program object: its input executor uses the injector until it ends.
    CDesktopBackends m_desktop;
    DlopenPluginLibraries m_pluginLibraries;
    CPluginManager m_plugins{m_pluginLibraries, m_desktop.WindowClasses()};
    // The program object hands phones to it and must end before it.
    CLwsWebLink m_webLink;
    CTelvantaDlg m_dlg;
};
