#include "shell/desktop/ShutdownMessageWnd.h"

#include <QAction>
#include <QBitmap>
#include <QCursor>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "core/TelvantaDlg.h"
#include "shell/dialogs/DialogUnits.h"
#include "shell/desktop/ShellCommands.h"

namespace {

constexpr PixelRect kBarSize = DluRect(0, 0, 120, 16);
constexpr int kCornerDiameter = 30;
// Room left and right of the text, clear of the rounded corners.
constexpr int kTextMargin = 8;
constexpr int kSmallestFontPixels = 7;

// The bar keeps its size; the desktop's interface font may be larger than
// the one the bar was drawn for, so the bold font is made smaller until the
// longest countdown text fits.
QFont FittingFont(QFont font, const QString& text, int width) {
    font.setBold(true);
    int pixels = QFontInfo(font).pixelSize();
    font.setPixelSize(pixels);
    while (pixels > kSmallestFontPixels && QFontMetrics(font).horizontalAdvance(text) > width) {
        font.setPixelSize(--pixels);
    }
    return font;
}

QBitmap RoundedShape(int width, int height) {
    QBitmap shape(width, height);
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    painter.drawRoundedRect(QRect(0, 0, width, height), kCornerDiameter / 2.0,
                            kCornerDiameter / 2.0);
    return shape;
}

}  // namespace

CShutdownMessageWnd::CShutdownMessageWnd(CTelvantaDlg& dlg)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      m_dlg(dlg), m_pLabel(new QLabel(QStringLiteral("Static"), this)) {
    setWindowTitle(QStringLiteral("Telvanta"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(kBarSize.width, kBarSize.height);
    setMask(RoundedShape(kBarSize.width, kBarSize.height));

    m_pLabel->setGeometry(0, 0, kBarSize.width, kBarSize.height);
    m_pLabel->setAlignment(Qt::AlignCenter);
    m_pLabel->setFont(FittingFont(m_pLabel->font(), QStringLiteral("System shutdown: 00:00:00"),
                                  kBarSize.width - 2 * kTextMargin));
    m_pLabel->setAutoFillBackground(true);
    QPalette colours = m_pLabel->palette();
    colours.setColor(QPalette::Window, QColor(210, 0, 0));
    colours.setColor(QPalette::WindowText, Qt::white);
    m_pLabel->setPalette(colours);
    // The label lets clicks through to the window, which opens the menu.
    m_pLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);

    m_menuRunner = [](QMenu& menu, const QPoint& at) {
        QAction* chosen = menu.exec(at);
        return chosen != nullptr ? chosen->data().toInt() : 0;
    };
    PlaceInWorkArea();
}

void CShutdownMessageWnd::PlaceInWorkArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    move(area.x() + area.width() - width(), area.y() + area.height() - height());
}

void CShutdownMessageWnd::ShowText(const QString& text) {
    if (text != m_pLabel->text()) {
        m_pLabel->setText(text);
        const int room = kBarSize.width - 2 * kTextMargin;
        if (QFontMetrics(m_pLabel->font()).horizontalAdvance(text) > room) {
            m_pLabel->setFont(FittingFont(m_pLabel->font(), text, room));
        }
    }
    if (!m_bShown) {
        // The panels may have moved since the last countdown.
        PlaceInWorkArea();
        if (m_keepOffTaskbar) m_keepOffTaskbar(winId());
        // A bar the window manager minimised would otherwise be shown
        // minimised again, and never be seen.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
    } else if (isMinimized()) {
        // Minimised while shown: every countdown text brings it back.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        raise();
    }
    m_bShown = true;
}

void CShutdownMessageWnd::HideMessage() {
    if (!m_bShown) return;
    hide();
    m_bShown = false;
}

std::unique_ptr<QMenu> CShutdownMessageWnd::BuildMenu() const {
    auto menu = std::make_unique<QMenu>();
    QAction* hideItem =
        menu->addAction(QString::fromStdU16String(m_dlg.LanguageString(166)));
    hideItem->setData(kCmdHideMessage);
    menu->addSeparator();
    QAction* abortItem =
        menu->addAction(QString::fromStdU16String(m_dlg.LanguageString(167)));
    abortItem->setData(kCmdShutdownAbort);
    return menu;
}

void CShutdownMessageWnd::RunCommand(int command) {
    if (command == kCmdHideMessage) {
        // Back only for the last ten seconds of this countdown.
        m_dlg.m_bCountdownLastSeconds = true;
        m_bShown = false;
        hide();
    } else if (command == kCmdShutdownAbort) {
        // The next tick finds no countdown and hides the bar.
        m_dlg.ClearCountdown();
    }
}

void CShutdownMessageWnd::SetMenuRunner(std::function<int(QMenu&, const QPoint&)> runner) {
    m_menuRunner = std::move(runner);
}

void CShutdownMessageWnd::mousePressEvent(QMouseEvent* event) {
    // The left button on the text opens the menu; the right one does nothing.
    if (event->button() != Qt::LeftButton) return;
    std::unique_ptr<QMenu> menu = BuildMenu();
    const int command = m_menuRunner(*menu, QCursor::pos());
    if (command != 0) RunCommand(command);
}

void CShutdownMessageWnd::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc do nothing to the bar.
    event->accept();
}
