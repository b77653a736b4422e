// The Keys options dialog while other dialogs act, on Qt's offscreen
// platform with the real widgets and the real settings file: adding,
// removing and renaming an application, the General and port options
// reading the settings, and a language change with unsaved edits. Whatever
// happens, the name above the owner list, the rows shown and the owner that
// OK writes to stay one and the same, and every other owner's stored bytes
// stay as they were.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

#include "shell/dialogs/applications/AppListDlg.h"
#include "core/ControlCommand.h"
#include "core/InstanceRequests.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/DefaultKeyTables.h"
#include "settings/LanguageFile.h"
#include "settings/SettingsFile.h"
#include "shell/dialogs/keys/KeyboardDlg.h"
#include "shell/dialogs/keys/KeysDlg.h"
#include "shell/dialogs/general/GeneralOptionsDlg.h"
#include "shell/dialogs/port/PortOptionsDlg.h"
#include "shell/desktop/ShellCommands.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Control numbers that CKeyboardDlg::Picture takes to find the picture to click. The tests expect
// the first to leave "Esc" in the cell, and the second to leave the text of kCursorUpString.
constexpr int kEscPicture = 1233;
constexpr int kCursorUpPicture = 1340;
// Number of the language text that belongs to the cursor-up picture. The tests look it up through
// LanguageString before and after the language change, so they carry no wording of their own.
constexpr int kCursorUpString = 47;

// One owner as the settings file holds it: its two tables' bytes, and the
// tables read from them.
struct StoredOwner {
    // Both tables exactly as stored, the second table first. Comparing these rather than the
    // parsed tables also catches changed bytes that parsing drops, such as those after a text's
    // ending zero.
    std::vector<uint8_t> bytes;
    KeyTextTable first, second;
};
using StoredOwners = std::map<std::u16string, StoredOwner>;

// Decodes little-endian UTF-16 from a field of `units` characters. It stops at the first zero, or
// at the field's end when the text fills it, so a full field needs no ending zero. There is no
// bounds check: the caller must make sure that offset + 2 * units lies within the bytes.
std::u16string TextAt(const std::vector<uint8_t>& bytes, std::size_t offset, std::size_t units) {
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
        // The low byte comes first: the bytes 0x5B 0x01 give 0x5B | 0x01 << 8 = 0x015B. Both bytes
        // are widened to int before the shift, so the high one loses nothing.
        const auto unit = static_cast<char16_t>(bytes[offset + 2 * i] | bytes[offset + 2 * i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// Reads kKeyCount records that lie end to end, key i starting at offset + i * kKeyTextSize. The
// name and description offsets count from the start of the key, not of the table. The result is
// the program's own table type, so tests can compare it with == against defaults, shown rows and
// tables in memory.
KeyTextTable TableAt(const std::vector<uint8_t>& bytes, std::size_t offset) {
    KeyTextTable table;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::size_t key = offset + i * kKeyTextSize;
        table[i] = KeyText(TextAt(bytes, key + kKeyNameOffsets[0], kKeyNameUnits),
                           TextAt(bytes, key + kKeyNameOffsets[1], kKeyNameUnits),
                           TextAt(bytes, key + kKeyNameOffsets[2], kKeyNameUnits),
                           TextAt(bytes, key + kKeyDescriptionOffset, kKeyDescriptionUnits));
    }
    return table;
}

// The file's owners by name: "System" and each application record.
StoredOwners ReadOwners(const fs::path& path) {
    // Reads the whole file anew on each call, so a result is a snapshot that later writes do not
    // touch. Tests take one before and one after the action.
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    StoredOwners owners;
    // A file that is absent or too short gives no owners at all. Without this return the reads at
    // fixed offsets below would run past the end of the bytes.
    if (bytes.size() < CSettingsFile::kFixedSize) return owners;
    // Takes the second table's offset before the first's, in the order they lie in the file. The
    // copied span starts at the second table and is two tables long, so it covers both only
    // because the first follows directly, as the offsets in the System call show.
    const auto owner = [&bytes](std::size_t second, std::size_t first) {
        StoredOwner stored;
        stored.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(second),
                            bytes.begin() + static_cast<std::ptrdiff_t>(second + 2 * kKeyTextTableSize));
        stored.second = TableAt(bytes, second);
        stored.first = TableAt(bytes, first);
        return stored;
    };
    owners[u"System"] = owner(870, 870 + kKeyTextTableSize);
    // Application records follow the fixed part back to back. The condition asks for a whole
    // record, so leftover bytes at the end that are shorter than one are not read.
    for (std::size_t record = CSettingsFile::kFixedSize; record + CSettingsFile::kAppRecordSize <= bytes.size();
         record += CSettingsFile::kAppRecordSize) {
        // The name takes 32 units, which is 64 bytes, from 516 up to 580, where the second table
        // begins. Should two records carry the same name, the later one replaces the earlier in
        // the map.
        owners[TextAt(bytes, record + 516, 32)] = owner(record + 580, record + 5044);
    }
    return owners;
}

// Runs `inside` once the next modal dialog is open.
void WhenOpen(std::function<void(QWidget*)> inside) {
    // Must be armed before the click that opens the dialog. PickInCell's callers read the cell as
    // soon as the click returns, so the dialog has to be answered while the click is still being
    // handled, from a timer that fires in the dialog's own event loop.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, inside] {
        QWidget* open = QApplication::activeModalWidget();
        // Not open yet, or open but not visible: leave the timer running and look again 10 ms
        // later.
        if (open == nullptr || !open->isVisible()) return;
        // Stopped before `inside` runs, because `inside` may process events and the timer would
        // then fire a second time. Deletion is put off with deleteLater, since this code is
        // running in a slot of that very timer.
        poll->stop();
        poll->deleteLater();
        inside(open);
    });
    poll->start();
}

