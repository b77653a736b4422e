#include "shell/desktop/DesktopProgram.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/InstanceRequests.h"
#include "core/TextCodec.h"
#include "platform/linux/DryRunPowerService.h"
#include "platform/linux/LogindPowerService.h"
#include "shell/BluetoothLink.h"
#include "shell/desktop/AboutDlg.h"
#include "shell/desktop/HelpOpener.h"
#include "shell/dialogs/keys/KeysDlg.h"

namespace {

constexpr int kAboutCaption = 158;
// How often an exit that waits for open boxes to close looks again.
constexpr int kExitRetryMs = 20;

std::unique_ptr<IPowerService> MakePowerService(bool dryRun) {
    if (dryRun) return std::make_unique<DryRunPowerService>();
    return std::make_unique<LogindPowerService>();
}

// A note that must not hold up the program: the box stays until read, the
// program carries on.
void ShowNote(const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Telvanta"), text,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace

CDesktopProgram::CDesktopProgram(std::filesystem::path programFolder,
                                 std::vector<std::string> restartArguments, bool dryRun,
                                 bool skinned, CInstanceServer* instance)
    : m_serialPorts(programFolder),
      m_powerService(MakePowerService(dryRun)),
      m_shutdown(*m_powerService),
      m_restarter(restartArguments),
      m_pluginLibraries(std::filesystem::absolute(programFolder) / kPluginCrashFile),
      m_webLink(programFolder, programFolder / "web"),
      m_dlg(TelvantaPlatform{m_ports, m_clock, m_ui, m_shutdown, m_restarter, m_settings,
                             m_desktop.Input(), m_desktop.WindowFocus(), m_desktop.Desktop(),
                             m_desktop.Icons(), m_plugins, m_desktop.Display()},
            programFolder),
      m_mainWindow(m_dlg, *this),
      m_shutdownBar(m_dlg),
      m_tray(m_dlg, m_mainWindow, *this),
      m_generalOptionsDlg(m_dlg, *this,
                          [this] {
                              // Only the skinned look has pictures to load.
                              if (!m_mainWindow.IsSkinned()) return;
                              const bool loaded = m_mainWindow.LoadSkin(false, [this](const QString& text) {
                                  m_ui.ShowMessageBox(text.toStdU16String(), u"Telvanta",
                                                      MessageIcon::Warning, MessageButtons::Ok);
                              });
                              // The skin on the screen stayed: so do the
                              // settings, or the next start would find the
                              // damaged one.
                              if (!loaded) {
                                  m_dlg.m_generalOptions.skinFolder =
                                      m_mainWindow.SkinFolder().toStdU16String();
                              }
                              m_mainWindow.ResetSkinImages();
                          }),
      m_pInstance(instance) {
    m_plugins.Attach(m_dlg);
    // "Run with system" starts the program as it was started here.
    m_autostart.SetStartSwitches(
        false, std::find(restartArguments.begin(), restartArguments.end(), "--folder") != restartArguments.end());
    m_dlg.AttachWebLink(m_webLink);
    // A new language re-labels every window at once, open or not.
    m_ui.AddLanguageFollower([this](const std::vector<std::u16string>&) {
        m_generalOptionsDlg.ApplyTexts();
        m_portOptionsDlg.ApplyTexts();
        m_pluginsDlg.ApplyTexts();
        m_appListDlg.ApplyTexts();
    });
    m_ui.Attach(m_dlg, m_mainWindow, m_tray, m_shutdownBar);
    // A notification bar, not a window of its own on the task bar.
    m_shutdownBar.SetKeepOffTaskbar([this](WId window) {
        m_desktop.WindowFocus().KeepOffTaskbar(static_cast<WindowHandle>(window));
    });
    m_urlOpener.SetFailureReport([this](const QString& text) {
        std::fprintf(stderr, "telvanta: %s\n", text.toLocal8Bit().constData());
        m_ui.ShowMessageBox(text.toStdU16String(), u"Telvanta", MessageIcon::Warning,
                            MessageButtons::Ok);
    });
    m_mainWindow.SetSkinned(skinned);
    // Callers on the instance socket (another start, `telvanta ctl`) are
    // answered by the loop between its passes, like every other event.
    m_pLoop = std::make_unique<CLinkLoop>(m_dlg, m_pInstance, -1);
    // The X socket and the time-zone watch are read when the loop finds
    // them readable, not at every pass.
    m_desktop.FollowDescriptorsByReadiness();
    m_pLoop->AddWakeSource([this](std::vector<int>& fds) { m_desktop.CollectWaitDescriptors(fds); },
                       [this](int fd) { m_desktop.DescriptorReadable(fd); });
    m_clock.FollowZoneWatchByReadiness();
    m_pLoop->AddWakeSource(
        [this](std::vector<int>& fds) {
            if (m_clock.ZoneWatchDescriptor() >= 0) fds.push_back(m_clock.ZoneWatchDescriptor());
        },
        [this](int) { m_clock.ZoneWatchReadable(); });
    // A web phone that arrives or goes; its bytes wake the loop through its port.
    m_pLoop->AddWakeSource([this](std::vector<int>& fds) {
        if (m_webLink.WakeDescriptor() >= 0) fds.push_back(m_webLink.WakeDescriptor());
    });
    m_pLoop->AddQueuedWorkSource([this] { return m_desktop.TakeQueuedEvents(); });
    AttachBluetooth(*m_pLoop, m_ports, m_dlg);
    m_pDriver = std::make_unique<CQtLinkDriver>(*m_pLoop);
    // A restart or an exit inside a pass ends the event loop.
    m_pDriver->SetAfterWork([this] {
        if (m_dlg.HasExited()) Exit();
    });
    m_ui.SetLinkDriver(m_pDriver.get());
    // After each tick: a restart or an exit inside it ends the event loop.
    connect(&m_ui.Timer(), &QTimer::timeout, this, [this] {
        if (m_dlg.HasExited()) Exit();
    });
}

CDesktopProgram::~CDesktopProgram() {
    m_ui.SetLinkDriver(nullptr);
    m_pDriver.reset();
    if (m_signalFd >= 0) close(m_signalFd);
}

bool CDesktopProgram::Start(const CommandLine& commandLine) {
    WatchSignals();
    const bool trayAvailable = CTrayIcon::TrayAvailable();
    m_ui.SetTrayAvailable(trayAvailable);
    m_tray.ResetState();
    // Before the ports are opened, so the search takes in a phone that
    // connects over Bluetooth.
    if (const std::string bluetooth = m_ports.Start(); !bluetooth.empty()) {
        std::fprintf(stderr, "telvanta: %s\n", bluetooth.c_str());
    }
    if (!m_dlg.Initialise(commandLine)) {
        // The box said it; a terminal or a session log gets the same words.
        if (!m_dlg.LanguageFailure().empty()) {
            std::fprintf(stderr, "telvanta: %s\n", Utf16ToUtf8(m_dlg.LanguageFailure()).c_str());
        }
        return false;
    }

    // Centred on the screen, as a dialog opens.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        m_mainWindow.move(area.center() - QPoint(m_mainWindow.width() / 2, m_mainWindow.height() / 2));
    }
    m_mainWindow.show();
    // Posted now, run by the main loop's first turn: from then on a signal
    // may end the program from that loop.
    QTimer::singleShot(0, this, [this] { m_bMainLoopRunning = true; });
    if (!trayAvailable) {
        // Hidden, the window could not be found again: it stays.
        m_dlg.m_bHideOnFirstTick = false;
        std::fputs("telvanta: the desktop has no system tray; the main window stays open\n",
                   stderr);
        ShowNote(QStringLiteral(
            "This desktop has no system tray, so Telvanta keeps its window open instead of "
            "hiding it in the tray."));
    }
    return true;
}

bool CDesktopProgram::HasDialog(int command) const {
    return command == kCmdGeneralOptions || command == kCmdPortOptions || command == kCmdKeysOptions ||
           command == kCmdPlugins || command == kCmdAddRemoveApp || command == kCmdWebPhone;
}

void CDesktopProgram::OpenDialog(int command) {
    if (command == kCmdGeneralOptions) m_generalOptionsDlg.Open();
    if (command == kCmdPortOptions) m_portOptionsDlg.Open();
    if (command == kCmdKeysOptions) KeysDialog().ShowDialog();
    if (command == kCmdPlugins) m_pluginsDlg.Open();
    if (command == kCmdAddRemoveApp) m_appListDlg.Open();
    if (command == kCmdWebPhone) m_webPhoneDlg.Open();
}

CKeysDlg& CDesktopProgram::KeysDialog() {
    if (!m_pKeysDlg) {
        m_pKeysDlg = std::make_unique<CKeysDlg>(m_dlg, [this](const char* anchor) { OpenHelp(anchor); });
        m_ui.AddLanguageFollower(
            [this](const std::vector<std::u16string>& strings) { m_pKeysDlg->ApplyLanguageTexts(strings); });
    }
    return *m_pKeysDlg;
}

void CDesktopProgram::OpenHelp(const char* anchor) {
    OpenHelpPage(m_dlg.ProgramFolder(), anchor != nullptr ? QString::fromLatin1(anchor) : QString(),
                 [this](const QString& text) {
                     m_ui.ShowMessageBox(text.toStdU16String(), u"Telvanta", MessageIcon::Warning,
                                         MessageButtons::Ok);
                 });
}

void CDesktopProgram::ShowAbout() {
    CAboutDlg about(QString::fromStdU16String(m_dlg.LanguageString(kAboutCaption)),
                    m_mainWindow.isVisible() ? &m_mainWindow : nullptr);
    about.exec();
}

void CDesktopProgram::Exit() {
    if (m_bExited) return;
    m_bExited = true;
    m_dlg.ExitApplication(true);
    // Nobody is to find an instance that is going.
    if (m_pInstance != nullptr) m_pInstance->Close();
    m_mainWindow.AllowClose();
    m_mainWindow.close();
    m_shutdownBar.hide();
    // Ends the main loop and any menu or box loop running inside it.
    QCoreApplication::exit(0);
}

sigset_t CDesktopProgram::ExitSignals() {
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGINT);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGHUP);
    return exitSignals;
}

