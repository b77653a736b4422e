#pragma once
// What the program object asks of the desktop, done with Qt widgets: message
// boxes, the tray icon, the main window's looks, the shutdown bar, and the
// 100 ms timer that drives the link.

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

#include "platform/IUserInterface.h"

class CTelvantaDlg;
class CMainWindow;
class CTrayIcon;
class CShutdownMessageWnd;
class CQtLinkDriver;

class CQtUserInterface : public QObject, public IUserInterface {
    Q_OBJECT
public:
    CQtUserInterface();

    // The windows exist after the program object (they refer to it), so
    // they are handed in afterwards, before start-up.
    void Attach(CTelvantaDlg& dlg, CMainWindow& mainWindow, CTrayIcon& tray,
                CShutdownMessageWnd& shutdownBar);
    // Replaces the modal boxes (for the tests): the answer the box returns.
    void SetMessageBoxHandler(
        std::function<MessageAnswer(const QString& text, const QString& caption)> handler);
    // A warning that does not wait for its OK: the program goes on while
    // it is read.
    void ShowNote(const QString& text, const QString& caption);
    // The program's loop that wakes when something is due; without one (the
    // widget tests) a plain 100 ms timer calls the tick.
    void SetLinkDriver(CQtLinkDriver* driver) { m_pDriver = driver; }
    // The program is ending: a box asked for from now on is not opened and
    // gets its safe answer at once (OK, or No to a question).
    void SetEnding() { m_bEnding = true; }
    // False when there is no tray: then the window never hides into it.
    void SetTrayAvailable(bool available);

    MessageAnswer ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                 MessageIcon icon, MessageButtons buttons) override;
    void SetTrayState(int state) override;
    void ShowLinkStarted(bool started) override;
    void ShowLinkStatus(const std::u16string& status) override;
    void ShowButtonPressed(LinkButton button) override;
    void ResetSkinImages() override;

    void ShowText(const std::u16string& text) override;
    void HideMessage() override;
    bool IsMessageShown() const override;

    void HideMainWindow() override;
    void ShowMainWindow() override;
    void ActivateMainWindow() override;

    void StartTimer(int intervalMs) override;
    void KillTimer() override;
    void RemoveTrayIcon() override;

    void ApplyLanguageTexts(const std::vector<std::u16string>& strings) override;
    // A window beyond the main window that takes the language's texts too.
    void AddLanguageFollower(std::function<void(const std::vector<std::u16string>&)> follower) {
        m_languageFollowers.push_back(std::move(follower));
    }

    bool TimerActive() const;
    // Ticks run so far, for tests.
    uint64_t TicksRun() const { return m_nTicks; }
    QTimer& Timer() { return m_timer; }

private:
    void Tick();
    QElapsedTimer m_sinceTick;
    uint64_t m_nTicks = 0;
    CTelvantaDlg* m_pDlg = nullptr;
    CMainWindow* m_pMainWindow = nullptr;
    CTrayIcon* m_pTray = nullptr;
    CShutdownMessageWnd* m_pShutdownBar = nullptr;
    QTimer m_timer;
    CQtLinkDriver* m_pDriver = nullptr;
    bool m_bTrayAvailable = true;
    bool m_bSkinLoaded = false;
    bool m_bEnding = false;
    std::function<MessageAnswer(const QString&, const QString&)> m_messageBoxHandler;
    std::vector<std::function<void(const std::vector<std::u16string>&)>> m_languageFollowers;
};
