#pragma once
// The program with its desktop shell: the Linux platform, the program
// object, and its windows (main window, tray icon, shutdown bar), driven by
// Qt's event loop.

#include <QObject>
#include <QSocketNotifier>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs/applications/AppListDlg.h"
#include "core/CommandLine.h"
#include "core/ShutdownExecutor.h"
#include "core/TelvantaDlg.h"
#include "platform/IPowerService.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/LinuxClock.h"
#include "platform/linux/LinuxRestarter.h"
#include "platform/linux/BluetoothPorts.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "platform/linux/XdgAutostart.h"
#include "platform/linux/web/LwsWebLink.h"
#include "shell/dialogs/web/WebPhoneDlg.h"
#include "platform/linux/DlopenPluginLibraries.h"
#include "plugins/PluginManager.h"
#include "shell/dialogs/plugins/PluginsDlg.h"
#include "settings/SettingsFile.h"
#include "shell/dialogs/keys/KeysDlg.h"
#include "shell/DesktopBackends.h"
#include "shell/LinkLoop.h"
#include "shell/desktop/QtLinkDriver.h"
#include "shell/dialogs/general/GeneralOptionsDlg.h"
#include "shell/desktop/MainWindow.h"
#include "shell/dialogs/port/PortOptionsDlg.h"
#include "shell/desktop/QtUserInterface.h"
#include "shell/desktop/ShellCommands.h"
#include "shell/desktop/ShutdownMessageWnd.h"
#include "shell/desktop/TrayIcon.h"
#include "shell/desktop/UrlOpener.h"


class CDesktopProgram : public QObject, public IShellCommands {
    Q_OBJECT
public:
    // `skinned`: the look, chosen by the start folder's "noskin.cfg".
    // `instance`: the claimed instance socket to answer on, or none.
    CDesktopProgram(std::filesystem::path programFolder, std::vector<std::string> restartArguments,
                    bool dryRun, bool skinned, CInstanceServer* instance);
    ~CDesktopProgram() override;

    // SIGINT, SIGTERM and SIGHUP end the program in order; they must be
    // blocked in every thread, so main() calls this before Qt starts any.
    static bool BlockExitSignals();

    // Start-up; false when the program cannot run (the caller ends then).
    bool Start(const CommandLine& commandLine);

    bool HasDialog(int command) const override;
    void OpenDialog(int command) override;
    void OpenHelp(const char* anchor) override;
    void ShowAbout() override;
    void Exit() override;

    CMainWindow& MainWindow() { return m_mainWindow; }
    CTelvantaDlg& Program() { return m_dlg; }

private:
    static sigset_t ExitSignals();
    CKeysDlg& KeysDialog();
    void WatchSignals();
    void OnSignal();
    void ExitWhenSafe();

    LinuxSerialPorts m_serialPorts;
    // The serial devices and, as COM255, a phone connected over Bluetooth.
    BluetoothPorts m_ports{m_serialPorts};
    LinuxClock m_clock;
    CQtUserInterface m_ui;
    std::unique_ptr<IPowerService> m_powerService;
    CShutdownExecutor m_shutdown;
    LinuxRestarter m_restarter;
    AtomicFileReplacer m_settingsWriter;
    XdgAutostart m_autostart;
    CSettingsFile m_settings{m_settingsWriter, m_autostart};
    CDesktopBackends m_desktop;
    DlopenPluginLibraries m_pluginLibraries;
    CPluginManager m_plugins{m_pluginLibraries, m_desktop.WindowClasses()};
    // The program object hands phones to it and must end before it.
    CLwsWebLink m_webLink;
    CTelvantaDlg m_dlg;
    CMainWindow m_mainWindow;
    CShutdownMessageWnd m_shutdownBar;
    CTrayIcon m_tray;
    CUrlOpener m_urlOpener;
    // The option dialogs, created hidden with the program.
    CPortOptionsDlg m_portOptionsDlg{m_dlg};
    CPluginsDlg m_pluginsDlg{m_dlg, m_plugins};
    CGeneralOptionsDlg m_generalOptionsDlg;
    // Made when first opened, so start-up need not build its pictures.
    std::unique_ptr<CKeysDlg> m_pKeysDlg;
    CAppListDlg m_appListDlg{m_dlg, *this};
    CWebPhoneDlg m_webPhoneDlg{m_dlg};
    // The loop that wakes the program when something is due.
    std::unique_ptr<CLinkLoop> m_pLoop;
    std::unique_ptr<CQtLinkDriver> m_pDriver;
    int m_signalFd = -1;
    bool m_bExitRequested = false;
    bool m_bExited = false;
    bool m_bMainLoopRunning = false;
    std::unique_ptr<QSocketNotifier> m_pSignalNotifier;
    CInstanceServer* m_pInstance;
};
