// The application dialogs on Qt's offscreen platform, around a program
// object on the fake platform, with real executables in a temporary folder:
// program numbers, the path and duplicate rules, browsing, changing an entry,
// removing with its question, and the list ignoring clicks while busy.
#include <QApplication>
#include <QFileInfo>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "shell/dialogs/applications/AppListDlg.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "settings/LanguageFile.h"
#include "shell/desktop/ShellCommands.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

using support::NumberedStrings;

// Records just the help topics asked for; the other commands do nothing, and a dialog is reported
// for any number.
class FakeCommands : public IShellCommands {
public:
    bool HasDialog(int) const override { return true; }
    void OpenDialog(int) override {}
    void OpenHelp(const char* anchor) override { help.push_back(anchor); }
    void ShowAbout() override {}
    void Exit() override {}
    std::vector<std::string> help;
};

// The order of the members matters: the dialog refers to the program object and the commands, so
// it is declared last and destroyed first, and the program object goes before the platform.
struct Program {
    support::TempFolder folder{"telvanta-appdlg"};
    FakePlatform fake;
    FakeCommands commands;
    std::unique_ptr<CTelvantaDlg> dlg;
    std::unique_ptr<CAppListDlg> dialog;

    Program() {
        dlg = std::make_unique<CTelvantaDlg>(fake.Get(), folder.Path());
        // With numbered strings a text such as S13 tells which string was shown, so the checks do
        // not depend on a language.
        dlg->m_languageStrings = NumberedStrings();
        dialog = std::make_unique<CAppListDlg>(*dlg, commands);
    }
    // An executable file in the temporary folder.
    QString Executable(const char* name, bool executable = true) const {
        const fs::path path = folder.Path() / name;
        // The unnamed stream is destroyed at the end of this statement, so the content is written
        // and the file closed before its mode is changed.
        std::ofstream(path) << "#!/bin/sh\n";
        // A file made by a stream has no execute permission, so the mode is set outright: 0755 for
        // a program, 0644 for a file the dialogs must refuse.
        chmod(path.c_str(), executable ? 0755 : 0644);
        return QString::fromStdString(path.string());
    }
    // Puts the entry straight into the program's list, past the dialog's rules and without a save.
    // The tests do this before Open, since nothing here refreshes the shown list.
    void AddEntry(int32_t id, const std::u16string& name, const QString& path) {
        auto entry = std::make_unique<CAppEntry>();
        entry->id = id;
        entry->SetName(name);
        entry->SetPath(path.toStdU16String());
        dlg->m_apps.push_back(std::move(entry));
    }
    // Add through both dialogs as a user does; the refusal text, if any.
    std::u16string Add(const QString& name, const QString& path) {
        // Boxes pile up over a whole test, so the count before the click decides whether this call
        // was refused; the last box alone could come from an earlier one.
        const std::size_t boxes = fake.ui.boxes.size();
        QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
        // Replaces whatever text the edits hold, so an earlier try has no effect on this one.
        dialog->AddDialog().NameEdit()->setText(name);
        dialog->AddDialog().PathEdit()->setText(path);
        QTest::mouseClick(dialog->AddDialog().OkButton(), Qt::LeftButton);
        return fake.ui.boxes.size() > boxes ? fake.ui.boxes.back().text : std::u16string();
    }
    // Calls the click handler directly, without a mouse event, so the handler's own rules are what
    // is tested. The name must match one item exactly.
    void Select(const QString& name) {
        const QList<QTreeWidgetItem*> items = dialog->List()->findItems(name, Qt::MatchExactly);
        QVERIFY(items.size() == 1);
        dialog->OnClick(items.front());
    }
    // The numbers in the order the program stores them, which is not the sorted order of the shown
    // list.
    std::vector<int32_t> Ids() const {
        std::vector<int32_t> ids;
        for (const auto& entry : dlg->m_apps) ids.push_back(entry->id);
        return ids;
    }
};

