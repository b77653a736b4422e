/*
 * Keeps the tray icon, its tip and its menu in step with the link, and turns menu choices and
 * clicks into calls on the dialog, the main window and the shell commands. Each menu item carries
 * its command number as data; the triggered signal brings that number back to RunCommand. The menu
 * object given to the tray stays the same throughout, while its items are built afresh each time
 * it is about to show.
 */
#include "shell/desktop/TrayIcon.h"

#include <QAction>
#include <QMenu>

#include "core/TelvantaDlg.h"
#include "shell/desktop/LinkRules.h"
#include "shell/desktop/MainWindow.h"
#include "shell/desktop/ShellCommands.h"
#include "shell/desktop/ShellIcons.h"

CTrayIcon::CTrayIcon(CTelvantaDlg& dlg, CMainWindow& mainWindow, IShellCommands& commands)
    : m_dlg(dlg), m_mainWindow(mainWindow), m_commands(commands),
      m_pMenu(std::make_unique<QMenu>()) {
    m_icon.setToolTip(QStringLiteral("Telvanta"));
    // The tray icon does not take ownership of the menu, so m_pMenu has to keep it alive.
    m_icon.setContextMenu(m_pMenu.get());
    // The items are enabled by the link as it is when the menu opens.
    connect(m_pMenu.get(), &QMenu::aboutToShow, this, &CTrayIcon::RefreshMenu);
    connect(m_pMenu.get(), &QMenu::triggered, this,
            [this](QAction* action) { RunCommand(action->data().toInt()); });
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CTrayIcon::OnActivated);
}

CTrayIcon::~CTrayIcon() { m_icon.hide(); }

bool CTrayIcon::TrayAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

bool CTrayIcon::IsVisible() const { return m_icon.isVisible(); }

void CTrayIcon::SetTrayState(int state) {
    // A repeated state returns before the icon is touched, so callers may report the link as often
    // as they like.
    if (state == m_nState) return;
    m_nState = state;
    m_icon.setIcon(TrayStateIcon(state));
    if (!m_icon.isVisible()) m_icon.show();
}

void CTrayIcon::SetStatusText(const QString& status) {
    m_status = status;
    m_icon.setToolTip(status.isEmpty() ? QStringLiteral("Telvanta")
                                       : QStringLiteral("Telvanta\n") + status);
}

// m_nState is kept, so asking for the same state again does not bring the icon back; ResetState
// has to come first.
void CTrayIcon::RemoveTrayIcon() { m_icon.hide(); }

std::unique_ptr<QMenu> CTrayIcon::BuildMenu() const {
    auto menu = std::make_unique<QMenu>();
    auto add = [&](int command, int string, const char* icon) {
        QAction* action =
            menu->addAction(MenuIcon(icon), QString::fromStdU16String(m_dlg.LanguageString(string)));
        action->setData(command);
        return action;
    };
    // Worked out once per build, so Start and Stop are judged by the same view of the link.
    const LinkMenuEnabling enabling = LinkMenuEnablingFor(ViewOfLink(m_dlg));
    add(kCmdTrayShow, 122, "show");
    menu->addSeparator();
    add(kCmdTrayStart, 126, "start")->setEnabled(enabling.start);
    add(kCmdTrayStop, 127, "stop")->setEnabled(enabling.stop);
    menu->addSeparator();
    add(kCmdTrayOptions, 123, "options")->setEnabled(m_commands.HasDialog(kCmdGeneralOptions));
    if (m_commands.HasDialog(kCmdWebPhone)) {
        // Left out altogether when that dialog does not exist, unlike Options, which is shown
        // greyed.
        menu->addAction(QStringLiteral("Phone on the &network..."))->setData(kCmdTrayWebPhone);
    }
    add(kCmdTrayHelp, 160, "help");
    menu->addSeparator();
    add(kCmdTrayExit, 128, "exit");
    return menu;
}

void CTrayIcon::RefreshMenu() {
    // The tray holds on to its menu object, so its items are replaced in place.
    m_pMenu->clear();
    std::unique_ptr<QMenu> fresh = BuildMenu();
    for (QAction* action : fresh->actions()) {
        // The items belong to the temporary menu and would be deleted with it at the end of this
        // function; the new parent keeps them alive.
        action->setParent(m_pMenu.get());
        m_pMenu->addAction(action);
    }
}

void CTrayIcon::RunCommand(int command) {
    switch (command) {
        case kCmdTrayShow: m_mainWindow.ShowNormalAndRaise(); break;
        case kCmdTrayStart: m_dlg.StartLink(true); break;
        case kCmdTrayStop: m_dlg.StopLink(true); break;
        case kCmdTrayOptions:
            // Asked again here because RunCommand is public and can be reached without the menu's
            // greyed item.
            if (m_commands.HasDialog(kCmdGeneralOptions)) m_commands.OpenDialog(kCmdGeneralOptions);
            break;
        case kCmdTrayWebPhone:
            if (m_commands.HasDialog(kCmdWebPhone)) m_commands.OpenDialog(kCmdWebPhone);
            break;
        case kCmdTrayHelp: m_commands.OpenHelp(nullptr); break;
        case kCmdTrayExit: m_commands.Exit(); break;
        default: break;
    }
}

void CTrayIcon::OnActivated(QSystemTrayIcon::ActivationReason reason) {
    // A left click; the right button opens the context menu by itself.
    if (reason == QSystemTrayIcon::Trigger) m_mainWindow.ShowNormalAndRaise();
}