// Without a point the click lands in the middle of the widget. QPoint::isNull is also true for (0,
// 0), so that corner cannot be asked for. Points are in the widget's own coordinates, which is why
// item positions are clicked on a list's viewport.
void Click(QWidget* widget, QPoint at = {}) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// Stands in for the shell behind the application list and the General options. It says that every
// dialog exists but opens nothing, so the only dialogs on the screen are those a test or the
// dialogs themselves bring up.
class Commands : public IShellCommands {
public:
    bool HasDialog(int) const override { return true; }
    void OpenDialog(int) override {}
    void OpenHelp(const char*) override {}
    void ShowAbout() override {}
    void Exit() override {}
};

}  // namespace

// Qt Test calls init and cleanup around each test function and each of its data rows, so every run
// starts with a new folder, settings file and set of dialogs. The tests act through the widgets,
// then compare three views of an owner: the rows shown, the tables in memory and the bytes on
// disk. The dialogs all work on the one CTelvantaDlg, which is how an action in one of them
// reaches the Keys options.
class KeysOwnerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<support::TempFolder> folder;
    // Besides the fake devices it holds the message boxes: `ui.answers` is filled in advance with
    // the replies to come, and `ui.boxes` keeps the boxes that were shown.
    std::unique_ptr<FakePlatform> fake;
    std::unique_ptr<AtomicFileReplacer> files;
    std::unique_ptr<CSettingsFile> settingsFile;
    std::unique_ptr<CTelvantaDlg> dlg;
    Commands commands;
    std::unique_ptr<CKeysDlg> keys;
    std::unique_ptr<CAppListDlg> appList;
    std::unique_ptr<CGeneralOptionsDlg> general;
    std::unique_ptr<CPortOptionsDlg> port;

    fs::path SettingsPath() const { return folder->Path() / CSettingsFile::kFileName; }
    // Reads from disk, not from the program's tables, so it shows what was really written.
    StoredOwners Stored() const { return ReadOwners(SettingsPath()); }

    QString Label() const { return keys->findChild<QLabel*>(QStringLiteral("text1199"))->text(); }
    // An item can be current in a QListWidget without being selected. The tests need both, so
    // anything less gives an empty name, which matches no owner.
    QString CurrentOwner() const {
        const QListWidgetItem* item = keys->AppList()->currentItem();
        return item != nullptr && item->isSelected() ? item->text() : QString();
    }
    // Rows count from 1 here while the widget counts from 0. Columns 1 to 3 hold the key names and
    // column 4 the description. The cell must exist, as its item is used unchecked.
    QString Cell(int row, int column) const { return keys->KeyList()->item(row - 1, column)->text(); }
    // What the phone-key list shows, as two tables.
    KeyTextTable ShownTable(int table) const {
        // The list shows the first table's keys and then the second's in one run of rows. The
        // tests take row 25 as key 6 of the second table, which follows from 18 keys in a table: 1
        // * 18 + 6 + 1 = 25.
        KeyTextTable shown;
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            const int row = table * static_cast<int>(kKeyCount) + static_cast<int>(i) + 1;
            shown[i] = KeyText(Cell(row, 1).toStdU16String(), Cell(row, 2).toStdU16String(),
                               Cell(row, 3).toStdU16String(), Cell(row, 4).toStdU16String());
        }
        return shown;
    }
    // With TELVANTA_SCREENSHOT_DIR set, the Keys options as they are now.
    void SaveKeys(const char* name) const {
        // Without the variable nothing is saved. The result of save is not looked at, so a picture
        // that cannot be written does not fail a test.
        const QString dir = qEnvironmentVariable("TELVANTA_SCREENSHOT_DIR");
        if (!dir.isEmpty()) keys->grab().save(QDir(dir).filePath(QString::fromLatin1(name)));
    }
    // Finds a button by its control number. Button 1 is OK, which writes and closes. Button 1041
    // is Apply, and whether it is enabled tells the tests if there are unsaved edits.
    QPushButton* KeysButton(int control) const {
        return keys->findChild<QPushButton*>(QStringLiteral("button%1").arg(control));
    }

    void ClickOwner(const QString& name) {
        QListWidget* owners = keys->AppList();
        const auto found = owners->findItems(name, Qt::MatchExactly);
        // QVERIFY leaves only the function it stands in. In these helpers a failure is recorded
        // and the helper returns, but the calling test goes on with its next line.
        QVERIFY(!found.isEmpty());
        Click(owners->viewport(), owners->visualItemRect(found.front()).center());
    }
    // Clicks a cell and then a picture in the key picker that the click opens. The answer is armed
    // first, because the click does not return until the picker has been dealt with.
    void PickInCell(int row, int column, int picture) {
        WhenOpen([picture](QWidget* open) {
            auto* picker = qobject_cast<CKeyboardDlg*>(open);
            QVERIFY(picker != nullptr);
            Click(picker->Picture(picture));
        });
        QTableWidgetItem* cell = keys->KeyList()->item(row - 1, column);
        // Must come before visualItemRect below, whose rectangle depends on the scroll position. A
        // row outside the visible part would otherwise be clicked at a point where it is not
        // shown.
        keys->KeyList()->scrollToItem(cell);
        Click(keys->KeyList()->viewport(), keys->KeyList()->visualItemRect(cell).center());
    }

    QString Executable(const char* name) const {
        const fs::path path = folder->Path() / name;
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before chmod gives it run permission.
        std::ofstream(path) << "#!/bin/sh\n";
        chmod(path.c_str(), 0755);
        return QString::fromStdString(path.string());
    }
    // Goes through the Add dialog as a user would, with a program file named after the
    // application. The dialog stays open when it refuses an entry, so the last check shows that
    // this one was accepted.
    void AddApp(const QString& name) {
        QTest::mouseClick(appList->AddButton(), Qt::LeftButton);
        appList->AddDialog().NameEdit()->setText(name);
        appList->AddDialog().PathEdit()->setText(Executable(name.toLatin1().constData()));
        QTest::mouseClick(appList->AddDialog().OkButton(), Qt::LeftButton);
        QVERIFY(!appList->AddDialog().isVisible());
    }
    // Hands the item to the list's click handler directly, without a mouse event. Exactly one
    // match is required, so a doubled name is noticed here.
    void SelectApp(const QString& name) {
        const auto items = appList->List()->findItems(name, Qt::MatchExactly);
        QVERIFY(items.size() == 1);
        appList->OnClick(items.front());
    }
    void RemoveApp(const QString& name) {
        SelectApp(name);
        // The reply has to be waiting before the button is pressed, because the question comes up
        // during the click. It goes to the front, ahead of replies a test has already queued for
        // other boxes.
        fake->ui.answers.insert(fake->ui.answers.begin(), MessageAnswer::Yes);
        QTest::mouseClick(appList->RemoveButton(), Qt::LeftButton);
    }
    void RenameApp(const QString& from, const QString& to) {
        SelectApp(from);
        // Renaming uses the same dialog as adding, which is why the new name is typed into
        // AddDialog.
        appList->OnChangeName();
        appList->AddDialog().NameEdit()->setText(to);
        QTest::mouseClick(appList->AddDialog().OkButton(), Qt::LeftButton);
        QVERIFY(!appList->AddDialog().isVisible());
    }
    // The pointer still belongs to the program's list and is good only until that application is
    // removed or the list is rebuilt. A null result is what the tests use to see that a removal
    // took place.
    CAppEntry* App(const std::u16string& name) {
        for (auto& app : dlg->m_apps) {
            if (app->name == name) return app.get();
        }
        return nullptr;
    }

    // Every owner but `changed` has the stored bytes it had before.
    static void CheckOthersKept(const StoredOwners& before, const StoredOwners& after,
                                const std::vector<std::u16string>& changed) {
        // Goes through the owners of the earlier snapshot only. One that is missing afterwards is
        // skipped, and one that is new is never looked at, so tests that add, remove or rename
        // check those owners themselves.
        for (const auto& [name, owner] : before) {
            if (std::find(changed.begin(), changed.end(), name) != changed.end() || !after.count(name)) continue;
            QVERIFY2(after.at(name).bytes == owner.bytes,
                     qPrintable(QStringLiteral("the stored tables of %1 changed").arg(QString::fromStdU16String(name))));
        }
    }

