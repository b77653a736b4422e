// The Keys options dialog and the keyboard event picker, driven through
// their real widgets on Qt's offscreen platform: clicks on cells, on key and
// mouse pictures, on the owner list and its menu, and the buttons. The rules
// themselves are tested without widgets; this checks the wiring.

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QGuiApplication>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/DefaultKeyTables.h"
#include "settings/KeyTableFiles.h"
#include "settings/LanguageFile.h"
#include "settings/LanguageFormat.h"
#include "settings/SettingsFile.h"
#include "shell/dialogs/keys/DescriptionEdit.h"
#include "shell/dialogs/keys/KeyboardDlg.h"
#include "shell/dialogs/keys/KeysDlg.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Builds a fresh program object with a System table and one application called Editor before each
// test, opens the real Keys dialog on it, and then acts through mouse and key events. Clicking a
// cell opens a second window that blocks until it closes, so the helpers arm WhenOpen first and
// click afterwards. Results are read back from the cells, from the tables in dlg, from the
// settings file in a temporary folder, and from the message boxes that the fake platform records.
// Expected texts are looked up by index in the language files of the source tree.
std::vector<std::u16string> LoadStrings(const char* file) {
    std::vector<std::u16string> strings;
    ReadLanguageFile(fs::path(TELVANTA_SOURCE_DIR) / "resources" / "Language" / file, strings);
    return strings;
}

// Binary mode keeps line ends untouched, so comparing two results compares the files byte for
// byte. A file that can't be opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `inside` once the next modal dialog or pop-up menu is open.
void WhenOpen(std::function<void(QWidget*)> inside) {
    // The caller is stuck inside the nested event loop of the dialog it opened, so a timer has to
    // do the work from within that loop. It must be started before the click that opens the
    // window.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, inside] {
        // A pop-up menu is asked for first, because a modal dialog may be open underneath it.
        QWidget* open = QApplication::activePopupWidget();
        if (open == nullptr) open = QApplication::activeModalWidget();
        if (open == nullptr || !open->isVisible()) return;
        // The timer stops before the callback runs. A callback that processes events itself, as
        // the mouse body test does with qWait, would otherwise be entered again 10 ms later.
        // Deletion is deferred because this lambda belongs to the timer's own connection.
        poll->stop();
        poll->deleteLater();
        inside(open);
    });
    poll->start();
}

// Without a point the click lands in the middle of the widget. QPoint(0, 0) counts as null too, so
// the exact top-left corner can't be asked for.
void Click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

}  // namespace

class KeysDlgTest : public QObject {
    Q_OBJECT

    std::vector<std::u16string> english = LoadStrings("default.lng");
    std::vector<std::u16string> polish = LoadStrings("polish.lng");
    // Saved in init and restored in cleanup, since the code under test may change the current
    // folder.
    fs::path previousFolder;
    std::unique_ptr<support::TempFolder> folder;
    // The objects from here on are declared in order of dependence: settingsFile works on files
    // and fake, dlg on fake and settingsFile, and keysDlg on dlg. Destruction has to go the other
    // way round.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<AtomicFileReplacer> files;
    std::unique_ptr<CSettingsFile> settingsFile;
    std::unique_ptr<CTelvantaDlg> dlg;
    std::unique_ptr<CKeysDlg> keysDlg;
    std::vector<const char*> openedHelp;

    fs::path SettingsPath() const { return folder->Path() / CSettingsFile::kFileName; }
    // Editor is the application that init adds, and tests reach it as the first entry of m_apps.
    CAppEntry& Editor() { return *dlg->m_apps[0]; }
    QTableWidget* List() { return keysDlg->KeyList(); }
    // Rows count from 1 here, as in the dialog's messages, while the table widget counts from 0.
    // Column 0 holds a picture, the key names start at column 1, and column 4 is the description.
    QString Cell(int row, int column) { return List()->item(row - 1, column)->text(); }
    // Buttons are found by object name, built from the control number. The tests use 1 for OK, 2
    // for Cancel, 1041 for Apply, 1021 for the defaults and 1207 for help.
    QPushButton* Button(int control) {
        return keysDlg->findChild<QPushButton*>(QStringLiteral("button%1").arg(control));
    }

