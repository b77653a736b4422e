// The General options dialog on Qt's offscreen platform, around a program
// object on the fake platform and a real program folder: the show rule,
// OK's checks on the language file name, the language chooser limited to
// "Language/", and the skin menu with its restart question and "noskin.cfg".
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/SerialPort.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "settings/LanguageFile.h"
#include "shell/dialogs/general/GeneralOptionsDlg.h"
#include "shell/desktop/ShellCommands.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Used both for the fake port and for the program's port number, so that starting the link finds a
// port to open.
constexpr int kPhoneCom = 7;

using support::NumberedStrings;

// Claims a dialog for each command but the key options, which lets one test see both an enabled
// and a disabled button. Opened dialogs and help topics are recorded in order.
class FakeCommands : public IShellCommands {
public:
    bool HasDialog(int command) const override { return command != kCmdKeysOptions; }
    void OpenDialog(int command) override { opened.push_back(command); }
    void OpenHelp(const char* anchor) override { help.push_back(anchor); }
    void ShowAbout() override {}
    void Exit() override {}
    std::vector<int> opened;
    std::vector<std::string> help;
};

// A program folder with two language files and a dialog on top of it. The dialog is declared after
// the program object and the commands it refers to, so it is destroyed before them.
struct Program {
    support::TempFolder folder{"telvanta-generaldlg"};
    FakePlatform fake;
    FakeCommands commands;
    std::unique_ptr<CTelvantaDlg> dlg;
    std::unique_ptr<CGeneralOptionsDlg> dialog;
    // What a read of the settings gives back. A test that wants other values changes this before
    // Open; values set in the program object itself are overwritten there.
    GeneralOptions stored;
    // Goes up each time the dialog asks for the skin to be loaded.
    int skinLoads = 0;

    Program() {
        fs::create_directories(folder.Path() / "Language");
        std::ofstream(folder.Path() / "Language/default.lng") << "x\n";
        std::ofstream(folder.Path() / "Language/polish.lng") << "x\n";
        fake.serial.AddPort(kPhoneCom);
        dlg = std::make_unique<CTelvantaDlg>(fake.Get(), folder.Path());
        dlg->m_languageStrings = NumberedStrings();
        dlg->m_bAutoSearch = false;
        dlg->m_nPortNumber = kPhoneCom;
        // These tests do not run Initialise, so the port objects are made here; the port button's
        // state and StartLink depend on them.
        dlg->CreatePortObjects();
        stored.runWithSystem = true;
        stored.showShutdownMessage = true;
        stored.mouseRate = 6;
        stored.languageFile = u"default.lng";
        stored.skinFolder = SkinPath("Blue");
        // Copies the stored options at each read, so changes made to them after construction count
        // too.
        fake.settings.onRead = [this](CTelvantaDlg& d) { d.m_generalOptions = stored; };
        dialog = std::make_unique<CGeneralOptionsDlg>(*dlg, commands, [this] { ++skinLoads; });
    }
    std::u16string SkinPath(const char* name) const {
        // The empty last part adds a closing separator, giving ".../Skins/Blue/", the form in
        // which the skin folder is stored. Widening byte by byte below is right for ASCII paths
        // only.
        const std::string path = (folder.Path() / "Skins" / name / "").string();
        return std::u16string(path.begin(), path.end());
    }
    void MakeSkins(std::initializer_list<const char*> names) {
        for (const char* name : names) fs::create_directories(folder.Path() / "Skins" / name);
    }
    bool Marker() const { return fs::exists(folder.Path() / "noskin.cfg"); }
};

// Menu answers: the item with this number, after noting what was offered.
struct MenuAnswer {
    // 0 dismisses the menu, 1 means no skin, and from 2 on come the skins in the order of the
    // dialog's skin list.
    int choice = 0;
    int shown = 0;
    QStringList items;
    QStringList checked;
};

