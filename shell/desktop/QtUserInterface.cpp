#include "shell/desktop/QtUserInterface.h"

#include <QMessageBox>

#include "core/TelvantaDlg.h"
#include "shell/desktop/MainWindow.h"
#include "shell/desktop/QtLinkDriver.h"
#include "shell/desktop/ShutdownMessageWnd.h"
#include "shell/desktop/TrayIcon.h"

namespace {

QMessageBox::Icon IconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Error: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

CQtUserInterface::CQtUserInterface() {
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CQtUserInterface::Tick);
}

void CQtUserInterface::Tick() {
    m_sinceTick.start();
    ++m_nTicks;
    if (m_pDlg != nullptr) m_pDlg->OnTimer();
}

void CQtUserInterface::Attach(CTelvantaDlg& dlg, CMainWindow& mainWindow, CTrayIcon& tray,
                              CShutdownMessageWnd& shutdownBar) {
    m_pDlg = &dlg;
    m_pMainWindow = &mainWindow;
    m_pTray = &tray;
    m_pShutdownBar = &shutdownBar;
}

void CQtUserInterface::SetMessageBoxHandler(
    std::function<MessageAnswer(const QString&, const QString&)> handler) {
    m_messageBoxHandler = std::move(handler);
}

MessageAnswer CQtUserInterface::ShowMessageBox(const std::u16string& text,
                                               const std::u16string& caption, MessageIcon icon,
                                               MessageButtons buttons) {
    const QString qText = QString::fromStdU16String(text);
    const QString qCaption = QString::fromStdU16String(caption);
    if (m_bEnding) return buttons == MessageButtons::Ok ? MessageAnswer::Ok : MessageAnswer::No;
    if (m_messageBoxHandler) return m_messageBoxHandler(qText, qCaption);
    // The box's own event loop keeps the timer running, as the link expects:
    // the phone is still answered while the user reads.
    QWidget* owner = m_pMainWindow != nullptr && m_pMainWindow->isVisible() ? m_pMainWindow : nullptr;
    QMessageBox box(IconOf(icon), qCaption, qText,
                    buttons == MessageButtons::YesNo ? QMessageBox::Yes | QMessageBox::No
                                                     : QMessageBox::Ok,
                    owner);
    // Qt does not deliver a timer's timeout again while its handler runs,
    // and a box opened inside a tick runs inside that handler: a stand-in
    // timer keeps the ticks coming while the box is open, taking its turn
    // only when the program's timer has let one pass.
    QTimer standIn;
    standIn.setTimerType(Qt::PreciseTimer);
    connect(&standIn, &QTimer::timeout, this, [this] {
        if (m_timer.isActive() && (!m_sinceTick.isValid() || m_sinceTick.elapsed() >= m_timer.interval())) Tick();
    });
    if (m_timer.isActive()) standIn.start(m_timer.interval());
    const int answer = box.exec();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    return answer == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void CQtUserInterface::ShowNote(const QString& text, const QString& caption) {
    if (m_bEnding) return;
    if (m_messageBoxHandler) {
        m_messageBoxHandler(text, caption);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void CQtUserInterface::SetTrayAvailable(bool available) {
    m_bTrayAvailable = available;
    if (m_pMainWindow != nullptr) m_pMainWindow->SetTrayAvailable(available);
}

void CQtUserInterface::SetTrayState(int state) {
    if (m_pTray != nullptr) m_pTray->SetTrayState(state);
}

void CQtUserInterface::ShowLinkStarted(bool started) {
    if (m_pMainWindow != nullptr) m_pMainWindow->ShowLinkStarted(started);
}

void CQtUserInterface::ShowLinkStatus(const std::u16string& status) {
    const QString text = QString::fromStdU16String(status);
    if (m_pTray != nullptr) m_pTray->SetStatusText(text);
    if (m_pMainWindow != nullptr) m_pMainWindow->ShowLinkStatus(text);
}

void CQtUserInterface::ShowButtonPressed(LinkButton button) {
    if (m_pMainWindow != nullptr) m_pMainWindow->ShowButtonPressed(button);
}

void CQtUserInterface::ResetSkinImages() {
    if (m_pMainWindow == nullptr) return;
    // Start-up asks for the resting pictures right after the settings are
    // read, which is when the skin folder becomes known: the first request
    // loads the skin.
    if (!m_bSkinLoaded) {
        m_bSkinLoaded = true;
        // Start-up goes on past the report (a "/start" link opens at once,
        // with nobody there to press OK): the box does not wait.
        m_pMainWindow->LoadSkin(true, [this](const QString& text) {
            ShowNote(text, QStringLiteral("Telvanta"));
        });
    }
    m_pMainWindow->ResetSkinImages();
}

void CQtUserInterface::ShowText(const std::u16string& text) {
    if (m_pShutdownBar != nullptr) m_pShutdownBar->ShowText(QString::fromStdU16String(text));
}

void CQtUserInterface::HideMessage() {
    if (m_pShutdownBar != nullptr) m_pShutdownBar->HideMessage();
}

bool CQtUserInterface::IsMessageShown() const {
    return m_pShutdownBar != nullptr && m_pShutdownBar->IsShown();
}

void CQtUserInterface::HideMainWindow() {
    // Without a tray a hidden window could not be brought back.
    if (m_pMainWindow != nullptr && m_bTrayAvailable) m_pMainWindow->hide();
}

void CQtUserInterface::ShowMainWindow() {
    if (m_pMainWindow != nullptr) m_pMainWindow->showNormal();
}

void CQtUserInterface::ActivateMainWindow() {
    if (m_pMainWindow != nullptr) m_pMainWindow->ShowNormalAndRaise();
}

void CQtUserInterface::StartTimer(int intervalMs) {
    if (m_pDriver != nullptr) {
        m_pDriver->Start();
        return;
    }
    m_timer.start(intervalMs);
}

void CQtUserInterface::KillTimer() {
    if (m_pDriver != nullptr) m_pDriver->Stop();
    m_timer.stop();
}

bool CQtUserInterface::TimerActive() const {
    return m_pDriver != nullptr ? m_pDriver->IsRunning() : m_timer.isActive();
}

void CQtUserInterface::RemoveTrayIcon() {
    if (m_pTray != nullptr) m_pTray->RemoveTrayIcon();
}

void CQtUserInterface::ApplyLanguageTexts(const std::vector<std::u16string>& strings) {
    if (m_pMainWindow != nullptr) m_pMainWindow->ApplyLanguageTexts(strings);
    for (const auto& follower : m_languageFollowers) follower(strings);
}