bool CDesktopProgram::BlockExitSignals() {
    const sigset_t blocked = ExitSignals();
    return pthread_sigmask(SIG_BLOCK, &blocked, nullptr) == 0;
}

void CDesktopProgram::WatchSignals() {
    // Read from a descriptor in the event loop, so the exit runs in the
    // ordinary flow and never inside a signal handler. main() has blocked
    // them already, before Qt started threads that would otherwise take
    // them with their default action and end the program unordered.
    const sigset_t watched = ExitSignals();
    m_signalFd = signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_signalFd < 0) {
        std::fprintf(stderr, "telvanta: cannot watch for SIGINT and SIGTERM: %s\n",
                     std::strerror(errno));
        return;
    }
    m_pSignalNotifier = std::make_unique<QSocketNotifier>(m_signalFd, QSocketNotifier::Read);
    connect(m_pSignalNotifier.get(), &QSocketNotifier::activated, this, &CDesktopProgram::OnSignal);
}

void CDesktopProgram::OnSignal() {
    signalfd_siginfo info{};
    while (read(m_signalFd, &info, sizeof info) == sizeof info) {
    }
    // Boxes asked for from now on are answered at once, without opening.
    m_ui.SetEnding();
    m_bExitRequested = true;
    ExitWhenSafe();
}

void CDesktopProgram::ExitWhenSafe() {
    if (!m_bExitRequested || m_bExited) return;
    // A signal can arrive while a box or a menu runs its own loop, with the
    // code that opened it (a plug-in walk, a skin choice, reading the
    // settings) waiting below on the stack. The exit runs only in a turn of
    // the main loop itself, once those boxes are closed and their callers
    // have finished.
    if (m_bMainLoopRunning && QThread::currentThread()->loopLevel() <= 1) {
        Exit();
        return;
    }
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
    QTimer::singleShot(kExitRetryMs, this, &CDesktopProgram::ExitWhenSafe);
}
