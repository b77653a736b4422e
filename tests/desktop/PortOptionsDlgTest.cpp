// The Communications port options dialog on Qt's offscreen platform, around
// a program object on the fake platform: collapsed opening and unfolding,
// Default, OK and Cancel against the stored settings, the question when the
// port is open, and the COM list with the device behind each number.
#include <QButtonGroup>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QLineEdit>
#include <QtTest>

#include <fstream>
#include <memory>

#include "core/SerialPort.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "settings/LanguageFile.h"
#include "shell/dialogs/port/PortOptionsDlg.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace {

// The middle one of the stored numbers 3, 7 and 12, so a list that merely fell back to its first
// entry would show the wrong port.
constexpr int kPhoneCom = 7;

using support::NumberedStrings;

// The program with its current port on COM7, closed; the stored settings
// are what `stored` holds, and a read puts them back into the model.
struct Program {
    support::TempFolder folder{"telvanta-portdlg"};
    FakePlatform fake;
    std::unique_ptr<CTelvantaDlg> dlg;
    PortOptions stored;

    // The port is added to the fake platform first, and the number, the options and the
    // switched-off search are set before CreatePortObjects(), so that the port object is made with
    // all of them in place.
    Program() {
        fake.serial.AddPort(kPhoneCom);
        dlg = std::make_unique<CTelvantaDlg>(fake.Get(), folder.Path());
        dlg->m_languageStrings = NumberedStrings();
        dlg->m_bAutoSearch = false;
        dlg->m_nPortNumber = kPhoneCom;
        stored.portNumberText = PortNumberText(kPhoneCom);
        // These are positions in the dialog's choices and not the values themselves. All five
        // differ from what Default fills in, so the test of that button sees every field change.
        stored.baudIndex = 6;  // 9600
        stored.byteSizeIndex = 2;
        stored.parityIndex = 1;
        stored.stopBitsIndex = 2;
        stored.handshaking = 0;
        // Not in numeric order: the dialog has to sort them.
        stored.comList = {12, 3, 7};
        dlg->m_portOptions = stored;
        dlg->CreatePortObjects();
        // Stands in for reading the settings file. The function holds `this` and copies `stored`
        // at the moment of the call, so a test may spoil m_portOptions and get the values back,
        // but a Program must not be copied or moved.
        fake.settings.onRead = [this](CTelvantaDlg& d) { d.m_portOptions = stored; };
    }
};

// With TELVANTA_SCREENSHOT_DIR set, the window as drawn goes to a PNG there.
void SaveScreenshot(QWidget& window, const char* name) {
    const QByteArray folder = qgetenv("TELVANTA_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    window.grab().save(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name), "PNG");
}

}  // namespace

class PortOptionsDlgTest : public QObject {
    Q_OBJECT
private slots:
    void opensCollapsedCentredAndUnfoldsDownwards() {
        Program p;
        CPortOptionsDlg dialog(*p.dlg);
        QVERIFY(dialog.Open());
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize full = dialog.FullSize();
        // Only the height changes between the two states. The width stays that of the full window.
        QCOMPARE(dialog.size(), QSize(full.width(), full.height() - CPortOptionsDlg::kCollapseBy));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred by the folded height, with each half rounded down by itself. On a screen 800
        // wide a window of 301 starts at 400 - 150 = 250, whereas halving the difference would
        // give 249.
        const QPoint corner(screen.width() / 2 - full.width() / 2,
                            screen.height() / 2 - (full.height() - 243) / 2);
        QCOMPARE(dialog.pos(), corner);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("S87"));
        QCOMPARE(dialog.AdvancedButton()->text(), QStringLiteral("S86"));
        // The line settings are below the cut, the port and buttons above it.
        QVERIFY(dialog.PortCombo()->geometry().bottom() < dialog.height());
        // Folding is a matter of the window's height: the baud list lies below the bottom edge
        // until the window grows past it.
        QVERIFY(dialog.BaudCombo()->geometry().top() > dialog.height());
        SaveScreenshot(dialog, "port-options-collapsed.png");

        QTest::mouseClick(dialog.AdvancedButton(), Qt::LeftButton);
        QVERIFY(dialog.IsUnfolded());
        QCOMPARE(dialog.size(), full);
        // The corner stays where the folded window put it, so only the bottom edge moves.
        QCOMPARE(dialog.pos(), corner);
        QCOMPARE(dialog.AdvancedButton()->text(), QStringLiteral("S85"));
        QVERIFY(dialog.BaudCombo()->geometry().bottom() < dialog.height());
        SaveScreenshot(dialog, "port-options-unfolded.png");
        QTest::mouseClick(dialog.AdvancedButton(), Qt::LeftButton);
        QCOMPARE(dialog.size().height(), full.height() - CPortOptionsDlg::kCollapseBy);
        QCOMPARE(dialog.AdvancedButton()->text(), QStringLiteral("S86"));