// Puts a function in place of the real menu, which would wait for a user. It keeps a reference to
// the answer, so a test can change the choice between calls, and the answer must live as long as
// menus are run.
void AnswerMenus(CGeneralOptionsDlg& dialog, MenuAnswer& answer) {
    dialog.SetMenuRunner([&answer](QMenu& menu) {
        ++answer.shown;
        // Items and check marks describe the last menu only, while the count of menus goes on.
        answer.items.clear();
        answer.checked.clear();
        for (QAction* action : menu.actions()) {
            answer.items << action->text();
            if (action->isChecked()) answer.checked << action->text();
        }
        return answer.choice;
    });
}

}  // namespace

class GeneralOptionsDlgTest : public QObject {
    Q_OBJECT
private slots:
    void showingReloadsTheStoredValuesAndEnablesThePortOnlyWhenClosed() {
        Program p;
        // Wiped first, so the values checked below can only come from the read that Open makes.
        p.dlg->m_generalOptions = GeneralOptions{};
        p.dialog->Open();
        QCOMPARE(p.fake.settings.reads, 1);
        QVERIFY(p.dialog->isVisible());
        QCOMPARE(p.dialog->windowTitle(), QStringLiteral("S24"));
        QVERIFY(p.dialog->RunWithSystem()->isChecked());
        QVERIFY(!p.dialog->StartWithRun()->isChecked());
        QVERIFY(p.dialog->ShowShutdownMessage()->isChecked());
        QCOMPARE(p.dialog->MouseRate()->value(), 6);
        QCOMPARE(p.dialog->MouseRate()->minimum(), 1);
        QCOMPARE(p.dialog->MouseRate()->maximum(), 8);
        QCOMPARE(p.dialog->LanguageFile()->text(), QStringLiteral("default.lng"));
        QVERIFY(p.dialog->PortButton()->isEnabled());
        QVERIFY(!p.dialog->KeysButton()->isEnabled());  // that dialog is not in this build
        QTest::mouseClick(p.dialog->PluginsButton(), Qt::LeftButton);
        QTest::mouseClick(p.dialog->PortButton(), Qt::LeftButton);
        QCOMPARE(p.commands.opened, (std::vector<int>{kCmdPlugins, kCmdPortOptions}));
        // Hidden and opened again, because the port button is checked here as part of showing the
        // dialog.
        p.dialog->hide();

        p.dlg->StartLink(true);
        QVERIFY(p.dlg->m_pCurrentPort->IsOpened());
        p.dialog->Open();
        QVERIFY(!p.dialog->PortButton()->isEnabled());
    }

