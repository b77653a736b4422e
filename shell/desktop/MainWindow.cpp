#include "shell/desktop/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegion>
#include <QWindow>

#include "core/TelvantaDlg.h"
#include "shell/dialogs/DialogUnits.h"
#include "shell/desktop/LinkRules.h"
#include "shell/desktop/ShellCommands.h"
#include "shell/desktop/ShellIcons.h"

namespace {

constexpr int kButtonFeedbackTicks = 2;

// The skinned window, 140 x 85 units, and the plain one, 140 x 86.
constexpr PixelRect kSkinnedSize = DluRect(0, 0, 140, 85);
constexpr PixelRect kPlainSize = DluRect(0, 0, 140, 86);

// The two looks use different units here: pictureX and pictureY are still dialog units, which
// BuildControls converts, while button already holds the pixels that DluRect worked out.
struct ControlPlace {
    int pictureX, pictureY;  // skinned look: the picture's top-left corner
    PixelRect button;        // plain look
    int textString;          // the button's text and the picture's tooltip
};

// In the order of SkinButton. The plain buttons' sizes are ours: the menu
// buttons fill the top edge, the others are the usual 50 x 14.
const ControlPlace kPlaces[kSkinButtonCount] = {
    {9, 13, DluRect(0, 0, 50, 12), 122},   // Telvanta menu
    {48, 13, DluRect(51, 0, 38, 12), 123},  // Options menu
    {93, 13, DluRect(90, 0, 50, 12), 124},  // Help menu
    {16, 39, DluRect(15, 35, 50, 14), 126},  // Start
    {76, 39, DluRect(76, 35, 50, 14), 127},  // Stop
    {19, 64, DluRect(7, 65, 50, 14), 73},   // Hide
    {70, 64, DluRect(83, 65, 50, 14), 128},  // Exit
};
constexpr PixelRect kGroupBox = DluRect(7, 24, 126, 32);
constexpr int kGroupBoxString = 125;
// Between the group box and the Hide and Exit buttons.
constexpr PixelRect kStatusLine = DluRect(7, 56, 126, 9);

QRect ToQRect(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

// Tooltips show the text without the menu mnemonic.
QString WithoutMnemonic(QString text) {
    // A doubled "&&" stands for a real ampersand, so it is parked as character 1 while the single
    // ones are removed: "A && &B" becomes "A & B".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

QRegion RegionOf(const SkinMask& mask) {
    // One rectangle per run of visible pixels in a row.
    QRegion region;
    for (int y = 0; y < kSkinHeight; ++y) {
        int x = 0;
        // The first inner loop skips hidden pixels and the second runs over visible ones: pixels 3
        // to 7 give start 3, x 8 and a rectangle 5 wide.
        while (x < kSkinWidth) {
            while (x < kSkinWidth && !mask.Visible(x, y)) ++x;
            const int start = x;
            while (x < kSkinWidth && mask.Visible(x, y)) ++x;
            // A row that ends in hidden pixels leaves x equal to start, and such an empty run adds
            // nothing.
            if (x > start) region += QRect(start, y, x - start, 1);
        }
    }
    return region;
}

// Returns the number BuildMenu stored in the chosen item, or 0 when the menu was closed without a
// choice; 0 must therefore not be used as a command.
int RunMenuModally(QMenu& menu, const QPoint& at) {
    QAction* chosen = menu.exec(at);
    return chosen != nullptr ? chosen->data().toInt() : 0;
}

}  // namespace

void CSkinPicture::SetImage(const QPixmap& image) {
    setPixmap(image);
    // A missing picture shrinks to nothing, so it leaves no invisible spot that still takes
    // clicks.
    resize(image.isNull() ? QSize(0, 0) : image.size());
}

void CSkinPicture::mousePressEvent(QMouseEvent* event) {
    // The click counts on the press, not the release. Accepting it keeps the press from going on
    // to the main window, whose own handler would start dragging.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    QLabel::mousePressEvent(event);
}

CMainWindow::CMainWindow(CTelvantaDlg& dlg, IShellCommands& commands)
    : m_dlg(dlg), m_commands(commands), m_menuRunner(RunMenuModally) {
    setWindowTitle(QStringLiteral("Telvanta"));
    setWindowIcon(ProgramIcon());
    m_looks.fill(SkinLook::Off);
    BuildControls();
    // Shortcuts work whichever control has the focus: every key press for
    // this window passes here first.
    qApp->installEventFilter(this);
    // Has to follow BuildControls, whose controls it shows and hides. No language texts have
    // arrived yet, so it sets none.
    ApplyLook();
}

// Taken off before the members are destroyed, so that no key press reaches eventFilter in a
// half-destroyed window.
CMainWindow::~CMainWindow() { qApp->removeEventFilter(this); }

void CMainWindow::BuildControls() {
    for (int i = 0; i < kSkinButtonCount; ++i) {
        const auto button = static_cast<SkinButton>(i);
        auto* picture = new CSkinPicture(this);
        picture->move(DluToPixelsX(kPlaces[i].pictureX), DluToPixelsY(kPlaces[i].pictureY));
        picture->resize(0, 0);
        connect(picture, &CSkinPicture::clicked, this, [this, button] { OnAction(button); });
        m_pictures[i] = picture;

        auto* push = new QPushButton(this);
        push->setGeometry(ToQRect(kPlaces[i].button));
        push->setAutoDefault(false);
        if (i <= Index(SkinButton::Help)) push->setFlat(true);
        connect(push, &QPushButton::clicked, this, [this, button] { OnAction(button); });
        m_buttons[i] = push;
    }
    m_pGroupBox = new QGroupBox(this);
    m_pGroupBox->setGeometry(ToQRect(kGroupBox));
    m_pGroupBox->lower();
    m_pStatusLine = new QLabel(this);
    m_pStatusLine->setGeometry(ToQRect(kStatusLine));
    m_pStatusLine->setAlignment(Qt::AlignCenter);
}

void CMainWindow::SetSkinned(bool skinned) {
    m_bSkinned = skinned;
    m_dlg.m_bSkinned = skinned;
    ApplyLook();
}

void CMainWindow::ApplyLook() {
    const bool wasVisible = isVisible();
    // Each look keeps the other's controls, hidden.
    for (int i = 0; i < kSkinButtonCount; ++i) {
        m_pictures[i]->setVisible(m_bSkinned);
        m_buttons[i]->setVisible(!m_bSkinned);
    }
    m_pGroupBox->setVisible(!m_bSkinned);
    m_pStatusLine->setVisible(!m_bSkinned);
    if (m_bSkinned) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setFixedSize(kSkinnedSize.width, kSkinnedSize.height);
    } else {
        setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowSystemMenuHint | Qt::MSWindowsFixedSizeDialogHint);
        setFixedSize(kPlainSize.width, kPlainSize.height);
        clearMask();
        // Start and Stop show the link from the first moment of this look.
        ShowLinkStarted(LinkStarted());
    }
    if (!m_strings.empty()) ApplyLanguageTexts(m_strings);
    if (wasVisible) show();
}