        // Closed collapsed: hidden at full size, reopened collapsed again.
        dialog.close();
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.size(), full);
        // The last state is not remembered in the size: although it was hidden at full height, it
        // has to open folded.
        QVERIFY(dialog.Open());
        QCOMPARE(dialog.size().height(), full.height() - CPortOptionsDlg::kCollapseBy);
        QVERIFY(!dialog.IsUnfolded());
    }

    void showsTheStoredValuesAndTheDeviceOfEachNumber() {
        Program p;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the dialog looks for the file.
        std::ofstream(p.folder.Path() / "comports.cfg") << "COM7=/dev/rfcomm0\n";
        CPortOptionsDlg dialog(*p.dlg);
        p.dlg->m_portOptions = PortOptions{};  // the opening must reload the file's values
        QVERIFY(dialog.Open());
        // One read for one opening. It is this read that brings back the values blanked above.
        QCOMPARE(p.fake.settings.reads, 1);
        QCOMPARE(dialog.PortCombo()->currentText(), QStringLiteral("7"));
        QCOMPARE(dialog.BaudCombo()->currentText(), QStringLiteral("9600"));
        QCOMPARE(dialog.ByteSizeGroup()->checkedId(), 2);
        QCOMPARE(dialog.ParityGroup()->checkedId(), 1);
        QCOMPARE(dialog.StopBitsGroup()->checkedId(), 2);
        QCOMPARE(dialog.HandshakingGroup()->checkedId(), 0);
        QCOMPARE(dialog.ParityGroup()->button(1)->text(), QStringLiteral("S102"));
        // Numbers in numeric order, each with the device it means.
        QStringList items;
        for (int i = 0; i < dialog.PortCombo()->count(); ++i) items << dialog.PortCombo()->itemText(i);
        // Sorted as numbers. As texts, "12" would come before "3".
        QCOMPARE(items, (QStringList{"3", "7", "12"}));
        // COM7 takes its device from comports.cfg. COM3 has no line there and gets /dev/ttyS2, one
        // less than its number.
        QCOMPARE(dialog.PortCombo()->itemData(1, Qt::ToolTipRole).toString(), QStringLiteral("/dev/rfcomm0"));
        QCOMPARE(dialog.PortCombo()->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("/dev/ttyS2"));
        QVERIFY(dialog.DeviceLabel()->text().endsWith(QStringLiteral("/dev/rfcomm0")));
        // A typed number need not be in the list to have a device. A text that is no number must
        // leave the label without any device path.
        dialog.PortCombo()->setEditText(QStringLiteral("130"));
        QVERIFY(dialog.DeviceLabel()->text().endsWith(QStringLiteral("/dev/ttyACM1")));
        dialog.PortCombo()->setEditText(QStringLiteral("x"));
        QVERIFY(!dialog.DeviceLabel()->text().contains(QStringLiteral("/dev/")));
    }

    // The settings keep the COM number in one byte: 256 would be stored as 0.
    void onlyNumbersTheSettingsCanHoldAreTaken() {
        Program p;
        CPortOptionsDlg dialog(*p.dlg);
        QVERIFY(dialog.Open());
        QLineEdit* edit = dialog.PortCombo()->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, QStringLiteral("256"));
        QCOMPARE(dialog.PortCombo()->currentText(), QStringLiteral("25"));
        QVERIFY(dialog.DeviceLabel()->text().endsWith(QStringLiteral("/dev/ttyS24")));
        QTest::keyClicks(edit, QStringLiteral("5"));
        QCOMPARE(dialog.PortCombo()->currentText(), QStringLiteral("255"));
        QVERIFY(dialog.DeviceLabel()->text().endsWith(QStringLiteral("/dev/rfcomm62")));

        // Put in from elsewhere (the port search): no device, and OK refuses it.
        SaveScreenshot(dialog, "port-options-com255.png");
        dialog.PortCombo()->setEditText(QStringLiteral("256"));
        QVERIFY(!dialog.DeviceLabel()->text().contains(QStringLiteral("/dev/")));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(p.fake.settings.saves.empty());
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
        QCOMPARE(p.fake.ui.boxes[0].icon, MessageIcon::Warning);
        QVERIFY(p.fake.ui.boxes[0].text.find(u"COM256") != std::u16string::npos);
        dialog.PortCombo()->setEditText(QStringLiteral("255"));
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(p.dlg->m_portOptions.portNumberText, std::u16string(u"255"));
    }

    void defaultFillsTheDefaultsWithoutStoringThem() {
        Program p;
        CPortOptionsDlg dialog(*p.dlg);
        QVERIFY(dialog.Open());
        QTest::mouseClick(dialog.AdvancedButton(), Qt::LeftButton);
        // Moves the number away from 7 first. Otherwise the 7 expected after Default would prove
        // nothing.
        dialog.PortCombo()->setEditText(QStringLiteral("12"));
        QTest::mouseClick(dialog.DefaultButton(), Qt::LeftButton);
        QCOMPARE(dialog.PortCombo()->currentText(), QStringLiteral("7"));  // the current port number
        QCOMPARE(dialog.BaudCombo()->currentText(), QStringLiteral("115200"));
        QCOMPARE(dialog.ByteSizeGroup()->checkedId(), 3);
        QCOMPARE(dialog.ParityGroup()->checkedId(), 0);
        QCOMPARE(dialog.StopBitsGroup()->checkedId(), 0);
        QCOMPARE(dialog.HandshakingGroup()->checkedId(), 1);
        // Default only fills the controls, so leaving by Cancel must not have saved anything.
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QVERIFY(p.fake.settings.saves.empty());
        // The next opening shows the stored values again.
        QVERIFY(dialog.Open());
        QCOMPARE(dialog.BaudCombo()->currentText(), QStringLiteral("9600"));
    }

    // Changes every field to something other than the stored value, then checks the three places
    // OK has to reach: the saved settings, the model and the port itself.
    void okConfiguresTheCurrentPortAndStores() {
        Program p;
        CPortOptionsDlg dialog(*p.dlg);
        QVERIFY(dialog.Open());
        QTest::mouseClick(dialog.AdvancedButton(), Qt::LeftButton);
        dialog.PortCombo()->setEditText(QStringLiteral("12"));
        // Entry 12 of the baud list is 115200, which the port is asked for below.
        dialog.BaudCombo()->setCurrentIndex(12);
        // click() goes through the button as a user would, so the group unchecks the other choice
        // by itself.
        dialog.ByteSizeGroup()->button(3)->click();
        dialog.ParityGroup()->button(2)->click();
        dialog.StopBitsGroup()->button(0)->click();
        dialog.HandshakingGroup()->button(2)->click();
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(p.fake.settings.saves.size(), std::size_t{1});
        const PortOptions& model = p.dlg->m_portOptions;
        QCOMPARE(model.portNumberText, std::u16string(u"12"));
        QCOMPARE(model.baudIndex, 12);
        QCOMPARE(model.parityIndex, 2);
        QCOMPARE(model.handshaking, 2);
        // Fetched only after OK, because the current port is by then COM12 and no longer COM7.
        CSerialPort* port = p.dlg->m_pCurrentPort;
        QVERIFY(port != nullptr);
        QCOMPARE(port->GetName(), std::string("COM12"));
        QCOMPARE(port->GetBaudRate(), 115200u);
        QCOMPARE(int(port->GetHandshaking()), 2);
        // Closed while unfolded, the dialog is at full size, just as it is after closing it
        // folded.
        QCOMPARE(dialog.size(), dialog.FullSize());
    }

    // For a person to look at: both shipped languages, unfolded.
    void screenshotsInTheShippedLanguages() {
        if (qEnvironmentVariableIsEmpty("TELVANTA_SCREENSHOT_DIR")) QSKIP("no TELVANTA_SCREENSHOT_DIR");
        for (const char* language : {"default", "polish"}) {
            // A new Program for each language, so that no text of the previous one can remain.
            Program p;
            const std::filesystem::path file =
                std::filesystem::path(TELVANTA_SOURCE_DIR) / "resources/Language" / (std::string(language) + ".lng");
            QVERIFY(ReadLanguageFile(file, p.dlg->m_languageStrings));
            CPortOptionsDlg dialog(*p.dlg);
            QVERIFY(dialog.Open());
            QTest::mouseClick(dialog.AdvancedButton(), Qt::LeftButton);
            SaveScreenshot(dialog, (std::string("port-options-") + language + ".png").c_str());
        }
    }

    // Uses one dialog object for both answers, so a refusal must leave it fit to be opened again.
    void anOpenPortIsStoppedOnlyWhenTheUserAgrees() {
        Program p;
        // The dialog asks its question only because this opens COM7. The fake platform has that
        // port, so the opening succeeds.
        p.dlg->StartLink(true);
        QVERIFY(p.dlg->m_pCurrentPort->IsOpened());
        CPortOptionsDlg dialog(*p.dlg);

        // On No, Open() gives up before showing anything and the link keeps its port. The question
        // begins with the port's name, followed by text 120.
        p.fake.ui.answers = {MessageAnswer::No};
        QVERIFY(!dialog.Open());
        QVERIFY(!dialog.isVisible());
        QVERIFY(p.dlg->m_pCurrentPort->IsOpened());
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
        QCOMPARE(p.fake.ui.boxes[0].text, std::u16string(u"COM7 S120"));
        QCOMPARE(p.fake.ui.boxes[0].caption, std::u16string(u"S121"));
        QCOMPARE(p.fake.ui.boxes[0].icon, MessageIcon::Question);

        p.fake.ui.answers = {MessageAnswer::Yes};
        QVERIFY(dialog.Open());
        QVERIFY(dialog.isVisible());
        // The port is already closed while the dialog is on screen, not only once OK is pressed.
        QVERIFY(!p.dlg->m_pCurrentPort->IsOpened());
    }
};

QTEST_MAIN(PortOptionsDlgTest)
#include "PortOptionsDlgTest.moc"