    void ClickCell(int row, int column) {
        QTableWidgetItem* cell = List()->item(row - 1, column);
        // The item's rectangle is relative to the viewport, so a row such as 30 may lie outside
        // the visible part until it is scrolled in. Scrolling must come before the rectangle is
        // read.
        List()->scrollToItem(cell);
        Click(List()->viewport(), List()->visualItemRect(cell).center());
    }
    // Clicks a name cell and, in the picker, the picture of `control`.
    void PickInCell(int row, int column, int control) {
        WhenOpen([control](QWidget* open) {
            auto* picker = qobject_cast<CKeyboardDlg*>(open);
            QVERIFY(picker != nullptr);
            // Control 1329 is an ordinary push button in the picker, not a key picture, so
            // Picture() isn't used for it. It removes the name from the clicked cell.
            if (control == 1329) {
                Click(picker->findChild<QPushButton*>(QStringLiteral("button1329")));
            } else {
                Click(picker->Picture(control));
            }
        });
        ClickCell(row, column);
    }
    // Replaces the description of a row by typing into the editor that opens over column 4, and
    // ends with Return. An empty text leaves the description empty.
    void TypeDescription(int row, const QString& text) {
        WhenOpen([text](QWidget* open) {
            auto* editor = qobject_cast<CDescriptionEdit*>(open);
            QVERIFY(editor != nullptr);
            editor->Edit()->selectAll();
            // Typing an empty string would send no key at all. A space is typed over the selected
            // text instead and then cleared, so the field goes through a real edit before it ends
            // up empty.
            QTest::keyClicks(editor->Edit(), text.isEmpty() ? QStringLiteral(" ") : text);
            if (text.isEmpty()) editor->Edit()->clear();
            QTest::keyClick(editor->Edit(), Qt::Key_Return);
        });
        ClickCell(row, 4);
    }
    void ClickOwner(const QString& name) {
        QListWidget* owners = keysDlg->AppList();
        const auto found = owners->findItems(name, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        Click(owners->viewport(), owners->visualItemRect(found.front()).center());
    }
    // Opens the owner's context menu and picks an entry by its index among the menu's actions,
    // counted from 0: 0 imports a key file and 1 exports one.
    void RightClickOwnerAndChoose(const QString& name, int menuEntry) {
        QListWidget* owners = keysDlg->AppList();
        const auto found = owners->findItems(name, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        WhenOpen([menuEntry](QWidget* open) {
            auto* menu = qobject_cast<QMenu*>(open);
            QVERIFY(menu != nullptr);
            menu->setActiveAction(menu->actions().at(menuEntry));
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // The signal is emitted directly instead of simulating a right click. The position is in
        // viewport coordinates, as the list itself would report it.
        emit owners->customContextMenuRequested(owners->visualItemRect(found.front()).center());
    }

private slots:
    // Qt Test calls this before each test function and cleanup after it, so edits made by one test
    // can't reach the next.
    void init() {
        previousFolder = fs::current_path();
        folder = std::make_unique<support::TempFolder>("telvanta-keys-dialog");
        fake = std::make_unique<FakePlatform>();
        files = std::make_unique<AtomicFileReplacer>();
        settingsFile = std::make_unique<CSettingsFile>(*files, fake->autostart);
        dlg = std::make_unique<CTelvantaDlg>(
            TelvantaPlatform{fake->serial, fake->clock, fake->ui, fake->shutdown, fake->restarter,
                             *settingsFile, fake->input, fake->windowFocus, fake->desktop, fake->icons,
                             fake->plugins, fake->display},
            folder->Path());
        dlg->m_languageStrings = english;
        FillDefaultKeyTables(dlg->m_keysOptions,
                             {dlg->m_systemKeyTexts, dlg->m_systemKeyTexts2, dlg->m_systemKeys,
                              dlg->m_systemKeys2},
                             true, false, true, english);
        auto app = std::make_unique<CAppEntry>();
        app->SetName(u"Editor");
        app->id = 2;
        app->keyTexts[0] = KeyText(u"Ctrl", u"S", u"", u"Save");
        // The compiled table is derived from the texts, so the texts must be filled in first, with
        // names from the same language.
        CompileKeyTable(app->keyTexts, app->keys, english);
        dlg->m_apps.push_back(std::move(app));
        // Saved before the dialog opens, so the tests that compare the file's bytes have a state
        // to compare with.
        dlg->WriteSettings();
        openedHelp.clear();
        keysDlg = std::make_unique<CKeysDlg>(*dlg, [this](const char* topic) { openedHelp.push_back(topic); });
        keysDlg->ShowDialog();
        // Clicks are aimed at positions inside widgets, so the window has to be shown and laid out
        // first.
        QVERIFY(QTest::qWaitForWindowExposed(keysDlg.get()));
    }

    // Takes things down from the top: the dialog refers to dlg, and dlg was given the fake
    // platform and the folder's path. The old current folder is restored before the temporary one
    // is deleted.
    void cleanup() {
        keysDlg.reset();
        dlg.reset();
        fs::current_path(previousFolder);
        folder.reset();
    }

    void showsTheSystemTablesWithTheirTexts() {
        QCOMPARE(keysDlg->windowTitle(), QStringLiteral("Keys options"));
        QCOMPARE(keysDlg->findChild<QLabel*>(QStringLiteral("text1199"))->text(), QStringLiteral("System"));
        QCOMPARE(List()->rowCount(), 36);
        QCOMPARE(List()->horizontalHeaderItem(1)->text(), QStringLiteral("Event 1"));
        QCOMPARE(Cell(6, 1), QStringLiteral("Alt"));
        QCOMPARE(Cell(6, 2), QStringLiteral("Tab"));
        QVERIFY(!List()->item(0, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull());
        // Apply is enabled only while there are edits to commit, and a dialog that has just opened
        // has none.
        QVERIFY(!Button(1041)->isEnabled());
        // "System" and the application, sorted.
        QCOMPARE(keysDlg->AppList()->count(), 2);
        QCOMPARE(keysDlg->AppList()->item(0)->text(), QStringLiteral("Editor"));
        Click(Button(1207));
        QCOMPARE(openedHelp.size(), std::size_t(1));
        QCOMPARE(QString::fromLatin1(openedHelp[0]), QStringLiteral("430_konfiguracja_klawiszy"));
    }

    // The tables and the file must both stay the same, so that opening the dialog and confirming
    // it can't rewrite the user's keys.
    void okWithoutEditsLeavesTablesAndFileUnchanged() {
        const auto fileBefore = ReadBytes(SettingsPath());
        const KeyTextTable before = dlg->m_systemKeyTexts;
        Click(Button(1));
        QVERIFY(!keysDlg->isVisible());
        QCOMPARE(ReadBytes(SettingsPath()), fileBefore);
        QVERIFY(dlg->m_systemKeyTexts == before);
        QVERIFY(fake->ui.boxes.empty());
    }

    void pickingTabThenSpaceInAnEmptyRow() {
        QVERIFY(Cell(25, 1).isEmpty());
        PickInCell(25, 1, 1229);
        PickInCell(25, 2, 1297);
        QCOMPARE(Cell(25, 1), QStringLiteral("Tab"));
        QCOMPARE(Cell(25, 2), QStringLiteral("Space"));
        // Nobody typed this description: the dialog composes it from the picked names, joined with
        // a plus sign.
        QCOMPARE(Cell(25, 4), QStringLiteral("Tab+Space"));
        QVERIFY(Button(1041)->isEnabled());
        Click(Button(1041));  // Apply commits and stays open
        QVERIFY(keysDlg->isVisible());
        // The list shows two tables one after the other. The first fills rows 1 to 18, so row 25
        // is index 25 - 1 - 18 = 6 of the second.
        QCOMPARE(dlg->m_systemKeyTexts2[6].Description(), u"Tab+Space");
        QVERIFY(!Button(1041)->isEnabled());
    }

    void deletingTheFirstNameOfAltTab() {
        PickInCell(6, 1, 1329);
        // The remaining name moves up, so no gap is left before it, and the description follows
        // the names.
        QCOMPARE(Cell(6, 1), QStringLiteral("Tab"));
        QVERIFY(Cell(6, 2).isEmpty());
        QCOMPARE(Cell(6, 4), QStringLiteral("Tab"));
    }

    void aNameWithoutDescriptionBlocksOk() {
        TypeDescription(3, QString());
        QVERIFY(Cell(3, 4).isEmpty());
        Click(Button(1));
        QVERIFY(keysDlg->isVisible());
        QCOMPARE(fake->ui.boxes.size(), std::size_t(1));
        // The message is given the row number as the user counts it, so the third row is reported
        // as "3".
        QCOMPARE(fake->ui.boxes[0].text, FormatLanguageText(english[70], u"3"));
        QCOMPARE(fake->ui.boxes[0].caption, english[71]);
    }

    void twoLeftButtonDownsAndOneUpBlockOk() {
        // The defaults hold one of each; one more "down" tips the balance.
        PickInCell(30, 1, 1344);
        Click(Button(1));
        QVERIFY(keysDlg->isVisible());
        QCOMPARE(fake->ui.boxes.size(), std::size_t(1));
        QCOMPARE(fake->ui.boxes[0].text, english[65]);
        QCOMPARE(fake->ui.boxes[0].caption, english[63]);
    }

    void defaultThenCancelChangesNothing() {
        ClickOwner(QStringLiteral("Editor"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        // The file and both tables are copied after Editor is selected but before the defaults are
        // loaded. Loading them changes only what the dialog shows; the owner's tables change on
        // Apply or OK.
        const auto fileBefore = ReadBytes(SettingsPath());
        const KeyTextTable texts = Editor().keyTexts;
        const KeyTable keys = Editor().keys;
        Click(Button(1021));
        QCOMPARE(Cell(1, 1), QStringLiteral("F1"));
        QVERIFY(Button(1041)->isEnabled());
        Click(Button(2));
        QVERIFY(!keysDlg->isVisible());
        QVERIFY(Editor().keyTexts == texts);
        QVERIFY(Editor().keys == keys);
        QCOMPARE(ReadBytes(SettingsPath()), fileBefore);
    }

    void anotherOwnerWithUnsavedEdits() {
        PickInCell(25, 1, 1233);
        // The answer must be in place before the click, because the question about unsaved edits
        // is asked while the click is handled.
        fake->ui.answers = {MessageAnswer::No};
        ClickOwner(QStringLiteral("Editor"));
        QCOMPARE(fake->ui.boxes.size(), std::size_t(1));
        QCOMPARE(fake->ui.boxes[0].text, FormatLanguageText(english[148], u"System"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        // No drops the edit: row 25, index 6 of the second table, is still empty in the program's
        // data.
        QVERIFY(dlg->m_systemKeyTexts2[6].KeyName(1).empty());

        // Yes with an invalid list: the warning, and Editor stays selected.
        TypeDescription(1, QString());
        fake->ui.answers = {MessageAnswer::Yes};
        ClickOwner(QStringLiteral("System"));
        // The boxes add up over the test: one from the first switch, then the question answered
        // with Yes and the warning about the missing description, which is box 2.
        QCOMPARE(fake->ui.boxes.size(), std::size_t(3));
        QCOMPARE(fake->ui.boxes[2].caption, english[71]);
        // The label and the list selection are checked separately, since the click on System had
        // already been made when the switch was refused.
        QCOMPARE(keysDlg->findChild<QLabel*>(QStringLiteral("text1199"))->text(), QStringLiteral("Editor"));
        QCOMPARE(keysDlg->AppList()->currentItem()->text(), QStringLiteral("Editor"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
    }

    // The description column is partly out of view: the click scrolls the
    // list, and the editor must still cover the cell once it has moved.
    void theEditorCoversItsCellAfterTheListScrolls() {
        QScrollBar* across = List()->horizontalScrollBar();
        QVERIFY(across->maximum() > 0);
        across->setValue(0);
        QTableWidgetItem* cell = List()->item(2, 4);
        const QRect visible = List()->visualItemRect(cell).intersected(List()->viewport()->rect());
        QVERIFY(!visible.isEmpty());
        QRect editorPlace, cellPlace;
        WhenOpen([&](QWidget* open) {
            auto* editor = qobject_cast<CDescriptionEdit*>(open);
            QVERIFY(editor != nullptr);
            // Past the list's wait for a double click, when it scrolls.
            QTest::qWait(QApplication::doubleClickInterval() + 300);
            editorPlace = editor->geometry();
            const QRect rect = List()->visualItemRect(cell);
            cellPlace = QRect(List()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
            const QString dir = qEnvironmentVariable("TELVANTA_SCREENSHOT_DIR");
            if (!dir.isEmpty()) {
                const QRect around = keysDlg->frameGeometry().united(editorPlace).adjusted(-8, -8, 8, 8);
                QGuiApplication::primaryScreen()->grabWindow(0, around.x(), around.y(), around.width(), around.height())
                    .save(QDir(dir).filePath(QStringLiteral("keys-description-editor.png")));
            }
            QTest::keyClick(editor->Edit(), Qt::Key_Escape);
        });
        Click(List()->viewport(), visible.center());
        QVERIFY(across->value() > 0);
        QCOMPARE(editorPlace, cellPlace);
    }

    void aTypedDescriptionIsCommittedByOk() {
        TypeDescription(4, QStringLiteral("close it"));
        // The first letter is turned into a capital when the description is entered, before
        // anything is committed.
        QCOMPARE(Cell(4, 4), QStringLiteral("Close it"));
        QTest::keyClick(keysDlg.get(), Qt::Key_Return);  // Enter is OK here
        QVERIFY(!keysDlg->isVisible());
        QCOMPARE(dlg->m_systemKeyTexts[3].Description(), u"Close it");
    }

    void exportAndImportThroughTheListMenu() {
        const fs::path file = folder->Path() / "Keys" / "system.keys";
        keysDlg->SetFileChooser([&file](bool, const QString& start) {
            // The dialogs start in the program's Keys folder.
            return start.endsWith(QStringLiteral("Keys")) ? QString::fromStdString(file.string()) : QString();
        });
        RightClickOwnerAndChoose(QStringLiteral("System"), 1);
        QTRY_VERIFY(fs::exists(file));
        QCOMPARE(fs::file_size(file), std::uintmax_t(kKeyTableFileSize));

        // The file exported from System is imported into Editor, whose first cell changes from
        // Ctrl to F1. As with other edits, Editor's own tables are only replaced by OK.
        RightClickOwnerAndChoose(QStringLiteral("Editor"), 0);
        QTRY_COMPARE(Cell(1, 1), QStringLiteral("F1"));
        QVERIFY(Button(1041)->isEnabled());
        Click(Button(1));
        QVERIFY(Editor().keyTexts == dlg->m_systemKeyTexts);
        QVERIFY(Editor().keyTexts2 == dlg->m_systemKeyTexts2);
        // The file supplies the names, and the compiled keys have to match them after the commit
        // as well.
        QVERIFY(Editor().keys == dlg->m_systemKeys);
    }

    void aForeignFileIsRefusedWithAMessage() {
        const fs::path file = folder->Path() / "big.keys";
        // The stream is a temporary, closed at the end of this statement, so the whole file is on
        // disk before the import reads it. It is 10 bytes longer than a key file.
        std::ofstream(file) << std::string(kKeyTableFileSize + 10, 'x');
        keysDlg->SetFileChooser([&file](bool, const QString&) { return QString::fromStdString(file.string()); });
        RightClickOwnerAndChoose(QStringLiteral("System"), 0);
        QTRY_COMPARE(fake->ui.boxes.size(), std::size_t(1));
        QVERIFY(fake->ui.boxes[0].text.find(u"not a key-table file") != std::u16string::npos);
        // A refused file leaves the shown table alone and doesn't count as an edit, so Apply stays
        // disabled.
        QCOMPARE(Cell(6, 1), QStringLiteral("Alt"));
        QVERIFY(!Button(1041)->isEnabled());
    }

    void aLanguageChangeRelabelsTheOpenDialog() {
        // The change as a save of another language file sets it off; the
        // shell then hands every window the new texts.
        fs::create_directories(folder->Path() / "Language");
        // The program looks for its languages under its own folder, which is the temporary one
        // here, so both files are copied there before the save.
        for (const char* name : {"default.lng", "polish.lng"}) {
            fs::copy_file(fs::path(TELVANTA_SOURCE_DIR) / "resources" / "Language" / name,
                          folder->Path() / "Language" / name);
        }
        QCOMPARE(Cell(11, 1), QString::fromStdU16String(english[43]));
        // Compiled keys don't depend on the language. Only the names shown for them are
        // translated, so this copy must still match after the change.
        const KeyTable keysBefore = dlg->m_systemKeys;
        dlg->m_generalOptions.languageFile = u"polish.lng";
        dlg->WriteSettings();
        QCOMPARE(dlg->m_languageStrings, polish);
        keysDlg->ApplyLanguageTexts(dlg->m_languageStrings);
        QCOMPARE(Cell(11, 1), QString::fromStdU16String(polish[43]));
        QCOMPARE(Cell(11, 4), QString::fromStdU16String(english[43]));  // descriptions stay
        QVERIFY(dlg->m_systemKeys == keysBefore);

        QCOMPARE(keysDlg->windowTitle(), QString::fromStdU16String(polish[67]));
        QCOMPARE(Button(1041)->text(), QString::fromStdU16String(polish[74]));
        QCOMPARE(keysDlg->findChild<QGroupBox*>(QStringLiteral("group1203"))->title(),
                 QString::fromStdU16String(polish[69]));
        QCOMPARE(List()->horizontalHeaderItem(4)->text(), QString::fromStdU16String(polish[150]));
    }

    void thePickerReturnsTheNamesOfTheKeyTables() {
        CKeyboardDlg& picker = keysDlg->Picker();
        // Runs the picker with the given strings, clicks one picture and returns the chosen name.
        // A cancelled run gives a marker text, so it can't be mistaken for an empty name.
        const auto pick = [&](int control, const std::vector<std::u16string>& strings) {
            WhenOpen([control](QWidget* open) { Click(static_cast<CKeyboardDlg*>(open)->Picture(control)); });
            QString name;
            return picker.Run(strings, QString(), name) ? name : QStringLiteral("<cancelled>");
        };
        // Several pictures may stand for one name: both of these give the Windows key, and the
        // three below all give Enter.
        QCOMPARE(pick(1295, english), QStringLiteral("Windows key"));
        QCOMPARE(pick(1300, english), QStringLiteral("Windows key"));
        for (const int enter : {1226, 1227, 1232}) QCOMPARE(pick(enter, english), QStringLiteral("Enter"));
        QCOMPARE(pick(1225, english), QString::fromStdU16String(english[52]));
        // The names of the language in force at the click.
        QCOMPARE(pick(1225, polish), QString::fromStdU16String(polish[52]));
        QCOMPARE(pick(1336, polish), QString::fromStdU16String(polish[39]));

        // Tooltips: the name, or the key's own text where it has one.
        picker.Prepare(polish);
        QCOMPARE(picker.Picture(1248)->toolTip(), QStringLiteral("Break"));
        QCOMPARE(picker.Picture(1287)->toolTip(), QStringLiteral("8"));
        QCOMPARE(picker.Picture(1279)->toolTip(), QString::fromStdU16String(polish[58]));
        QCOMPARE(picker.Picture(1347)->toolTip(), QString::fromStdU16String(polish[46]));
        QVERIFY(picker.Picture(1339)->toolTip().isEmpty());
        QCOMPARE(picker.windowTitle(), QString::fromStdU16String(polish[37]));
        picker.Finish();
    }

    void theMouseBodyDoesNothingAndKeepsTheArrow() {
        CKeyboardDlg& picker = keysDlg->Picker();
        // The callback notes what it sees in these flags, and they are checked once Run has
        // returned.
        bool bStillOpen = false, bHandOverArrow = false, bArrowOverBody = true;
        WhenOpen([&](QWidget* open) {
            auto* dialog = static_cast<CKeyboardDlg*>(open);
            QWidget* body = dialog->Picture(1339);
            Click(body);
            QTest::keyClick(dialog, Qt::Key_Return);  // Enter does nothing either
            bStillOpen = dialog->isVisible();
            QCursor::setPos(body->mapToGlobal(body->rect().center()));
            // That nothing happens can't be polled for, so the pointer is given a fixed 150 ms to
            // cause a hover. Over the arrow picture a hover is expected, and waiting for it to
            // appear is enough.
            QTest::qWait(150);
            bArrowOverBody = !dialog->IsHovering() && dialog->cursor().shape() == Qt::ArrowCursor;
            QWidget* arrow = dialog->Picture(1340);
            QCursor::setPos(arrow->mapToGlobal(arrow->rect().center()));
            QTRY_VERIFY(dialog->IsHovering());
            bHandOverArrow = dialog->cursor().shape() == Qt::PointingHandCursor;
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QString name = QStringLiteral("unchanged");
        // Escape cancels the picker: Run returns false and leaves the caller's name as it was.
        QVERIFY(!picker.Run(english, QString(), name));
        QCOMPARE(name, QStringLiteral("unchanged"));
        QVERIFY(bStillOpen);
        QVERIFY(bArrowOverBody);
        QVERIFY(bHandOverArrow);
    }

    // With TELVANTA_SCREENSHOT_DIR set, the two dialogs as the user sees them.
    void screenshots() {
        const QString dir = qEnvironmentVariable("TELVANTA_SCREENSHOT_DIR");
        if (dir.isEmpty()) QSKIP("no TELVANTA_SCREENSHOT_DIR");
        ClickOwner(QStringLiteral("System"));
        // The widget counts from 0, so this selects row 6, Alt+Tab.
        keysDlg->KeyList()->selectRow(5);
        QVERIFY(keysDlg->grab().save(QDir(dir).filePath(QStringLiteral("keys-options.png"))));
        CKeyboardDlg& picker = keysDlg->Picker();
        // Run would block until a choice is made, so the picker is prepared and shown by hand and
        // then finished and hidden the same way.
        picker.Prepare(english);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QTest::qWait(400);  // let the animations draw a few frames
        QVERIFY(picker.grab().save(QDir(dir).filePath(QStringLiteral("keyboard-picker.png"))));
        picker.Finish();
        picker.hide();
    }
};

// Creates the QApplication the widgets need and runs the private slots as tests. The moc output is
// included below because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(KeysDlgTest)
#include "KeysDlgTest.moc"