bool CMainWindow::LoadSkin(bool first, const std::function<void(const QString&)>& report) {
    if (!m_bSkinned) return true;
    (void)first;  // the previous pictures go in any case when new ones load
    m_dlg.m_nButtonFeedbackTicks = 0;
    const QString folder = QString::fromStdU16String(m_dlg.m_generalOptions.skinFolder);
    CSkinSet skin;
    if (!skin.Load(folder)) {
        // A window of missing pictures would be blank or unusable. A skin
        // on the screen stays there; without one, the plain look offers the
        // same actions.
        const bool keep = m_skin.IsLoaded();
        QString text = keep ? QStringLiteral("The skin in \"%1\" cannot be used, so Telvanta keeps the skin "
                                             "it shows. These files are missing or unreadable:\n")
                            : QStringLiteral("The skin in \"%1\" cannot be used, so Telvanta shows its plain "
                                             "window instead. These files are missing or unreadable:\n");
        text = text.arg(folder);
        const QStringList& problems = skin.Problems();
        const int shown = static_cast<int>(std::min<qsizetype>(problems.size(), 5));
        for (int i = 0; i < shown; ++i) text += QStringLiteral("\n") + problems[i];
        if (problems.size() > shown) text += QStringLiteral("\n(and %1 more)").arg(problems.size() - shown);
        if (!keep) {
            m_skinFolder.clear();
            SetSkinned(false);
        }
        if (report) report(text);
        return false;
    }
    m_skin = std::move(skin);
    m_skinFolder = folder;
    setMask(RegionOf(BuildSkinRegion(m_skin.Pixels())));
    update();
    return true;
}