    void okChecksTheLanguageFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("warning");  // empty: accepted
        QTest::newRow("shipped") << "polish.lng" << "";
        // 27 letters and the 4 of ".lng" make 31, the longest name accepted; one letter more makes
        // 32 and is refused. No such file exists in the folder, so OK looks at the name alone.
        QTest::newRow("31 characters") << QString(27, QLatin1Char('a')) + ".lng" << "";
        QTest::newRow("32 characters") << QString(28, QLatin1Char('a')) + ".lng" << "S145";
        QTest::newRow("no .lng") << "polish.txt" << "S143";
        QTest::newRow(".LNG is not .lng") << "POLISH.LNG" << "S143";
    }
    void okChecksTheLanguageFileName() {
        QFETCH(QString, name);
        QFETCH(QString, warning);
        Program p;
        p.dialog->Open();
        p.dialog->LanguageFile()->setText(name);
        // A second changed value shows that the accepted OK stores the whole dialog, and the
        // refused one nothing at all.
        p.dialog->MouseRate()->setValue(3);
        QTest::mouseClick(p.dialog->OkButton(), Qt::LeftButton);
        if (warning.isEmpty()) {
            QVERIFY(p.fake.ui.boxes.empty());
            QCOMPARE(p.fake.settings.saves.size(), std::size_t{1});
            QCOMPARE(p.dlg->m_generalOptions.languageFile, name.toStdU16String());
            QCOMPARE(p.dlg->m_generalOptions.mouseRate, 3);
            QVERIFY(!p.dialog->isVisible());
        } else {
            QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
            QCOMPARE(QString::fromStdU16String(p.fake.ui.boxes[0].text), warning);
            QCOMPARE(p.fake.ui.boxes[0].caption, std::u16string(u"S144"));
            QVERIFY(p.fake.settings.saves.empty());
            QVERIFY(p.dialog->isVisible());
        }
    }

    void theLanguageFileComesFromTheLanguageFolderOnly() {
        Program p;
        p.dialog->Open();
        const QString folder = QString::fromStdString(p.folder.Path().string());
        fs::create_directories(p.folder.Path() / "Other");
        std::ofstream(p.folder.Path() / "Other/evil.lng") << "x\n";
        // A link inside the language folder that leads out of it, so that a path can look right
        // and still end elsewhere.
        fs::create_symlink(p.folder.Path() / "Other", p.folder.Path() / "Language/link");
        QString offered;
        QString answer;
        // Reads the answer at the time of the call, so one picker serves all the cases; it also
        // notes the folder it was told to start in.
        p.dialog->SetLanguagePicker([&](const QString& start) {
            offered = start;
            return answer;
        });
        answer = folder + "/Language/polish.lng";
        p.dialog->OnChooseLanguage();
        QCOMPARE(offered, folder + "/Language/");
        QCOMPARE(p.dialog->LanguageFile()->text(), QStringLiteral("polish.lng"));
        // The first path is plainly outside. The other two begin with the language folder and
        // leave it through ".." or the link, so comparing the beginning of the text would let them
        // pass.
        for (const QString& outside : {folder + "/Other/evil.lng", folder + "/Language/../Other/evil.lng",
                                       folder + "/Language/link/evil.lng"}) {
            answer = outside;
            p.dialog->OnChooseLanguage();
            QCOMPARE(p.dialog->LanguageFile()->text(), QStringLiteral("polish.lng"));
        }
        // One box for each refused file, and the name chosen before stays in the edit.
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{3});
        QCOMPARE(p.fake.ui.boxes[0].text, std::u16string(u"S180"));
        QCOMPARE(p.fake.ui.boxes[0].caption, std::u16string(u"S181"));
        answer.clear();  // cancelled
        p.dialog->OnChooseLanguage();
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{3});
    }

    void noSkinFolderMeansNoMenu() {
        Program p;
        // The folder exists but is empty: with no skin to offer, the menu is not even built up for
        // showing.
        fs::create_directories(p.folder.Path() / "Skins");
        MenuAnswer menu;
        AnswerMenus(*p.dialog, menu);
        p.dialog->Open();
        p.dialog->OnSkins();
        QCOMPARE(menu.shown, 0);
    }

    void switchingSkinsInTheSkinnedLookAsksNothing() {
        Program p;
        p.MakeSkins({"Blue", "Green", ".hidden"});
        // Set before Open, which reads it. The check mark on "Blue" below shows that the stored
        // path is compared without regard to case.
        p.stored.skinFolder = p.SkinPath("BLUE");  // stored in another case
        MenuAnswer menu;
        AnswerMenus(*p.dialog, menu);
        p.dialog->Open();
        menu.choice = 0;
        p.dialog->OnSkins();
        QCOMPARE(menu.shown, 1);
        // "No skin" and the two visible folders; the one whose name starts with a dot is left out.
        QCOMPARE(menu.items.size(), 3);
        QCOMPARE(menu.items[0], QStringLiteral("S152"));
        QVERIFY(menu.items.contains("Blue") && menu.items.contains("Green"));
        QCOMPARE(menu.checked, QStringList{"Blue"});
        QVERIFY(p.fake.settings.saves.empty());  // dismissed: nothing

        // Skins start at item 2, so Green at index 1, for example, would be item 3. The index is
        // looked up because the folder order is not fixed here.
        menu.choice = 2 + static_cast<int>(p.dialog->SkinList().indexOf(
                              QString::fromStdU16String(p.SkinPath("Green"))));
        // Made by hand, to show that choosing a skin removes a marker left over from the plain
        // look.
        std::ofstream(p.folder.Path() / "noskin.cfg");
        p.dialog->OnSkins();
        QCOMPARE(p.dlg->m_generalOptions.skinFolder, p.SkinPath("Green"));
        QVERIFY(!p.Marker());
        // The skin is loaded on the spot, which is why no restart question is needed.
        QCOMPARE(p.skinLoads, 1);
        QCOMPARE(p.fake.settings.saves.size(), std::size_t{1});
        QVERIFY(p.fake.ui.boxes.empty());
    }

    void thePlainLookAsksForARestartAndADeclinedOneCanBeUndone() {
        Program p;
        p.MakeSkins({"Blue"});
        MenuAnswer menu;
        AnswerMenus(*p.dialog, menu);
        p.dialog->Open();
        // No skin, restart declined: stored, marker made, window stays skinned.
        menu.choice = 1;
        // No declines only the restart: the choice is still saved and the marker made, for the
        // next start.
        p.fake.ui.answers = {MessageAnswer::No};
        p.dialog->OnSkins();
        QVERIFY(p.Marker());
        QCOMPARE(p.dlg->m_generalOptions.skinFolder, std::u16string(CGeneralOptionsDlg::kWithoutSkin));
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
        QCOMPARE(p.fake.ui.boxes[0].text, std::u16string(u"S169"));
        QCOMPARE(p.fake.ui.boxes[0].caption, std::u16string(u"S170"));
        QVERIFY(!p.dlg->m_bRestartRequested);
        // Blue is the only skin and so item 2. The applied choice follows the screen, while the
        // stored one already says no skin.
        QCOMPARE(p.dialog->AppliedChoice(), 2);  // the skin that is on the screen
        // Choosing the skin on the screen again: marker gone, no question.
        menu.choice = 2;
        p.dialog->OnSkins();
        // The mark was noted as the menu was shown, before the choice took effect, so it is on the
        // stored "no skin" and not on the skin in use.
        QCOMPARE(menu.checked, QStringList{"S152"});
        QVERIFY(!p.Marker());
        QCOMPARE(p.dlg->m_generalOptions.skinFolder, p.SkinPath("Blue"));
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{1});
        // One save for each of the two choices, the one with the declined restart included.
        QCOMPARE(p.fake.settings.saves.size(), std::size_t{2});

        // From the plain look, a skin asks; Yes restarts.
        p.dlg->m_generalOptions.skinFolder = CGeneralOptionsDlg::kWithoutSkin;
        // The first dialog still counts Blue as applied, so a new one has to start from the plain
        // look. It is not opened, since the read in Open would bring the stored Blue back.
        CGeneralOptionsDlg fresh(*p.dlg, p.commands, [] {});
        AnswerMenus(fresh, menu);
        p.fake.ui.answers = {MessageAnswer::Yes};
        // The menu choice is still 2, the skin; going from plain to skinned cannot be done in
        // place, so the question comes up.
        fresh.OnSkins();
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{2});
        QVERIFY(p.dlg->m_bRestartRequested);
    }

    void helpOpensThisDialogsTopic() {
        Program p;
        p.dialog->Open();
        for (QPushButton* button : p.dialog->findChildren<QPushButton*>()) {
            // The help button is found by its text, S124. If no button had it, the list of topics
            // would stay empty and the comparison below would fail.
            if (button->text() == QStringLiteral("S124")) QTest::mouseClick(button, Qt::LeftButton);
        }
        QCOMPARE(p.commands.help, (std::vector<std::string>{"410_opcje_ogolne"}));
    }

    // For a person to look at: the shipped English and Polish texts.
    void screenshots() {
        const QByteArray folder = qgetenv("TELVANTA_SCREENSHOT_DIR");
        if (folder.isEmpty()) QSKIP("no TELVANTA_SCREENSHOT_DIR");
        for (const char* language : {"default", "polish"}) {
            // A new program for each language, so no text of the first one is left in the second
            // picture.
            Program p;
            p.dialog->Open();
            QVERIFY(ReadLanguageFile(fs::path(TELVANTA_SOURCE_DIR) / "resources/Language" /
                                         (std::string(language) + ".lng"),
                                     p.dlg->m_languageStrings));
            // The strings were read after the dialog was opened, so its texts have to be set again
            // before the picture is taken.
            p.dialog->ApplyTexts();
            p.dialog->grab().save(QString::fromLocal8Bit(folder) + "/general-options-" + language + ".png", "PNG");
        }
    }
};

// Supplies main and the application object; the generated code for the test class has to follow
// the class in this same source file.
QTEST_MAIN(GeneralOptionsDlgTest)
#include "GeneralOptionsDlgTest.moc"
