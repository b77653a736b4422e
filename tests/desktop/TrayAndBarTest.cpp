// The tray icon and the shutdown bar on Qt's offscreen platform: state
// requests, the tray menu's commands, and a countdown shown, hidden, shown
// again for its last ten seconds, and aborted.
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include "ShellFixture.h"
#include "core/Frames.h"
#include "shell/desktop/ShellIcons.h"

using namespace desktoptest;

namespace {

// A countdown of `seconds` as the phone's request leaves it.
void StartCountdown(CTelvantaDlg& dlg, uint32_t seconds) {
    // Only the program object's fields change here, so the bar stays as it was until the next
    // Tick, which is why the tests that start a countdown tick once before they look at it.
    dlg.m_generalOptions.showShutdownMessage = true;
    dlg.m_bCountdownActive = true;
    // One tick stands for 100 ms, so seconds times ten gives the ticks: 20 seconds become 200.
    dlg.m_nCountdownTicks = seconds * 10;
    dlg.m_bCountdownLastSeconds = false;
}

}  // namespace

class TrayAndBarTest : public QObject {
    Q_OBJECT
private slots:
    void trayShowsEachStateOnce() {
        ShellFixture shell;
        shell.tray.SetTrayState(kTrayStopped);
        QCOMPARE(shell.tray.Icon().toolTip(), QStringLiteral("Telvanta"));
        const qint64 stopped = shell.tray.Icon().icon().cacheKey();
        shell.tray.SetTrayState(kTrayReady);
        const qint64 ready = shell.tray.Icon().icon().cacheKey();
        QVERIFY(ready != stopped);
        // Asking for the state shown changes nothing, not even the icon object.
        shell.tray.SetTrayState(kTrayReady);
        QCOMPARE(shell.tray.Icon().icon().cacheKey(), ready);
        QCOMPARE(shell.tray.State(), kTrayReady);
        shell.tray.SetTrayState(kTrayPhoneActive);
        QCOMPARE(shell.tray.State(), kTrayPhoneActive);
        // The words of the link: the tip's second line and the plain window's status line.
        shell.Ui().ShowLinkStatus(u"Connected on COM193 (/dev/rfcomm0)");
        QCOMPARE(shell.tray.Icon().toolTip(), QStringLiteral("Telvanta\nConnected on COM193 (/dev/rfcomm0)"));
        QCOMPARE(shell.window.StatusLine()->toolTip(), QStringLiteral("Connected on COM193 (/dev/rfcomm0)"));
        // The three states have three different pictures.
        const QImage red = TrayStateIcon(kTrayStopped).pixmap(16, 16).toImage();
        const QImage yellow = TrayStateIcon(kTrayReady).pixmap(16, 16).toImage();
        const QImage green = TrayStateIcon(kTrayPhoneActive).pixmap(16, 16).toImage();
        QVERIFY(!red.isNull());
        QVERIFY(red != yellow && yellow != green && red != green);
    }

    void trayMenuCommandsAndLeftClick() {
        ShellFixture shell;
        // The port exists but its link is left closed, so the start command below has something to
        // open.
        FakeSerialLine& line = shell.UsePort(false);
        shell.window.hide();
        shell.tray.RunCommand(kCmdTrayShow);
        QVERIFY(shell.window.isVisible());
        shell.window.hide();
        shell.tray.OnActivated(QSystemTrayIcon::Trigger);
        QVERIFY(shell.window.isVisible());
        // The right button opens the menu; it shows nothing by itself.
        shell.window.hide();
        shell.tray.OnActivated(QSystemTrayIcon::Context);
        QVERIFY(!shell.window.isVisible());

        // No Tick lies between a command and its checks, so the port and the tray state must both
        // have changed by the time RunCommand returns.
        shell.tray.RunCommand(kCmdTrayStart);
        QVERIFY(line.isOpen);
        QCOMPARE(shell.tray.State(), kTrayReady);
        shell.tray.RunCommand(kCmdTrayStop);
        QVERIFY(!line.isOpen);
        QCOMPARE(shell.tray.State(), kTrayStopped);
        shell.tray.RunCommand(kCmdTrayHelp);
        QCOMPARE(shell.helpOpened.size(), std::size_t{1});
        // The fixture is the shell's IShellCommands and only counts the exit, so the test goes on
        // after this command.
        shell.tray.RunCommand(kCmdTrayExit);
        QCOMPARE(shell.exits, 1);

        // The menu's texts are the language's, in the menu's order.
        auto menu = shell.tray.BuildMenu();
        QStringList texts;
        for (QAction* action : menu->actions()) {
            // Separators are written as "-" so that the comparison covers the grouping of the
            // items as well as their order and texts.
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        }
        QCOMPARE(texts, (QStringList{"S122", "-", "S126", "S127", "-", "S123", "S160", "-", "S128"}));
    }