void CMainWindow::SetPictureLook(SkinButton button, SkinLook look) {
    // The look is noted even without a skin, so the callers need not ask which look the window
    // has; only the picture itself needs the loaded images.
    m_looks[Index(button)] = look;
    if (m_skin.IsLoaded()) m_pictures[Index(button)]->SetImage(m_skin.Image(button, look));
}

bool CMainWindow::LinkStarted() const { return LinkCountsAsStarted(ViewOfLink(m_dlg)); }

void CMainWindow::ResetSkinImages() {
    if (!m_bSkinned) return;
    // Start and Stop are left out because their pictures depend on the link, and ShowLinkStarted
    // sets them.
    for (SkinButton button : {SkinButton::Telvanta, SkinButton::Options, SkinButton::Help,
                              SkinButton::Hide, SkinButton::Exit}) {
        SetPictureLook(button, SkinLook::Off);
    }
    ShowLinkStarted(LinkStarted());
}

void CMainWindow::ShowLinkStarted(bool started) {
    // The two looks tell the same state differently. With the link started, the skinned Start
    // picture is On and Stop is Off, and both still take clicks; the plain window disables Start
    // and enables Stop.
    if (m_bSkinned) {
        SetPictureLook(SkinButton::Start, started ? SkinLook::On : SkinLook::Off);
        SetPictureLook(SkinButton::Stop, started ? SkinLook::Off : SkinLook::On);
        return;
    }
    m_buttons[Index(SkinButton::Start)]->setEnabled(!started);
    m_buttons[Index(SkinButton::Stop)]->setEnabled(started);
}

void CMainWindow::ShowLinkStatus(const QString& status) {
    m_status = status;
    // The line is narrow: a device path that does not fit is left out
    // ("Connected on COM7"); the whole text is in the line's tip.
    const QFontMetrics metrics(m_pStatusLine->font());
    QString shown = status;
    const qsizetype device = shown.indexOf(QStringLiteral(" ("));
    if (metrics.horizontalAdvance(shown) > m_pStatusLine->width() && device > 0) shown.truncate(device);
    m_pStatusLine->setText(metrics.elidedText(shown, Qt::ElideRight, m_pStatusLine->width()));
    m_pStatusLine->setToolTip(status);
}

void CMainWindow::ShowButtonPressed(LinkButton button) {
    // The other picture stays as it was, so both can be On until ShowLinkStarted or
    // ResetSkinImages sets the pair again.
    SetPictureLook(button == LinkButton::Start ? SkinButton::Start : SkinButton::Stop,
                   SkinLook::On);
}

QString CMainWindow::Text(int number) const {
    // A number with no text gives an empty string, so a short language table leaves blank labels
    // instead of being read past its end.
    if (number < 0 || static_cast<std::size_t>(number) >= m_strings.size()) return {};
    return QString::fromStdU16String(m_strings[static_cast<std::size_t>(number)]);
}

void CMainWindow::ApplyLanguageTexts(const std::vector<std::u16string>& strings) {
    // ApplyLook passes m_strings itself, and then there is nothing to copy.
    if (&strings != &m_strings) m_strings = strings;
    for (int i = 0; i < kSkinButtonCount; ++i) {
        const QString text = Text(kPlaces[i].textString);
        m_buttons[i]->setText(text);
        m_pictures[i]->setToolTip(m_bSkinned ? WithoutMnemonic(text) : QString());
    }
    m_pGroupBox->setTitle(Text(kGroupBoxString));
}

