#pragma once
// The icon in the desktop's system tray: its colour shows the link, a left
// click brings the main window back, the right button opens the tray menu.

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class CTelvantaDlg;
class CMainWindow;
class IShellCommands;
class QMenu;

class CTrayIcon : public QObject {
    Q_OBJECT
public:
    CTrayIcon(CTelvantaDlg& dlg, CMainWindow& mainWindow, IShellCommands& commands);
    ~CTrayIcon() override;

    // Forgets the state shown, so that the next request always acts.
    void ResetState() { m_nState = -1; }
    // Shows `state`'s icon (adding the icon the first time); nothing when
    // that state is shown already.
    void SetTrayState(int state);
    int State() const { return m_nState; }
    // The tip's second line: what the link is doing, in words.
    void SetStatusText(const QString& status);
    QString ToolTip() const { return m_icon.toolTip(); }
    void RemoveTrayIcon();

    // Whether the desktop has a tray to show the icon in.
    static bool TrayAvailable();
    bool IsVisible() const;

    // The tray menu with its items enabled as the link is now.
    std::unique_ptr<QMenu> BuildMenu() const;
    void RunCommand(int command);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    QSystemTrayIcon& Icon() { return m_icon; }

private:
    void RefreshMenu();

    CTelvantaDlg& m_dlg;
    CMainWindow& m_mainWindow;
    IShellCommands& m_commands;
    QSystemTrayIcon m_icon;
    // The menu the tray opens on a right click; rebuilt each time it opens.
    std::unique_ptr<QMenu> m_pMenu;
    int m_nState = -1;
    QString m_status;
};
