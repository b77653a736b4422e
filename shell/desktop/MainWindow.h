#pragma once
// The main window of the program object: the skinned look (a 210 x 138
// picture shaped by its skin, seven clickable pictures) or the plain look
// (a captioned window with push buttons), the three pop-up menus, the
// keyboard shortcuts and dragging by the background.

#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/IUserInterface.h"
#include "shell/desktop/SkinSet.h"

class CTelvantaDlg;
class IShellCommands;
class QGroupBox;
class QMenu;
class QPushButton;

// A picture of the skinned look that reports a left click like a button.
class CSkinPicture : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void SetImage(const QPixmap& image);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

class CMainWindow : public QWidget {
    Q_OBJECT
public:
    enum class Menu { Telvanta, Options, Help };

    CMainWindow(CTelvantaDlg& dlg, IShellCommands& commands);
    ~CMainWindow() override;

    // The look is chosen once, before the window is first shown.
    void SetSkinned(bool skinned);
    bool IsSkinned() const { return m_bSkinned; }

    // Loads the skin folder's pictures and shapes the window. When a file
    // is missing or unreadable, `report` gets one text naming the files and
    // false is returned: a skin already on the screen stays, else the window
    // changes to the plain look.
    bool LoadSkin(bool first, const std::function<void(const QString&)>& report);
    // The folder of the skin on the screen; empty without one.
    const QString& SkinFolder() const { return m_skinFolder; }
    void ResetSkinImages();
    void ShowLinkStarted(bool started);
    // The plain look's status line: what the link is doing, in words.
    void ShowLinkStatus(const QString& status);
    void ShowButtonPressed(LinkButton button);
    void ApplyLanguageTexts(const std::vector<std::u16string>& strings);

    // Shown in its normal size and brought to the front.
    void ShowNormalAndRaise();

    // The menu as it would open now: texts, icons and enabled items.
    std::unique_ptr<QMenu> BuildMenu(Menu menu) const;
    void RunCommand(int command);

    // For the tests: the widgets of each look.
    CSkinPicture* Picture(SkinButton button) const { return m_pictures[Index(button)]; }
    QPushButton* PlainButton(SkinButton button) const { return m_buttons[Index(button)]; }
    QGroupBox* RemoteControlBox() const { return m_pGroupBox; }
    QLabel* StatusLine() const { return m_pStatusLine; }
    const CSkinSet& Skin() const { return m_skin; }
    // The picture each skin button shows now.
    SkinLook PictureLook(SkinButton button) const { return m_looks[Index(button)]; }
    // Where a menu opens: set by the tests so that it is closed again at once.
    void SetMenuRunner(std::function<int(QMenu&, const QPoint&)> runner);

    // Set once the program is ending, so the close box really closes.
    void AllowClose() { m_bClosing = true; }
    // Without a tray a hidden window could not be found again: Hide, Esc
    // and the close box then minimise it onto the panel instead.
    void SetTrayAvailable(bool available) { m_bTrayAvailable = available; }
    // Hide, Esc and the close box.
    void HideWindow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    static int Index(SkinButton button) { return static_cast<int>(button); }
    void BuildControls();
    void ApplyLook();
    void SetPictureLook(SkinButton button, SkinLook look);
    void OnAction(SkinButton button);
    void OpenMenu(Menu menu);
    bool HandleShortcut(int key);
    bool LinkStarted() const;
    QString Text(int number) const;

    CTelvantaDlg& m_dlg;
    IShellCommands& m_commands;
    bool m_bSkinned = true;
    bool m_bClosing = false;
    bool m_bTrayAvailable = true;
    CSkinSet m_skin;
    QString m_skinFolder;
    std::array<CSkinPicture*, kSkinButtonCount> m_pictures{};
    std::array<QPushButton*, kSkinButtonCount> m_buttons{};
    std::array<SkinLook, kSkinButtonCount> m_looks{};
    QGroupBox* m_pGroupBox = nullptr;
    QLabel* m_pStatusLine = nullptr;
    QString m_status;
    std::vector<std::u16string> m_strings;
    std::function<int(QMenu&, const QPoint&)> m_menuRunner;
    // Dragging by hand where the window manager does not move windows.
    bool m_bDragging = false;
    QPoint m_dragOffset;
};