void CMainWindow::ShowNormalAndRaise() {
    showNormal();
    raise();
    activateWindow();
}

void CMainWindow::SetMenuRunner(std::function<int(QMenu&, const QPoint&)> runner) {
    m_menuRunner = std::move(runner);
}

// ---------------------------------------------------------------------------
// Actions and menus

void CMainWindow::OnAction(SkinButton button) {
    // Written before the action, because the menu cases do not return until the menu has closed
    // and its command has run.
    m_dlg.m_nButtonFeedbackTicks = kButtonFeedbackTicks;
    switch (button) {
        case SkinButton::Telvanta: OpenMenu(Menu::Telvanta); break;
        case SkinButton::Options: OpenMenu(Menu::Options); break;
        case SkinButton::Help: OpenMenu(Menu::Help); break;
        // The argument is true in the plain look only, and HandleShortcut calls it noFeedback; the
        // menu items and F2 pass false in both looks.
        case SkinButton::Start: m_dlg.StartLink(!m_bSkinned); break;
        case SkinButton::Stop: m_dlg.StopLink(!m_bSkinned); break;
        case SkinButton::Hide:
            SetPictureLook(SkinButton::Hide, SkinLook::On);
            HideWindow();
            break;
        case SkinButton::Exit:
            SetPictureLook(SkinButton::Exit, SkinLook::On);
            m_commands.Exit();
            break;
    }
}

std::unique_ptr<QMenu> CMainWindow::BuildMenu(Menu menu) const {
    auto popup = std::make_unique<QMenu>();
    auto add = [&](int command, int string, const char* shortcut, const char* icon) {
        QString text = Text(string);
        if (shortcut != nullptr) text += QLatin1Char('\t') + QLatin1String(shortcut);
        QAction* action = popup->addAction(MenuIcon(icon), text);
        action->setData(command);
        return action;
    };
    const LinkMenuEnabling enabling = LinkMenuEnablingFor(ViewOfLink(m_dlg));
    auto addDialog = [&](int command, int string, const char* shortcut, const char* icon) {
        QAction* action = add(command, string, shortcut, icon);
        action->setEnabled(m_commands.HasDialog(command));
        return action;
    };
    switch (menu) {
        case Menu::Telvanta:
            add(kCmdStart, 126, "F2", "start")->setEnabled(enabling.start);
            add(kCmdStop, 127, "F3", "stop")->setEnabled(enabling.stop);
            add(kCmdExit, 128, nullptr, "exit");
            break;
        case Menu::Options:
            addDialog(kCmdGeneralOptions, 129, "F5", "options");
        {
            QAction* port = addDialog(kCmdPortOptions, 130, nullptr, "port");
            port->setEnabled(enabling.portOptions && m_commands.HasDialog(kCmdPortOptions));
            // A greyed item says why, when the pointer rests on it.
            if (!port->isEnabled()) port->setToolTip(QString::fromUtf8(enabling.portOptionsWhy));
            popup->setToolTipsVisible(true);
        }
            addDialog(kCmdKeysOptions, 131, nullptr, "keys");
            addDialog(kCmdPlugins, 132, nullptr, "plugins");
            addDialog(kCmdAddRemoveApp, 133, nullptr, "add");
            // No language file has a text for it yet.
            if (m_commands.HasDialog(kCmdWebPhone)) {
                popup->addSeparator();
                popup->addAction(QStringLiteral("Phone on the &network..."))->setData(kCmdWebPhone);
            }
            break;
        case Menu::Help:
            add(kCmdHelp, 160, nullptr, "help");
            add(kCmdAbout, 134, nullptr, "about");
            break;
    }
    return popup;
}

