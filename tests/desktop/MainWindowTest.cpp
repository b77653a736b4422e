// The main window on Qt's offscreen platform: the skin's window shape, the
// pictures' pressed and resting images, the keys, the menus' enabling, the
// plain look, and a skin that cannot be used.
#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QtTest>

#include "ShellFixture.h"
#include "shell/desktop/SkinRegion.h"

using namespace desktoptest;

namespace {

// Copies the pixels row by row from the top, as 0xRRGGBB. QImage::pixel also gives the alpha in
// the top byte, so opaque magenta arrives as 0xFFFF00FF and the mask turns it into 0xFF00FF. The
// image's own size is kept, so a bitmap smaller than the window stays recognisable as such.
SkinPixels PixelsOf(const QImage& image) {
    SkinPixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) pixels.rgb.push_back(image.pixel(x, y) & 0xFFFFFF);
    }
    return pixels;
}

// One pixel is enough, since the tests compare it with ImageColour, which gives a single colour
// for a button and a look.
QColor PictureColour(const CMainWindow& window, SkinButton button) {
    return QColor(window.Picture(button)->pixmap().toImage().pixel(0, 0));
}

// The items' enabled flags of a menu, keyed by command.
std::map<int, bool> Enabling(QMenu& menu) {
    // Separators carry no command and are left out. Callers read the map with [], which gives
    // false for a command that is not in the menu, so a check for true also proves that the item
    // is there.
    std::map<int, bool> enabled;
    for (QAction* action : menu.actions()) {
        if (!action->isSeparator()) enabled[action->data().toInt()] = action->isEnabled();
    }
    return enabled;
}

}  // namespace