// Runs `inside` once the next modal dialog is open.
void WhenOpen(std::function<void(QWidget*)> inside) {
    // A modal dialog blocks its caller in an event loop of its own, so the work has to come from a
    // timer that runs inside that loop. WhenOpen must therefore be called before the dialog is
    // opened.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, inside] {
        QWidget* open = QApplication::activeModalWidget();
        // Not open yet: the timer stays on and looks again 10 ms later.
        if (open == nullptr || !open->isVisible()) return;
        // Stopped before the work starts, because the work may itself run the event loop and would
        // otherwise be entered a second time.
        poll->stop();
        // The timer is in the middle of its own signal here, so it is deleted later and not at
        // once.
        poll->deleteLater();
        inside(open);
    });
    poll->start();
}

// The first column from top to bottom, so that a comparison also checks the sorting.
QStringList Lines(const QTreeWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->topLevelItemCount(); ++i) lines << list->topLevelItem(i)->text(0);
    return lines;
}

}  // namespace

class AppListDlgTest : public QObject {
    Q_OBJECT
private slots:
    void newNumbersFollowTheLargestAndFreedOnesAreNotReused() {
        Program p;
        const QString tool = p.Executable("tool");
        p.AddEntry(2, u"Viewer", p.Executable("viewer"));
        p.AddEntry(3, u"Editor", p.Executable("editor"));
        p.AddEntry(7, u"Player", p.Executable("player"));
        p.dialog->Open();
        // Shown by name, although the entries were added as Viewer, Editor, Player.
        QCOMPARE(Lines(p.dialog->List()), (QStringList{"Editor", "Player", "Viewer"}));
        QCOMPARE(p.Add("Tool", tool), std::u16string());
        // The largest number is 7, so the new one is 8; the gap from 4 to 6 is not filled.
        QCOMPARE(p.Ids(), (std::vector<int32_t>{2, 3, 7, 8}));
        QCOMPARE(p.fake.settings.saves.size(), std::size_t{1});
        // A new application starts from the default key tables.
        const auto& texts = p.dlg->m_apps.back()->keyTexts;
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const KeyText& key) { return !key.KeyName(1).empty(); }));

        // Remove 7 and 8: the next number is one above 3.
        for (const QString& name : {QStringLiteral("Player"), QStringLiteral("Tool")}) {
            // Each round selects anew, as an answered question leaves nothing selected.
            p.Select(name);
            QVERIFY(p.dialog->RemoveButton()->isEnabled());
            // The answer has to be in place before the click, because the question is asked and
            // answered within it.
            p.fake.ui.answers = {MessageAnswer::Yes};
            QTest::mouseClick(p.dialog->RemoveButton(), Qt::LeftButton);
        }
        QCOMPARE(p.Ids(), (std::vector<int32_t>{2, 3}));
        QCOMPARE(p.Add("Tool", tool), std::u16string());
        // With 7 and 8 gone the largest number is 3, so the same tool now gets 4. The number
        // depends on the entries present, not on those given out before.
        QCOMPARE(p.Ids(), (std::vector<int32_t>{2, 3, 4}));
    }

    // The limit is on the number and not on how many entries there are: one entry with 200 would
    // make the next 201, so the list counts as full.
    void numberTwoHundredFillsTheList() {
        Program p;
        p.AddEntry(200, u"Last", p.Executable("last"));
        p.dialog->Open();
        QCOMPARE(p.Add("Tool", p.Executable("tool")), std::u16string(u"S13"));
        QCOMPARE(p.fake.ui.boxes.back().caption, std::u16string(u"S14"));
        QCOMPARE(p.dlg->m_apps.size(), std::size_t{1});
    }

    void refusedInputLeavesTheDialogOpen_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("text");
        // EXEC, PLAIN and MISSING are placeholders, since the temporary folder does not exist yet
        // when the rows are made.
        QTest::newRow("no name") << "" << "EXEC" << "S0";
        QTest::newRow("no path") << "Tool" << "" << "S2";
        QTest::newRow("relative") << "Tool" << "tool" << "S5";
        QTest::newRow("not executable") << "Tool" << "PLAIN" << "S5";
        QTest::newRow("missing") << "Tool" << "MISSING" << "S5";
    }
    void refusedInputLeavesTheDialogOpen() {
        QFETCH(QString, name);
        QFETCH(QString, path);
        QFETCH(QString, text);
        Program p;
        // Turns the placeholders into real paths now that the folder is there. The "relative" row
        // keeps its bare "tool", and the empty path stays empty.
        if (path == "EXEC") path = p.Executable("tool");
        if (path == "PLAIN") path = p.Executable("plain", false);
        if (path == "MISSING") path = QString::fromStdString((p.folder.Path() / "missing").string());
        p.dialog->Open();
        QCOMPARE(QString::fromStdU16String(p.Add(name, path)), text);
        QCOMPARE(p.fake.ui.boxes.back().caption, std::u16string(u"S1"));
        QCOMPARE(p.fake.ui.boxes.back().icon, MessageIcon::Warning);
        QVERIFY(p.dialog->AddDialog().isVisible());
        // The list dialog counts as busy as long as the add dialog is open; after the refusal it
        // takes Cancel to end that.
        QVERIFY(p.dialog->IsBusy());
        QVERIFY(p.dlg->m_apps.empty());
        QTest::mouseClick(p.dialog->AddDialog().CancelButton(), Qt::LeftButton);
        QVERIFY(!p.dialog->IsBusy());
    }

    void duplicatesAreRefusedButAnEntryMayKeepItsOwn() {
        Program p;
        const QString viewer = p.Executable("viewer");
        const QString editor = p.Executable("editor");
        p.AddEntry(2, u"Viewer", viewer);
        p.AddEntry(3, u"Editor", editor);
        p.dialog->Open();
        // The path is a new one, so just the name can be the reason: "viewer" collides with
        // "Viewer" although the case differs.
        const std::u16string byName = p.Add("viewer", p.Executable("other"));
        QVERIFY(byName.find(u"viewer") != std::u16string::npos);
        QCOMPARE(p.fake.ui.boxes.back().caption, std::u16string(u"S17"));
        // The other way round: a new name with a path that is taken, and the box quotes that path.
        QVERIFY(p.Add("New", viewer).find(viewer.toStdU16String()) != std::u16string::npos);
        QCOMPARE(p.dlg->m_apps.size(), std::size_t{2});

        // Change Editor: to another's name (any case) refused, to its own allowed.
        p.Select("Editor");
        p.dialog->OnChangeName();
        QVERIFY(p.dialog->IsBusy());
        // Changing uses the same dialog object as adding, with its own title and button text and
        // the entry's values filled in.
        QCOMPARE(p.dialog->AddDialog().windowTitle(), QStringLiteral("S154"));
        QCOMPARE(p.dialog->AddDialog().OkButton()->text(), QStringLiteral("S155"));
        QCOMPARE(p.dialog->AddDialog().PathEdit()->text(), editor);
        p.dialog->AddDialog().NameEdit()->setText("VIEWER");
        // This count is the base for the three changes below: the refused one makes it one more,
        // and it must stay there for the two allowed ones.
        const std::size_t boxes = p.fake.ui.boxes.size();
        QTest::mouseClick(p.dialog->AddDialog().OkButton(), Qt::LeftButton);
        QCOMPARE(p.fake.ui.boxes.size(), boxes + 1);
        QCOMPARE(p.dlg->m_apps[1]->name, std::u16string(u"Editor"));

        // OK with the entry's own name and path unchanged is no duplicate.
        p.Select("Editor");
        p.dialog->OnChangeName();
        // This works only if the duplicate check leaves out the entry being changed, as its own
        // name and path are in the list.
        QTest::mouseClick(p.dialog->AddDialog().OkButton(), Qt::LeftButton);
        QCOMPARE(p.fake.ui.boxes.size(), boxes + 1);
        QVERIFY(!p.dialog->AddDialog().isVisible());

        p.Select("Editor");
        p.dialog->OnChangeName();
        p.dialog->AddDialog().NameEdit()->setText("Editor 2");
        QTest::mouseClick(p.dialog->AddDialog().OkButton(), Qt::LeftButton);
        QCOMPARE(p.fake.ui.boxes.size(), boxes + 1);
        QCOMPARE(p.dlg->m_apps[1]->name, std::u16string(u"Editor 2"));
        // A change renames the entry in place: same position, same number.
        QCOMPARE(p.dlg->m_apps[1]->id, 3);
        QCOMPARE(Lines(p.dialog->List()), (QStringList{"Editor 2", "Viewer"}));
    }

    void browsingFillsTheNameAndTheFullPath() {
        Program p;
        const QString viewer = p.Executable("Viewer.bin");
        p.dialog->Open();
        QTest::mouseClick(p.dialog->AddButton(), Qt::LeftButton);
        // Stands in for the file browser, so OnBrowse returns at once with this path and no modal
        // dialog opens.
        p.dialog->AddDialog().SetFilePicker([&] { return viewer; });
        p.dialog->AddDialog().OnBrowse();
        // The name offered is the file name without its ending: Viewer.bin gives Viewer.
        QCOMPARE(p.dialog->AddDialog().NameEdit()->text(), QStringLiteral("Viewer"));
        QCOMPARE(p.dialog->AddDialog().PathEdit()->text(), viewer);
        QTest::mouseClick(p.dialog->AddDialog().OkButton(), Qt::LeftButton);
        QCOMPARE(p.dlg->m_apps.size(), std::size_t{1});
        QCOMPARE(QString::fromStdU16String(p.dlg->m_apps[0]->path), viewer);  // as it is, not upper-cased
        // In an empty list the first number given is 2.
        QCOMPARE(p.dlg->m_apps[0]->id, 2);
    }

    // The real browser: folders and programs listed, a program chosen fills
    // the edits, a file that is none is refused by OK's rule.
    void theBrowserListsFoldersAndPrograms() {
        Program p;
        const QString viewer = p.Executable("viewer");
        // Has no execute permission, so the browser must leave it out: of the three things in the
        // folder just tools and viewer are listed.
        const QString notes = p.Executable("notes.txt", false);
        fs::create_directories(p.folder.Path() / "tools");
        p.dialog->Open();
        QTest::mouseClick(p.dialog->AddButton(), Qt::LeftButton);
        CAddAppDlg& add = p.dialog->AddDialog();
        add.PathEdit()->setText(viewer);  // the browser starts in its folder
        QStringList listed;
        // Sets up the work for the open browser first and then opens it. OnBrowse comes back after
        // the browser is accepted, so the caller can check the result right away. The choice is
        // copied because the work runs later, from the timer.
        const auto browse = [&](const QString& choice) {
            WhenOpen([&, choice](QWidget* open) {
                auto* picker = qobject_cast<QFileDialog*>(open);
                QVERIFY(picker != nullptr);
                // The object names "listView" and "fileNameEdit" belong to Qt's own file dialog; a
                // native dialog of the desktop would not have these widgets.
                const auto* view = picker->findChild<QListView*>(QStringLiteral("listView"));
                QVERIFY(view != nullptr);
                // The file model reads the folder in the background, so the rows turn up after the
                // dialog does and have to be waited for.
                QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 2);
                listed.clear();
                // Rows are counted below the root index, which is the folder shown, not the top of
                // the file system.
                for (int row = 0; row < 2; ++row) listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
                const QByteArray shots = qgetenv("TELVANTA_SCREENSHOT_DIR");
                // Taken for the first choice only, so the second browse does not overwrite the
                // picture.
                if (!shots.isEmpty() && choice == viewer) {
                    picker->grab().save(QString::fromLocal8Bit(shots) + "/application-browse.png", "PNG");
                }
                // Typed into its file name box, as a user names a file.
                auto* name = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name != nullptr);
                name->setText(QFileInfo(choice).fileName());
                // accept is a protected slot of QFileDialog, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(picker, "accept");
            });
            add.OnBrowse();
        };
        browse(viewer);
        QCOMPARE(listed, (QStringList{"tools", "viewer"}));
        QCOMPARE(add.PathEdit()->text(), viewer);
        QCOMPARE(add.NameEdit()->text(), QStringLiteral("viewer"));
        QVERIFY(p.fake.ui.boxes.empty());

        const QString folder = QString::fromStdString(p.folder.Path().string());
        add.PathEdit()->setText(folder);
        // The file is not listed, but its name can still be typed. The browser then returns it,
        // and the check for an executable refuses it with the same S5 as OK does; the path edit
        // keeps its old text.
        browse(notes);
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
        QCOMPARE(p.fake.ui.boxes[0].text, std::u16string(u"S5"));
        QCOMPARE(add.PathEdit()->text(), folder);
    }

    // For a person to look at: both dialogs with the shipped English texts.
    void screenshots() {
        const QByteArray folder = qgetenv("TELVANTA_SCREENSHOT_DIR");
        // An ordinary run skips this; the variable names the folder the pictures go to.
        if (folder.isEmpty()) QSKIP("no TELVANTA_SCREENSHOT_DIR");
        Program p;
        // Replaces the numbered strings before the dialog is opened, so the pictures show real
        // texts.
        QVERIFY(ReadLanguageFile(fs::path(TELVANTA_SOURCE_DIR) / "resources/Language/default.lng",
                                 p.dlg->m_languageStrings));
        p.AddEntry(2, u"Viewer", p.Executable("viewer"));
        p.AddEntry(3, u"Editor", p.Executable("editor"));
        p.dialog->Open();
        p.Select("Viewer");
        // Select does not go through the list widget, so the highlight is set by hand. Sorted by
        // name, Editor is row 0 and Viewer row 1.
        p.dialog->List()->setCurrentItem(p.dialog->List()->topLevelItem(1));
        p.dialog->grab().save(QString::fromLocal8Bit(folder) + "/application-list.png", "PNG");
        p.dialog->OnChangeName();
        p.dialog->AddDialog().grab().save(QString::fromLocal8Bit(folder) + "/application-change.png", "PNG");
    }

    void removingAsksAndTheListIgnoresClicksWhileBusy() {
        Program p;
        p.AddEntry(2, u"Viewer", p.Executable("viewer"));
        p.AddEntry(3, u"Editor", p.Executable("editor"));
        p.dialog->Open();
        QVERIFY(!p.dialog->RemoveButton()->isEnabled());
        p.Select("Viewer");
        p.fake.ui.answers = {MessageAnswer::No};
        // Answering No keeps both entries and saves nothing, but the selection is dropped, as the
        // -1 below shows.
        QTest::mouseClick(p.dialog->RemoveButton(), Qt::LeftButton);
        QCOMPARE(p.fake.ui.boxes.back().text, std::u16string(u"S11"));
        QCOMPARE(p.fake.ui.boxes.back().caption, std::u16string(u"S12"));
        QCOMPARE(p.dlg->m_apps.size(), std::size_t{2});
        QVERIFY(p.fake.settings.saves.empty());
        QCOMPARE(p.dialog->Selected(), -1);

        QTest::mouseClick(p.dialog->AddButton(), Qt::LeftButton);
        // Select calls the handler itself, so it is the handler that must ignore the click while
        // the add dialog is open.
        p.Select("Editor");
        QCOMPARE(p.dialog->Selected(), -1);
        QTest::mouseClick(p.dialog->AddDialog().CancelButton(), Qt::LeftButton);
        p.Select("Editor");
        // The index counts in the program's list, where Editor comes second; in the sorted list it
        // is row 0, and its number is 3.
        QCOMPARE(p.dialog->Selected(), 1);
    }
};

// Makes the main function with the QApplication the widgets need. The moc output is included after
// it because the class with Q_OBJECT is declared in this source file.
QTEST_MAIN(AppListDlgTest)
#include "AppListDlgTest.moc"
