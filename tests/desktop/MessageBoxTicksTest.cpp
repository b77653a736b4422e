// A message box must not stop the link: the phone is still answered while
// the user reads. Qt does not deliver a timer's timeout again while its own
// handler runs, so a box opened inside a tick would hold the ticks unless
// the user interface keeps them coming. Real QMessageBox, offscreen.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "ShellFixture.h"

namespace {

constexpr int kIntervalMs = 20;
constexpr int kOpenMs = 400;

// Presses OK on the open box after `delayMs`.
void CloseBoxAfter(int delayMs) {
    QTimer::singleShot(delayMs, [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible()) box->button(QMessageBox::Ok)->click();
        }
    });
}

}  // namespace

class MessageBoxTicksTest : public QObject {
    Q_OBJECT
private slots:
    void ticksGoOnWhileABoxOpenedInATickIsShown() {
        desktoptest::ShellFixture shell;
        shell.Ui().SetMessageBoxHandler({});
        bool opened = false;
        bool closed = false;
        uint64_t during = 0;
        QObject::connect(&shell.Ui().Timer(), &QTimer::timeout, [&] {
            if (opened) return;
            opened = true;
            const uint64_t before = shell.Ui().TicksRun();
            CloseBoxAfter(kOpenMs);
            shell.Ui().ShowMessageBox(u"Searching", u"Telvanta", MessageIcon::Information, MessageButtons::Ok);
            during = shell.Ui().TicksRun() - before;
            closed = true;
        });
        shell.Ui().StartTimer(kIntervalMs);
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        // About kOpenMs / kIntervalMs of them; a loaded machine gives fewer.
        QVERIFY2(during >= 5, qPrintable(QString::number(during)));
    }

    void aBoxOpenedOutsideATickDoesNotDoubleThem() {
        desktoptest::ShellFixture shell;
        shell.Ui().SetMessageBoxHandler({});
        shell.Ui().StartTimer(kIntervalMs);
        uint64_t during = 0;
        bool closed = false;
        QTimer::singleShot(50, [&] {
            const uint64_t before = shell.Ui().TicksRun();
            CloseBoxAfter(kOpenMs);
            shell.Ui().ShowMessageBox(u"Note", u"Telvanta", MessageIcon::Information, MessageButtons::Ok);
            during = shell.Ui().TicksRun() - before;
            closed = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(closed, 10000);
        QVERIFY2(during >= 5 && during <= kOpenMs / kIntervalMs + 5, qPrintable(QString::number(during)));
    }
};

QTEST_MAIN(MessageBoxTicksTest)
#include "MessageBoxTicksTest.moc"