// Each test that needs a window builds its own ShellFixture, so no link state, skin or recorded
// box passes from one test to the next. A test sets up the port and the skin, acts through clicks,
// keys or ticks, and then reads the window and what the fixture recorded: menus opened, boxes
// shown, exits asked for.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void regionCutsExactlyThePureMagentaPixels() {
        QImage skin = BorderedBackground();
        // One step of red away from the cut-out colour, next to a pixel that is exactly it, to
        // show that the match allows no tolerance.
        skin.setPixelColor(50, 50, QColor(254, 0, 255));
        skin.setPixelColor(60, 60, QColor(255, 0, 255));
        const SkinMask mask = BuildSkinRegion(PixelsOf(skin));
        QVERIFY(!mask.Visible(0, 0));
        QVERIFY(!mask.Visible(209, 137));
        QVERIFY(!mask.Visible(105, 0));
        QVERIFY(!mask.Visible(60, 60));
        QVERIFY(mask.Visible(1, 1));
        QVERIFY(mask.Visible(50, 50));  // 254, 0, 255 is not the cut-out colour

        QImage plain(kSkinWidth, kSkinHeight, QImage::Format_RGB32);
        plain.fill(QColor(0, 0, 0));
        const SkinMask full = BuildSkinRegion(PixelsOf(plain));
        // Without any magenta the whole window stays: no entry of the mask may be false.
        QCOMPARE(std::count(full.visible.begin(), full.visible.end(), false), 0);

        // Past the edge of a smaller bitmap nothing is magenta.
        QImage small(20, 10, QImage::Format_RGB32);
        small.fill(QColor(255, 0, 255));
        // The bitmap's last pixel is (19, 9). The two points after it, one to the right and one
        // below, are the first outside and must stay visible.
        const SkinMask cut = BuildSkinRegion(PixelsOf(small));
        QVERIFY(!cut.Visible(19, 9));
        QVERIFY(cut.Visible(20, 9));
        QVERIFY(cut.Visible(19, 10));
    }

    void skinnedWindowIsShapedByItsSkin() {
        ShellFixture shell;
        shell.UseSkin(BorderedBackground());
        shell.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QCOMPARE(shell.window.size(), QSize(210, 138));
        QVERIFY(shell.window.windowFlags() & Qt::FramelessWindowHint);
        const QRegion shape = shell.window.mask();
        // Mask points are in window coordinates. With a size of 210 by 138, x = 209 is the last
        // column and belongs to the cut-out border, while (1, 1) is the first point inside it.
        QVERIFY(!shape.contains(QPoint(0, 0)));
        QVERIFY(!shape.contains(QPoint(209, 70)));
        QVERIFY(shape.contains(QPoint(1, 1)));
        QVERIFY(shape.contains(QPoint(105, 69)));
        // That clicks on cut-out pixels reach the window behind is seen on
        // a real X server, in the desktop program's own test.
        // Every picture has its tooltip.
        QCOMPARE(shell.window.Picture(SkinButton::Hide)->toolTip(), QStringLiteral("S73"));
    }

    void pressedImageLastsTwoTicksThenTheLinkShows() {
        ShellFixture shell;
        // With the port open the link runs, so at rest Start shows its "on" image and Stop its
        // "off" image.
        shell.UsePort(true);
        shell.UseSkin(BorderedBackground());
        shell.window.show();
        QCOMPARE(PictureColour(shell.window, SkinButton::Start),
                 ImageColour(SkinButton::Start, SkinLook::On));
        QCOMPARE(PictureColour(shell.window, SkinButton::Stop),
                 ImageColour(SkinButton::Stop, SkinLook::Off));

        QTest::mouseClick(shell.window.Picture(SkinButton::Options), Qt::LeftButton);
        QCOMPARE(shell.menusOpened.size(), std::size_t{1});
        QCOMPARE(PictureColour(shell.window, SkinButton::Options),
                 ImageColour(SkinButton::Options, SkinLook::On));
        // The pressed image has to survive the first tick and be gone after the second, so the
        // look is checked after each.
        shell.Tick();
        QCOMPARE(shell.window.PictureLook(SkinButton::Options), SkinLook::On);
        shell.Tick();
        QCOMPARE(PictureColour(shell.window, SkinButton::Options),
                 ImageColour(SkinButton::Options, SkinLook::Off));

        // Stop pressed: its pressed image, and at rest the stopped link.
        QTest::mouseClick(shell.window.Picture(SkinButton::Stop), Qt::LeftButton);
        // Pressing Stop also stops the link, and a stopped link rests with Stop "on". The two
        // ticks therefore change nothing to be seen on Stop, and Start must not light up again.
        QCOMPARE(shell.window.PictureLook(SkinButton::Stop), SkinLook::On);
        QCOMPARE(shell.window.PictureLook(SkinButton::Start), SkinLook::Off);
        shell.Tick(2);
        QCOMPARE(shell.window.PictureLook(SkinButton::Start), SkinLook::Off);
        QCOMPARE(shell.window.PictureLook(SkinButton::Stop), SkinLook::On);
    }

    void keysToggleTheLinkAndOpenMenus() {
        ShellFixture shell;
        FakeSerialLine& line = shell.UsePort(true);
        shell.UseSkin(BorderedBackground());
        shell.window.show();
        QVERIFY(line.isOpen);
        // The link is open before this key. Each key press up to F2 starts from the state that it
        // should change, so a key that did nothing would be noticed.
        QTest::keyClick(&shell.window, Qt::Key_S);
        QVERIFY(!line.isOpen);
        QTest::keyClick(&shell.window, Qt::Key_S, Qt::ShiftModifier);
        QVERIFY(line.isOpen);
        QTest::keyClick(&shell.window, Qt::Key_F3);
        QVERIFY(!line.isOpen);
        QTest::keyClick(&shell.window, Qt::Key_F2);
        QVERIFY(line.isOpen);

        // H opens the Help menu and nothing else; Alt+H is the desktop's.
        QTest::keyClick(&shell.window, Qt::Key_H);
        QCOMPARE(shell.menusOpened.size(), std::size_t{1});
        QCOMPARE(shell.menusOpened.back(), (QStringList{"S160", "S134"}));
        // H must not act on the link as S does.
        QVERIFY(line.isOpen);
        QTest::keyClick(&shell.window, Qt::Key_H, Qt::AltModifier);
        // The count is still 1, so Alt+H opened no menu.
        QCOMPARE(shell.menusOpened.size(), std::size_t{1});
        QTest::keyClick(&shell.window, Qt::Key_R);
        // The part after the tab is what Qt shows as the item's shortcut; the part before it is
        // the item's text.
        QCOMPARE(shell.menusOpened.back(), (QStringList{"S126\tF2", "S127\tF3", "S128"}));
        QTest::keyClick(&shell.window, Qt::Key_O);
        QCOMPARE(shell.menusOpened.back(),
                 (QStringList{"S129\tF5", "S130", "S131", "S132", "S133"}));

        // Enter does nothing; Esc hides the window, the program runs on.
        QTest::keyClick(&shell.window, Qt::Key_Return);
        QVERIFY(shell.window.isVisible());
        QTest::keyClick(&shell.window, Qt::Key_Escape);
        QVERIFY(!shell.window.isVisible());
        // Hiding is not leaving: no exit was asked for.
        QCOMPARE(shell.exits, 0);
    }

    void menuCommandsRun() {
        ShellFixture shell;
        FakeSerialLine& line = shell.UsePort(false);
        shell.UseSkin(BorderedBackground());
        // The choice is set before the click, because the menu is opened and answered while the
        // click is handled. The port starts closed, so an open line afterwards can only come from
        // the Start command.
        shell.menuChoice = kCmdStart;
        QTest::mouseClick(shell.window.Picture(SkinButton::Telvanta), Qt::LeftButton);
        QVERIFY(line.isOpen);
        shell.menuChoice = kCmdAbout;
        QTest::mouseClick(shell.window.Picture(SkinButton::Help), Qt::LeftButton);
        QCOMPARE(shell.aboutShown, 1);
        shell.menuChoice = kCmdHelp;
        QTest::mouseClick(shell.window.Picture(SkinButton::Help), Qt::LeftButton);
        QCOMPARE(shell.helpOpened.size(), std::size_t{1});
        shell.menuChoice = kCmdExit;
        QTest::mouseClick(shell.window.Picture(SkinButton::Telvanta), Qt::LeftButton);
        QCOMPARE(shell.exits, 1);
    }

    void menusOfferWhatTheLinkAllows_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<bool>("portOptions");
        QTest::addColumn<QString>("why");
        // After the row's name come the port, whether the link is started, the expected state of
        // Start, Stop and the port options, and the words the tooltip must contain.
        QTest::newRow("port open") << "open" << true << false << true << false << "press Stop first";
        QTest::newRow("port closed") << "closed" << false << true << false << true << "";
        // No line is open here, yet Stop is offered and Start is not: while the program searches
        // for a port, the link counts as started.
        QTest::newRow("no port, searching") << "none" << true << false << true << false << "looking for the phone";
        QTest::newRow("no port, stopped") << "none" << false << true << false << false << "looking for the phone";
    }
    void menusOfferWhatTheLinkAllows() {
        QFETCH(QString, port);
        QFETCH(bool, started);
        QFETCH(bool, start);
        QFETCH(bool, stop);
        QFETCH(bool, portOptions);
        QFETCH(QString, why);
        ShellFixture shell;
        if (port != QStringLiteral("none")) shell.UsePort(port == QStringLiteral("open"));
        // Without a port there is no line to open or close, so the started flag is set directly.
        // In the rows with a port, UsePort decides the state and this column is not used.
        if (port == QStringLiteral("none")) shell.Dlg().m_bStarted = started;

        auto telvanta = shell.window.BuildMenu(CMainWindow::Menu::Telvanta);
        std::map<int, bool> enabled = Enabling(*telvanta);
        QCOMPARE(enabled[kCmdStart], start);
        QCOMPARE(enabled[kCmdStop], stop);
        QCOMPARE(enabled[kCmdExit], true);
        // The port dialog comes with a later piece; until then it is greyed
        // whatever the link, so only the rule's "no" can be seen here.
        auto options = shell.window.BuildMenu(CMainWindow::Menu::Options);
        if (!portOptions) QCOMPARE(Enabling(*options)[kCmdPortOptions], false);
        // A greyed port item says why in its tooltip.
        for (QAction* action : options->actions()) {
            // An empty `why` means that the port options are allowed and there is no reason to
            // look for.
            if (action->data().toInt() != kCmdPortOptions || why.isEmpty()) continue;
            QVERIFY2(action->toolTip().contains(why), qPrintable(action->toolTip()));
            // QMenu does not show the tooltips of its items unless this is switched on, so the
            // text alone would never reach the user.
            QVERIFY(options->toolTipsVisible());
        }

        // The tray menu has command numbers of its own but must follow the same rule for Start and
        // Stop. Show and Exit stay enabled in every link state.
        auto trayMenu = shell.tray.BuildMenu();
        enabled = Enabling(*trayMenu);
        QCOMPARE(enabled[kCmdTrayStart], start);
        QCOMPARE(enabled[kCmdTrayStop], stop);
        QCOMPARE(enabled[kCmdTrayShow], true);
        QCOMPARE(enabled[kCmdTrayExit], true);
    }

    void plainLookFollowsTheLink() {
        ShellFixture shell;
        FakeSerialLine& line = shell.UsePort(false);
        // Set before the window is shown, so that it appears with its normal frame and the plain
        // buttons from the start.
        shell.window.SetSkinned(false);
        shell.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        QVERIFY(!(shell.window.windowFlags() & Qt::FramelessWindowHint));
        QCOMPARE(shell.window.windowTitle(), QStringLiteral("Telvanta"));
        QPushButton* start = shell.window.PlainButton(SkinButton::Start);
        QPushButton* stop = shell.window.PlainButton(SkinButton::Stop);
        QVERIFY(start->isVisible());
        QVERIFY(!shell.window.Picture(SkinButton::Start)->isVisible());
        QCOMPARE(start->text(), QStringLiteral("S126"));
        QCOMPARE(shell.window.RemoteControlBox()->title(), QStringLiteral("S125"));

        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(line.isOpen);
        // No tick is needed in between: the buttons must change as soon as the link does.
        QVERIFY(!start->isEnabled());
        QVERIFY(stop->isEnabled());
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(!line.isOpen);
        QVERIFY(start->isEnabled());
        QVERIFY(!stop->isEnabled());

        // The close box hides the window.
        QVERIFY(!shell.window.close());
        QVERIFY(!shell.window.isVisible());
        QCOMPARE(shell.exits, 0);
    }

    void unusableSkinIsReportedOnceAndThePlainLookShows_data() {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<bool>("usable");
        QTest::newRow("button image missing") << "button_stop_off.bmp" << false;
        QTest::newRow("background missing") << "skin.bmp" << false;
        // No state of the window shows the "_mouse" pictures.
        QTest::newRow("a picture no state shows") << "button_help_mouse.bmp" << true;
    }
    void unusableSkinIsReportedOnceAndThePlainLookShows() {
        QFETCH(QString, missing);
        QFETCH(bool, usable);
        ShellFixture shell;
        shell.UsePort(false);
        // The second argument names the files to leave out when the skin is written.
        shell.UseSkin(BorderedBackground(), {missing});
        QCOMPARE(shell.window.IsSkinned(), usable);
        // The option in the program must agree with what the window shows, so that both say
        // "plain" after a skin was refused.
        QCOMPARE(shell.Dlg().m_bSkinned, usable);
        if (usable) {
            QVERIFY(shell.boxes.isEmpty());
            QCOMPARE(PictureColour(shell.window, SkinButton::Help), ImageColour(SkinButton::Help, SkinLook::Off));
            return;
        }
        QCOMPARE(shell.boxes.size(), 1);
        QVERIFY(shell.boxes[0].contains(missing));
        QVERIFY(shell.boxes[0].contains(QStringLiteral("plain window")));
        // The window is never shown in this test, so isVisible would be false for every child.
        // isVisibleTo asks whether the button would appear along with its window.
        QVERIFY(shell.window.PlainButton(SkinButton::Start)->isVisibleTo(&shell.window));
        // The plain buttons show the stopped link at once, as at a start in
        // the plain look.
        QVERIFY(shell.window.PlainButton(SkinButton::Start)->isEnabled());
        QVERIFY(!shell.window.PlainButton(SkinButton::Stop)->isEnabled());
        // Later resets and ticks neither report again nor bring the skin back.
        shell.Ui().ResetSkinImages();
        shell.Tick(3);
        QCOMPARE(shell.boxes.size(), 1);
        QVERIFY(!shell.window.IsSkinned());
    }

    // A skin chosen while another is on the screen: a damaged one leaves
    // the window as it was, shape and pictures, and says so.
    void damagedSkinChosenWhileRunningKeepsTheSkinOnTheScreen() {
        ShellFixture shell;
        const QString good = shell.UseSkin(BorderedBackground());
        shell.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shell.window));
        // The folder name ends in a slash, so this gives a folder beside the good skin and leaves
        // the good files alone.
        const QString broken = good + QStringLiteral("../broken/");
        WriteSkin(broken, QImage(kSkinWidth, kSkinHeight, QImage::Format_RGB32), {"button_exit_on.bmp"});
        QFile background(broken + QStringLiteral("skin.bmp"));
        // Written over the background that WriteSkin has just made, so the order matters. The skin
        // now has two different defects: a missing file and one that is no bitmap.
        QVERIFY(background.open(QIODevice::WriteOnly | QIODevice::Truncate));
        background.write("not a bitmap");
        // Closed before LoadSkin reads it, so the bytes are on disk and not still in the buffer.
        background.close();
        shell.Dlg().m_generalOptions.skinFolder = broken.toStdU16String();
        QVERIFY(!shell.window.LoadSkin(false, [&](const QString& text) { shell.boxes << text; }));
        // Both defects must be in one box, so loading may not give up at the first one.
        QCOMPARE(shell.boxes.size(), 1);
        QVERIFY(shell.boxes[0].contains(QStringLiteral("button_exit_on.bmp (missing)")));
        QVERIFY(shell.boxes[0].contains(QStringLiteral("skin.bmp (not a readable bitmap)")));
        QVERIFY(shell.boxes[0].contains(QStringLiteral("keeps the skin")));
        QVERIFY(shell.window.IsSkinned());
        QVERIFY(shell.window.isVisible());
        // The option already names the broken folder, but the window must still report the one
        // whose pictures it shows.
        QCOMPARE(shell.window.SkinFolder(), good);
        QVERIFY(!shell.window.mask().contains(QPoint(0, 0)));
        // Sets the pictures again from the images the window holds. The Exit picture must still
        // come from the good skin, although the broken one lacked a file for that very button.
        shell.window.ResetSkinImages();
        QCOMPARE(PictureColour(shell.window, SkinButton::Exit), ImageColour(SkinButton::Exit, SkinLook::Off));
    }
};

// Runs the private slots with a QApplication, which the widgets need.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