void CMainWindow::OpenMenu(Menu menu) {
    const SkinButton anchor = menu == Menu::Telvanta  ? SkinButton::Telvanta
                              : menu == Menu::Options ? SkinButton::Options
                                                      : SkinButton::Help;
    SetPictureLook(anchor, SkinLook::On);
    raise();
    activateWindow();
    QWidget* control = m_bSkinned ? static_cast<QWidget*>(m_pictures[Index(anchor)])
                                  : static_cast<QWidget*>(m_buttons[Index(anchor)]);
    const QPoint at = control->mapToGlobal(QPoint(0, control->height()));
    std::unique_ptr<QMenu> popup = BuildMenu(menu);
    // The menu runs its own event loop; the link's ticks go on meanwhile.
    const int command = m_menuRunner(*popup, at);
    // Runs after the menu has closed, so that a dialog or a question does not open while the menu
    // is still up.
    if (command != 0) RunCommand(command);
}

void CMainWindow::RunCommand(int command) {
    switch (command) {
        case kCmdStart: m_dlg.StartLink(false); break;
        case kCmdStop: m_dlg.StopLink(false); break;
        case kCmdExit: m_commands.Exit(); break;
        case kCmdHelp: m_commands.OpenHelp(nullptr); break;
        case kCmdAbout: m_commands.ShowAbout(); break;
        case kCmdGeneralOptions:
        case kCmdPortOptions:
        case kCmdKeysOptions:
        case kCmdPlugins:
        case kCmdAddRemoveApp:
        case kCmdWebPhone:
            if (m_commands.HasDialog(command)) m_commands.OpenDialog(command);
            break;
        default: break;
    }
}

// ---------------------------------------------------------------------------
// Keyboard

bool CMainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The filter sits on the whole application and sees key presses for other windows too. Letting
    // those through keeps an H typed into a dialog's field from opening the Help menu.
    if (widget == nullptr || widget->window() != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys pressed with Alt are the window system's, not ours.
    if (key->modifiers() & Qt::AltModifier) return false;
    if (key->key() == Qt::Key_Escape) {
        HideWindow();
        return true;
    }
    // Enter does nothing here: there is no default button to press.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) return true;
    // True keeps the key from the focused control; an unknown key goes on to it, so Tab and Space
    // still work.
    return HandleShortcut(key->key());
}

bool CMainWindow::HandleShortcut(int key) {
    const bool noFeedback = !m_bSkinned;
    switch (key) {
        case Qt::Key_H: OnAction(SkinButton::Help); return true;
        case Qt::Key_O: OnAction(SkinButton::Options); return true;
        case Qt::Key_R: OnAction(SkinButton::Telvanta); return true;
        case Qt::Key_S:
            // One key for both directions, decided by the same test as the enabled menu items.
            if (LinkStarted()) {
                m_dlg.StopLink(noFeedback);
            } else {
                m_dlg.StartLink(noFeedback);
            }
            return true;
        case Qt::Key_F2: m_dlg.StartLink(false); return true;
        case Qt::Key_F3: m_dlg.StopLink(false); return true;
        case Qt::Key_F5:
            if (m_commands.HasDialog(kCmdGeneralOptions)) m_commands.OpenDialog(kCmdGeneralOptions);
            // The key is used up even when there is no such dialog.
            return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------
// Painting, dragging, closing

void CMainWindow::paintEvent(QPaintEvent* event) {
    if (m_bSkinned && m_skin.IsLoaded()) {
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), m_skin.Background(),
                          QRect(0, 0, kSkinWidth, kSkinHeight));
        return;
    }
    QWidget::paintEvent(event);
}

void CMainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The background moves the window, as a caption would: the window
    // manager does it when it can, by hand otherwise.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    m_bDragging = true;
    // The distance from the window's corner to the pointer stays fixed during the drag: corner
    // (100, 50) and press (130, 60) give (30, 10), so a pointer at (200, 160) moves the window to
    // (170, 150).
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CMainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (m_bDragging) move(event->globalPosition().toPoint() - m_dragOffset);
}

void CMainWindow::mouseReleaseEvent(QMouseEvent*) { m_bDragging = false; }

void CMainWindow::closeEvent(QCloseEvent* event) {
    if (m_bClosing) {
        event->accept();
        return;
    }
    // The close box hides the window; the program goes on in the tray.
    event->ignore();
    HideWindow();
}

void CMainWindow::HideWindow() {
    if (m_bTrayAvailable) {
        hide();
    } else {
        showMinimized();
    }
}