    void barLooksAndSitsInTheWorkArea() {
        ShellFixture shell;
        // The available geometry leaves out panels and docks, so the bar must fit in this area
        // rather than in the full screen.
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        StartCountdown(shell.Dlg(), 20);
        shell.Tick();
        QVERIFY(shell.bar.isVisible());
        QVERIFY(shell.bar.windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(shell.bar.windowFlags() & Qt::FramelessWindowHint);
        const QRect placed = shell.bar.frameGeometry();
        QVERIFY(area.contains(placed));
        // QRect::right() and bottom() name the last pixel inside the rectangle, so equal values
        // mean the bar touches the area's lower right corner with no gap and no overlap.
        QCOMPARE(placed.right(), area.right());
        QCOMPARE(placed.bottom(), area.bottom());
        // Rounded: the corners are cut, the middle of each edge is not.
        QVERIFY(!shell.bar.mask().contains(QPoint(0, 0)));
        QVERIFY(!shell.bar.mask().contains(QPoint(shell.bar.width() - 1, shell.bar.height() - 1)));
        QVERIFY(shell.bar.mask().contains(QPoint(shell.bar.width() / 2, 0)));
        QCOMPARE(shell.bar.cursor().shape(), Qt::PointingHandCursor);

        const QImage picture = shell.bar.grab().toImage();
        // Six pixels from the left at half height lies inside the bar but before its text, so this
        // samples the plain background.
        const QColor middle = picture.pixelColor(6, shell.bar.height() / 2);
        QCOMPARE(middle, QColor(210, 0, 0));
        bool whiteText = false;
        // Walks the middle row until a nearly white pixel turns up. The background's red of 210
        // fails the limit of 240, so only the text can match, and limits below 255 leave room for
        // smoothed letter edges.
        for (int x = 0; x < picture.width() && !whiteText; ++x) {
            const QColor pixel = picture.pixelColor(x, picture.height() / 2);
            whiteText = pixel.red() > 240 && pixel.green() > 200 && pixel.blue() > 200;
        }
        QVERIFY(whiteText);
    }

    void hiddenCountdownComesBackForItsLastTenSeconds() {
        ShellFixture shell;
        shell.Dlg().m_generalOptions.showShutdownMessage = true;
        StartCountdown(shell.Dlg(), 20);
        shell.Tick();
        QVERIFY(shell.bar.IsShown());
        QCOMPARE(shell.bar.Text(), QStringLiteral("System shutdown: 00:00:20"));
        shell.Tick();
        QCOMPARE(shell.bar.Text(), QStringLiteral("System shutdown: 00:00:19"));

        // The right button opens nothing; the left one the menu.
        shell.menuChoice = kCmdHideMessage;
        QTest::mouseClick(&shell.bar, Qt::RightButton);
        QVERIFY(shell.menusOpened.empty());
        QVERIFY(shell.bar.isVisible());
        QTest::mouseClick(&shell.bar, Qt::LeftButton);
        QCOMPARE(shell.menusOpened.back(), (QStringList{"S166", "S167"}));
        QVERIFY(!shell.bar.isVisible());
        QVERIFY(!shell.bar.IsShown());

        // Ticks until 10 s remain leave it hidden; then it counts down.
        int ticks = 0;
        while (!shell.bar.isVisible() && ticks < 200) {
            shell.Tick();
            ++ticks;
        }
        QCOMPARE(shell.bar.Text(), QStringLiteral("System shutdown: 00:00:10"));
        QCOMPARE(ticks, 99);
        shell.Tick(10);
        QCOMPARE(shell.bar.Text(), QStringLiteral("System shutdown: 00:00:09"));
        QVERIFY(shell.bar.isVisible());
        QVERIFY(shell.Fake().shutdown.exitRequests.empty());
        shell.Tick(89);
        QCOMPARE(shell.bar.Text(), QStringLiteral("System shutdown: 00:00:00"));
        QVERIFY(!shell.bar.isVisible());
        QCOMPARE(shell.Fake().shutdown.exitRequests.size(), std::size_t{1});
    }

    // Minimised by the window manager, the bar comes back with the next
    // countdown text, and the next countdown does not start minimised.
    void minimisedBarComesBackWithTheNextText() {
        ShellFixture shell;
        std::vector<WId> keptOff;
        shell.bar.SetKeepOffTaskbar([&](WId window) { keptOff.push_back(window); });
        shell.Dlg().m_generalOptions.showShutdownMessage = true;
        StartCountdown(shell.Dlg(), 20);
        shell.Tick();
        QVERIFY(shell.bar.isVisible());
        QCOMPARE(keptOff, (std::vector<WId>{shell.bar.winId()}));
        shell.bar.setWindowState(Qt::WindowMinimized);
        shell.Tick();
        QVERIFY(!shell.bar.isMinimized());
        QVERIFY(shell.bar.isVisible());

        shell.bar.setWindowState(Qt::WindowMinimized);
        shell.Dlg().ClearCountdown();
        shell.Tick();
        QVERIFY(!shell.bar.isVisible());
        StartCountdown(shell.Dlg(), 20);
        shell.Tick();
        QVERIFY(shell.bar.isVisible());
        QVERIFY(!shell.bar.isMinimized());
        QCOMPARE(keptOff.size(), std::size_t{2});
    }

    void abortEndsTheCountdownAndHidesTheBarWithinATick() {
        ShellFixture shell;
        FakeSerialLine& line = shell.UsePort(true);
        StartCountdown(shell.Dlg(), 20);
        shell.Tick();
        QVERIFY(shell.bar.isVisible());
        // Starting the link and ticking may already have written blocks, so the count is taken
        // here and the abort must add exactly one.
        const std::size_t written = line.written.size();

        shell.menuChoice = kCmdShutdownAbort;
        QTest::mouseClick(&shell.bar, Qt::LeftButton);
        // The countdown ends during the click itself, while the bar is given until the next tick
        // to disappear.
        QVERIFY(!shell.Dlg().m_bCountdownActive);
        QCOMPARE(line.written.size(), written + 1);
        const TransmitBlock ack = MakeSystemFrameBlock(kAcknowledgeCommand, kNoParam, kNoParam);
        // Only the first kSystemPacketSize bytes are compared, so the rest of the transmitted
        // block may hold anything.
        QVERIFY(std::equal(ack.begin(), ack.begin() + kSystemPacketSize, line.written.back().begin()));
        shell.Tick();
        QVERIFY(!shell.bar.isVisible());
        QVERIFY(!shell.bar.IsShown());
        QVERIFY(shell.Fake().shutdown.exitRequests.empty());
    }

    void noTrayKeepsTheWindowReachable() {
        ShellFixture shell;
        shell.Ui().SetTrayAvailable(false);
        shell.window.show();
        // Without a tray icon there would be no way to bring a hidden window back, so this request
        // must leave it visible.
        shell.Ui().HideMainWindow();
        QVERIFY(shell.window.isVisible());
        // Hide and Esc put it on the panel instead of nowhere.
        QTest::keyClick(&shell.window, Qt::Key_Escape);
        QVERIFY(shell.window.isMinimized());
    }
};

// Supplies main, which sets up the Qt application and runs the private slots in turn. Q_OBJECT is
// used in a .cpp here, so the moc output has to be included after the class.
QTEST_MAIN(TrayAndBarTest)
#include "TrayAndBarTest.moc"
