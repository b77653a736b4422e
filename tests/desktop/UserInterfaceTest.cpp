// The Qt user interface's wiring on the offscreen platform: the 100 ms
// timer drives the program object, and keeps doing so while a message box
// waits for the user, as the link needs.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "ShellFixture.h"

using namespace desktoptest;

class UserInterfaceTest : public QObject {
    Q_OBJECT
private slots:
    void timerTicksTheProgramAlsoWhileABoxIsOpen() {
        ShellFixture shell;
        shell.Ui().SetMessageBoxHandler({});  // real boxes from here on
        shell.Ui().StartTimer(kTickIntervalMs);
        QVERIFY(shell.Ui().TimerActive());
        const uint32_t before = shell.Dlg().m_nWatchdogTicks;
        QTRY_VERIFY_WITH_TIMEOUT(shell.Dlg().m_nWatchdogTicks >= before + 2, 5000);

        uint32_t ticksWhileOpen = 0;
        QString shownText;
        // Someone reads the box for a while, then presses Yes.
        // Without ticks it gives up after a while, so the test fails rather than hangs.
        QElapsedTimer reading;
        reading.start();
        std::function<void()> answer = [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            const bool ticked = shell.Dlg().m_nWatchdogTicks >= ticksWhileOpen + 3;
            if (box == nullptr || (!ticked && reading.elapsed() < 5000)) {
                QTimer::singleShot(20, answer);
                return;
            }
            shownText = box->text();
            box->button(QMessageBox::Yes)->click();
        };
        ticksWhileOpen = shell.Dlg().m_nWatchdogTicks;
        QTimer::singleShot(0, answer);
        const MessageAnswer chosen = shell.Ui().ShowMessageBox(
            u"Zapisać zmiany?", u"Telvanta", MessageIcon::Question, MessageButtons::YesNo);
        QCOMPARE(chosen, MessageAnswer::Yes);
        QCOMPARE(shownText, QStringLiteral("Zapisać zmiany?"));
        QVERIFY(shell.Dlg().m_nWatchdogTicks >= ticksWhileOpen + 3);

        shell.Ui().KillTimer();
        QVERIFY(!shell.Ui().TimerActive());
    }
};

QTEST_MAIN(UserInterfaceTest)
#include "UserInterfaceTest.moc"
