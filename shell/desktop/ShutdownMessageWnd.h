#pragma once
// The bar that shows the shutdown countdown: a small rounded dark red
// window in the bottom-right corner of the work area, above everything.
// A click offers to hide it (it comes back for the last ten seconds) or to
// abort the shutdown.

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

class CTelvantaDlg;
class QMenu;

class CShutdownMessageWnd : public QWidget {
    Q_OBJECT
public:
    explicit CShutdownMessageWnd(CTelvantaDlg& dlg);

    void ShowText(const QString& text);
    void HideMessage();
    bool IsShown() const { return m_bShown; }
    QString Text() const { return m_pLabel->text(); }

    // Bottom-right corner of the screen's available area, which leaves out
    // the panels wherever they are.
    void PlaceInWorkArea();

    std::unique_ptr<QMenu> BuildMenu() const;
    void RunCommand(int command);
    // For the tests, like the main window's.
    void SetMenuRunner(std::function<int(QMenu&, const QPoint&)> runner);
    // Asked before each showing to keep the bar's native window off the
    // task bar and the pager.
    void SetKeepOffTaskbar(std::function<void(WId)> keepOffTaskbar) {
        m_keepOffTaskbar = std::move(keepOffTaskbar);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CTelvantaDlg& m_dlg;
    QLabel* m_pLabel;
    bool m_bShown = false;
    std::function<int(QMenu&, const QPoint&)> m_menuRunner;
    std::function<void(WId)> m_keepOffTaskbar;
};