private slots:
    // Builds the state in the order its parts need: folder and language files, platform, program,
    // key tables, settings file, and the dialogs last. It leaves three owners on disk, System,
    // Editor and Viewer, with the Keys options showing System.
    void init() {
        folder = std::make_unique<support::TempFolder>("telvanta-keys-owner");
        fs::create_directories(folder->Path() / "Language");
        // The first is the language the program starts with, the second the one picked in the
        // language test.
        for (const char* name : {"default.lng", "polish.lng"}) {
            fs::copy_file(fs::path(TELVANTA_SOURCE_DIR) / "resources" / "Language" / name,
                          folder->Path() / "Language" / name);
        }
        fake = std::make_unique<FakePlatform>();
        files = std::make_unique<AtomicFileReplacer>();
        settingsFile = std::make_unique<CSettingsFile>(*files, fake->autostart);
        dlg = std::make_unique<CTelvantaDlg>(
            TelvantaPlatform{fake->serial, fake->clock, fake->ui, fake->shutdown, fake->restarter, *settingsFile,
                             fake->input, fake->windowFocus, fake->desktop, fake->icons, fake->plugins,
                             fake->display},
            folder->Path());
        // Has to come before the key tables are built, because the default texts and the compiling
        // of keys both use the language strings.
        QVERIFY(dlg->LoadLanguage());
        dlg->ReadSettingsOverDefaults();
        // The system's first key is the user's own, so it differs from every default.
        dlg->m_systemKeyTexts[0] = KeyText(u"F5", u"", u"", u"F5");
        // The texts and the compiled keys are separate tables. After a text is changed by hand
        // they agree again only once it is compiled.
        CompileKeyTable(dlg->m_systemKeyTexts, dlg->m_systemKeys, dlg->m_languageStrings);
        // Editor gets id 2 and Viewer id 3. The control command test relies on this when it passes
        // "3".
        int id = 2;
        // Every owner has a different first key: F5 for System, Ctrl for Editor, Space for Viewer,
        // and the default F1 for an application added later. Cell(1, 1) alone therefore tells
        // whose rows are on the screen.
        for (const auto& [name, key] : {std::pair{u"Editor", KeyText(u"Ctrl", u"S", u"", u"Save")},
                                        std::pair{u"Viewer", KeyText(u"Space", u"", u"", u"Play")}}) {
            auto app = std::make_unique<CAppEntry>();
            app->id = id++;
            app->SetName(name);
            // `name` is a pointer to characters here, so one side is made a string to compare the
            // text and not the addresses.
            app->SetPath(Executable(name == std::u16string(u"Editor") ? "editor" : "viewer").toStdU16String());
            app->keyTexts = BuildDefaultKeyTexts(1, dlg->m_languageStrings);
            app->keyTexts2 = BuildDefaultKeyTexts(2, dlg->m_languageStrings);
            app->keyTexts[0] = key;
            CompileKeyTable(app->keyTexts, app->keys, dlg->m_languageStrings);
            CompileKeyTable(app->keyTexts2, app->keys2, dlg->m_languageStrings);
            dlg->m_apps.push_back(std::move(app));
        }
        // Puts all three owners on disk, so that the first snapshot a test takes already has them.
        dlg->WriteSettings();

        keys = std::make_unique<CKeysDlg>(*dlg, [](const char*) {});
        appList = std::make_unique<CAppListDlg>(*dlg, commands);
        general = std::make_unique<CGeneralOptionsDlg>(*dlg, commands, [] {});
        port = std::make_unique<CPortOptionsDlg>(*dlg);
        keys->ShowDialog();
        // The tests click at positions taken from the widgets, so the window must be on the screen
        // and laid out first.
        QVERIFY(QTest::qWaitForWindowExposed(keys.get()));
        appList->Open();
    }

    // The dialogs refer to the program object, so they go before it, and the folder that holds the
    // settings file goes last.
    void cleanup() {
        port.reset();
        general.reset();
        appList.reset();
        keys.reset();
        dlg.reset();
        folder.reset();
    }

    // Adding selects the new application and shows its rows; unsaved edits
    // are offered for saving first, as a click on another owner does.
    void addingShowsTheNewApplication_data() {
        QTest::addColumn<int>("edit");  // 0 none, 1 answered Yes, 2 answered No
        QTest::newRow("no edits") << 0;
        QTest::newRow("edits saved") << 1;
        QTest::newRow("edits dropped") << 2;
    }
    void addingShowsTheNewApplication() {
        QFETCH(int, edit);
        if (edit != 0) {
            // System is the owner shown at this point, so the edit is in its second table, key 6.
            PickInCell(25, 1, kEscPicture);
            QCOMPARE(Cell(25, 1), QStringLiteral("Esc"));
            fake->ui.answers = {edit == 1 ? MessageAnswer::Yes : MessageAnswer::No};
        }
        const StoredOwners before = Stored();
        AddApp(QStringLiteral("Player"));
        if (edit != 0) QCOMPARE(fake->ui.boxes.back().caption, dlg->LanguageString(149));
        QCOMPARE(Label(), QStringLiteral("Player"));
        QCOMPARE(CurrentOwner(), QStringLiteral("Player"));
        // F1 is the default first key. F5 here would mean that the name had changed but System's
        // rows had stayed.
        QCOMPARE(Cell(1, 1), QStringLiteral("F1"));
        QVERIFY(ShownTable(0) == App(u"Player")->keyTexts);
        // The new owner starts without unsaved edits, whichever way the question was answered.
        QVERIFY(!KeysButton(1041)->isEnabled());
        if (edit == 0) SaveKeys("keys-after-add.png");

        Click(KeysButton(1));
        QVERIFY(!keys->isVisible());
        const StoredOwners after = Stored();
        QCOMPARE(after.size(), std::size_t{4});
        QVERIFY(after.at(u"Player").first == BuildDefaultKeyTexts(1, dlg->m_languageStrings));
        QVERIFY(after.at(u"Player").second == BuildDefaultKeyTexts(2, dlg->m_languageStrings));
        QCOMPARE(after.at(u"System").first[0].KeyName(1), std::u16string(u"F5"));
        // Only Yes carries the edit into System's stored table. After No, or without an edit, the
        // key's first name is still empty.
        QCOMPARE(after.at(u"System").second[6].KeyName(1), std::u16string(edit == 1 ? u"Esc" : u""));
        // System is left out here because answering Yes changes it. The next line asks for its
        // exact bytes in the two other cases.
        CheckOthersKept(before, after, {u"Player", u"System"});
        if (edit != 1) QVERIFY(after.at(u"System").bytes == before.at(u"System").bytes);
    }

    // Yes to saving edits that fail their check: the warning, and the Keys
    // options stay on the owner being edited, with its edits.
    void addingWithEditsThatFailTheirCheck() {
        PickInCell(30, 1, 1344);  // a second "left button down"
        // Kept as text, so the later check compares against what the picker really put there and
        // needs no wording of its own.
        const QString down = Cell(30, 1);
        fake->ui.answers = {MessageAnswer::Yes};
        const StoredOwners before = Stored();
        AddApp(QStringLiteral("Player"));
        // The application is added even though the save failed; only the switch to it is held
        // back.
        QVERIFY(App(u"Player") != nullptr);
        // The last box must be the warning, text 63. It follows the question about saving that was
        // answered with Yes.
        QCOMPARE(fake->ui.boxes.back().caption, dlg->LanguageString(63));
        QCOMPARE(Label(), QStringLiteral("System"));
        QCOMPARE(CurrentOwner(), QStringLiteral("System"));
        QCOMPARE(Cell(1, 1), QStringLiteral("F5"));
        QCOMPARE(Cell(30, 1), down);
        QVERIFY(KeysButton(1041)->isEnabled());
        const StoredOwners after = Stored();
        QVERIFY(after.at(u"System").bytes == before.at(u"System").bytes);
        // Nobody is excused, so System must be unchanged as well. Player is not in the earlier
        // snapshot and is not compared.
        CheckOthersKept(before, after, {});
    }

    // Removing selects System and shows its rows, whichever owner was shown.
    void removingShowsTheSystem_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("removed");
        QTest::newRow("another application") << "Editor" << "Viewer";
        QTest::newRow("the shown application") << "Editor" << "Editor";
    }
    void removingShowsTheSystem() {
        QFETCH(QString, shown);
        QFETCH(QString, removed);
        ClickOwner(shown);
        QCOMPARE(Label(), shown);
        const StoredOwners before = Stored();
        RemoveApp(removed);
        QVERIFY(App(removed.toStdU16String()) == nullptr);
        QCOMPARE(Label(), QStringLiteral("System"));
        QCOMPARE(CurrentOwner(), QStringLiteral("System"));
        QCOMPARE(Cell(1, 1), QStringLiteral("F5"));
        QVERIFY(keys->AppList()->findItems(removed, Qt::MatchExactly).isEmpty());
        if (removed == shown) SaveKeys("keys-after-remove.png");

        // OK after the removal is the real test: if the dialog still held the removed owner's
        // rows, they would now be written to another owner and its bytes would differ.
        Click(KeysButton(1));
        const StoredOwners after = Stored();
        QCOMPARE(after.size(), std::size_t{2});
        CheckOthersKept(before, after, {});
    }

    // The General and port options read the settings file when they open;
    // the Keys options go on showing, and writing to, their own owner, with
    // the edits made before the read kept.
    void aSettingsReadKeepsTheShownOwner_data() {
        QTest::addColumn<bool>("portOptions");
        QTest::addColumn<bool>("editBefore");
        QTest::newRow("General options") << false << false;
        QTest::newRow("port options") << true << false;
        QTest::newRow("General options after an edit") << false << true;
    }
    void aSettingsReadKeepsTheShownOwner() {
        QFETCH(bool, portOptions);
        QFETCH(bool, editBefore);
        ClickOwner(QStringLiteral("Editor"));
        if (editBefore) PickInCell(25, 1, kEscPicture);
        const StoredOwners before = Stored();
        if (portOptions) {
            QVERIFY(port->Open());
        } else {
            general->Open();
        }
        QCOMPARE(Label(), QStringLiteral("Editor"));
        QCOMPARE(CurrentOwner(), QStringLiteral("Editor"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        // Rows without an earlier edit make it now, after the read. All data rows thus reach the
        // checks below with the same edit, made on one side of the read or the other.
        if (!editBefore) PickInCell(25, 1, kEscPicture);
        QCOMPARE(Label(), QStringLiteral("Editor"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        QCOMPARE(Cell(25, 1), QStringLiteral("Esc"));

        Click(KeysButton(1041));  // Apply
        const StoredOwners after = Stored();
        // What was stored must equal all the rows on the screen, not just the edited cell.
        QVERIFY(after.at(u"Editor").first == ShownTable(0));
        QVERIFY(after.at(u"Editor").second == ShownTable(1));
        QCOMPARE(after.at(u"Editor").second[6].KeyName(1), std::u16string(u"Esc"));
        CheckOthersKept(before, after, {u"Editor"});
    }

    // A new language while the Keys options hold unsaved edits: the edits
    // are carried into the new language as the stored tables are, so the
    // phone's mouse key still moves the pointer after OK.
    void aLanguageChangeTranslatesUnsavedEdits() {
        general->Open();
        PickInCell(25, 1, kCursorUpPicture);
        // A copy, so it still holds the English text once the language strings have been replaced.
        const std::u16string englishUp = dlg->LanguageString(kCursorUpString);
        QCOMPARE(Cell(25, 1), QString::fromStdU16String(englishUp));
        // Takes the place of the file chooser and hands back the Polish file in the test folder.
        general->SetLanguagePicker([this](const QString&) {
            return QString::fromStdString((folder->Path() / "Language" / "polish.lng").string());
        });
        general->OnChooseLanguage();
        QCOMPARE(general->LanguageFile()->text(), QStringLiteral("polish.lng"));
        QTest::mouseClick(general->OkButton(), Qt::LeftButton);
        // The shell hands every window the new texts.
        keys->ApplyLanguageTexts(dlg->m_languageStrings);
        const std::u16string polishUp = dlg->LanguageString(kCursorUpString);
        // If both languages had the same text here, the checks that follow would pass without any
        // translation.
        QVERIFY(polishUp != englishUp);
        QCOMPARE(Label(), QStringLiteral("System"));
        QCOMPARE(Cell(25, 1), QString::fromStdU16String(polishUp));

        // Taken after the language change, so the comparison at the end covers only what OK
        // writes.
        const StoredOwners before = Stored();
        Click(KeysButton(1));
        QVERIFY(!keys->isVisible());
        const StoredOwners after = Stored();
        QCOMPARE(after.at(u"System").second[6].KeyName(1), polishUp);
        // The right text is not enough: it must also compile to the cursor code in the new
        // language, or the key would no longer move the pointer.
        QCOMPARE(dlg->m_systemKeys2[6].count, 1);
        QCOMPARE(dlg->m_systemKeys2[6].codes[0], kCodeCursorUp);
        QCOMPARE(after.at(u"System").first[0].KeyName(1), std::u16string(u"F5"));
        CheckOthersKept(before, after, {u"System"});
    }

    // `telvanta ctl` changes the applications of the running program with
    // no dialog in between: the Keys options keep their owner and edits.
    void aControlCommandKeepsTheShownOwner_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("add-app") << "add-app";
        QTest::newRow("remove-app of another") << "remove-app";
    }
    void aControlCommandKeepsTheShownOwner() {
        QFETCH(QString, command);
        ClickOwner(QStringLiteral("Editor"));
        PickInCell(25, 1, kEscPicture);
        const StoredOwners before = Stored();
        ControlRequest request{command.toStdString(), {}, false};
        // add-app takes the program's path and then its name, while remove-app takes a number.
        request.arguments = command == QStringLiteral("add-app")
                                ? std::vector<std::string>{Executable("player").toStdString(), "Player"}
                                : std::vector<std::string>{"3"};  // Viewer
        QCOMPARE(HandleControlRequest(*dlg, request, true).status, 0);
        // The list counts System too: it starts with three owners, so adding gives 4 and removing
        // gives 2.
        QCOMPARE(keys->AppList()->count(), command == QStringLiteral("add-app") ? 4 : 2);
        QCOMPARE(Label(), QStringLiteral("Editor"));
        QCOMPARE(CurrentOwner(), QStringLiteral("Editor"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        QCOMPARE(Cell(25, 1), QStringLiteral("Esc"));

        Click(KeysButton(1));
        const StoredOwners after = Stored();
        QCOMPARE(after.at(u"Editor").second[6].KeyName(1), std::u16string(u"Esc"));
        QCOMPARE(after.at(u"Editor").first[0].KeyName(1), std::u16string(u"Ctrl"));
        CheckOthersKept(before, after, {u"Editor"});
    }

    // A new name for the shown application: the Keys options follow it, and
    // OK writes the edits into it under its new name.
    void renamingTheShownApplication() {
        ClickOwner(QStringLiteral("Editor"));
        PickInCell(25, 1, kEscPicture);
        const StoredOwners before = Stored();
        // Renamed while the edit is still unsaved, so the edit has to move along with the owner.
        RenameApp(QStringLiteral("Editor"), QStringLiteral("Writer"));
        QCOMPARE(Label(), QStringLiteral("Writer"));
        QCOMPARE(CurrentOwner(), QStringLiteral("Writer"));
        QCOMPARE(Cell(1, 1), QStringLiteral("Ctrl"));
        QCOMPARE(Cell(25, 1), QStringLiteral("Esc"));
        QVERIFY(keys->AppList()->findItems(QStringLiteral("Editor"), Qt::MatchExactly).isEmpty());

        Click(KeysButton(1));
        const StoredOwners after = Stored();
        QVERIFY(!after.count(u"Editor"));
        QCOMPARE(after.at(u"Writer").second[6].KeyName(1), std::u16string(u"Esc"));
        QCOMPARE(after.at(u"Writer").first[0].KeyName(1), std::u16string(u"Ctrl"));
        QCOMPARE(App(u"Writer")->keys2[6].count, 1);
        // No exceptions are needed: Editor is gone from the later snapshot and Writer was not in
        // the earlier one, so this compares System and Viewer.
        CheckOthersKept(before, after, {});
    }
};

// Provides main with a QApplication and runs the private slots as tests. As the class is declared
// in a .cpp file, its moc output has to be included after it.
QTEST_MAIN(KeysOwnerTest)
#include "KeysOwnerTest.moc"
