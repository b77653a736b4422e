// The Plug-ins dialog on Qt's offscreen platform, over the real plug-in
// manager loading copies of a small test library from a program folder's
// "plugin/": name order with the right details, the buttons' enabling and
// texts, the questions, and the empty state after every action.
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/DlopenPluginLibraries.h"
#include "plugins/PluginManager.h"
#include "shell/dialogs/plugins/PluginsDlg.h"
#include "plugins/sdk/TelvantaPlugin.h"
#include "settings/LanguageFile.h"
#include "support/NumberedStrings.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Four of the numbered texts become formats, since the dialog puts the plug-in's data into them:
// with u"ID: %d" and the id 230 the line reads "ID: 230". The other texts keep their numbers, so a
// caption such as "S79" shows which entry was used.
std::vector<std::u16string> NumberedStrings() {
    std::vector<std::u16string> strings = support::NumberedStrings();
    strings[139] = u"ID: %d";
    strings[140] = u"Name: %s";
    strings[141] = u"Remark: %s";
    strings[142] = u"Description: %s";
    return strings;
}

// Taking the array by reference lets the compiler supply N, so N counts 16-bit units while sizeof
// field counts bytes. A shorter text is followed by zeros. A longer one is cut after N units, and
// a text that fills the field leaves no room for a closing zero.
template <std::size_t N>
void PutUnits(uint16_t (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    for (std::size_t i = 0; i < text.size() && i < N; ++i) field[i] = text[i];
}

// A copy of the test library, opened first so that it can be told what to
// say; the manager opening the same file gets the same instance.
class ScriptedCopy {
public:
    // Each copy is a file of its own, so the loader treats it as a separate library with separate
    // data. That is how one test library can play three plug-ins with different ids and names.
    // When dlopen fails the constructor returns early and IsOpen() says false.
    ScriptedCopy(const fs::path& path, uint8_t id, const std::u16string& name) {
        fs::create_directories(path.parent_path());
        fs::copy_file(fs::path(TELVANTA_TEST_PLUGIN_DIR) / "scripted_plugin.so", path,
                      fs::copy_options::overwrite_existing);
        // RTLD_LOCAL keeps this copy's symbols out of the lookup for libraries loaded later. The
        // copies all define the same names.
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle == nullptr) return;
        PluginInfo info;
        // Clears the fields and the padding, so that nothing left on the stack reaches the
        // library.
        std::memset(&info, 0, sizeof info);
        info.id = id;
        PutUnits(info.name, name);
        PutUnits(info.remark, u"Remark of " + name);
        PutUnits(info.description, u"Description of " + name);
        PutUnits(info.appPath, u"/usr/bin/player");
        // dlsym gives back a plain void*, which has to be cast to the function's type before the
        // call. Looking the name up through m_handle reaches this copy's function and not another
        // copy's.
        reinterpret_cast<void (*)(const PluginInfo*)>(dlsym(m_handle, "TestPlugin_SetInfo"))(&info);
    }
    // The loader counts openings per library, so this gives up only the test's own. A library the
    // manager still holds stays loaded.
    ~ScriptedCopy() {
        if (m_handle != nullptr) dlclose(m_handle);
    }
    // Two objects with the same handle would close it twice.
    ScriptedCopy(const ScriptedCopy&) = delete;
    ScriptedCopy& operator=(const ScriptedCopy&) = delete;
    bool IsOpen() const { return m_handle != nullptr; }

private:
    void* m_handle = nullptr;
};

// Answers yes for every class name, so the outcome does not depend on which windows are open on
// the test machine.
class FakeWindowClassesAlwaysThere : public IWindowClasses {
public:
    bool HasTopLevelWindowOfClass(const std::string&) override { return true; }
};

// The order of the members matters. The manager is built from `libraries` and `classes`, so it
// follows them. Destruction runs backwards: the copies give up their handles first, then the
// program object goes, then the manager, and the folder holding the library files goes last.
struct Program {
    support::TempFolder folder{"telvanta-pluginsdlg"};
    FakePlatform fake;
    DlopenPluginLibraries libraries;
    FakeWindowClassesAlwaysThere classes;
    CPluginManager manager{libraries, classes};
    std::unique_ptr<CTelvantaDlg> dlg;
    std::vector<std::unique_ptr<ScriptedCopy>> copies;

    // The program object and the manager need each other. The manager exists first and is passed
    // in with the platform, and Attach then hands it the finished program object.
    Program() {
        dlg = std::make_unique<CTelvantaDlg>(
            TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown, fake.restarter, fake.settings,
                             fake.input, fake.windowFocus, fake.desktop, fake.icons, manager, fake.display},
            folder.Path());
        manager.Attach(*dlg);
        dlg->m_languageStrings = NumberedStrings();
    }
    // Loaded in file order: "a.so" first, so its name sorts last.
    void AddThree() {
        // Names, files and ids give three different orders: by name Alpha, Mid, Zeta; by file
        // Zeta, Alpha, Mid; by id Alpha, Zeta, Mid. A list sorted by anything but the name is
        // therefore noticed.
        copies.push_back(std::make_unique<ScriptedCopy>(folder.Path() / "plugin/a.so", 230, u"Zeta"));
        copies.push_back(std::make_unique<ScriptedCopy>(folder.Path() / "plugin/b.so", 202, u"Alpha"));
        copies.push_back(std::make_unique<ScriptedCopy>(folder.Path() / "plugin/c.so", 240, u"Mid"));
    }
};

QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

// The state expected after opening, loading and releasing alike: no index, no marked line, no
// Release button and five empty labels. A failed check leaves only this helper. The test is marked
// as failed, but its own next lines still run.
void ExpectNothingSelected(const CPluginsDlg& dialog) {
    QCOMPARE(dialog.SelectedIndex(), -1);
    QVERIFY(dialog.List()->selectedItems().isEmpty());
    QVERIFY(!dialog.ReleaseButton()->isEnabled());
    for (QLabel* line : {dialog.Heading(), dialog.IdLine(), dialog.NameLine(), dialog.RemarkLine(),
                         dialog.DescriptionLine()}) {
        QVERIFY(line->text().isEmpty());
    }
}

}  // namespace

class PluginsDlgTest : public QObject {
    Q_OBJECT
private slots:
    // Starts with no library copied, so the list is empty and the load button reads S83. Once the
    // click has loaded something, the same button reads S84.
    void withoutPluginsOnlyLoadIsOffered() {
        Program p;
        p.manager.LoadPlugins();
        CPluginsDlg dialog(*p.dlg, p.manager);
        dialog.Open();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("S79"));
        QCOMPARE(dialog.List()->count(), 0);
        QVERIFY(!dialog.ReleaseAllButton()->isEnabled());
        QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("S83"));
        QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("S147"));
        ExpectNothingSelected(dialog);

        // Libraries put into the folder meanwhile are found by Load.
        p.AddThree();
        // The test does not call LoadPlugins again. The button itself has to make the manager look
        // into the folder.
        QTest::mouseClick(dialog.LoadButton(), Qt::LeftButton);
        QCOMPARE(Lines(dialog.List()), (QStringList{"Alpha", "Mid", "Zeta"}));
        QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("S84"));
        QVERIFY(dialog.ReleaseAllButton()->isEnabled());
        ExpectNothingSelected(dialog);
        QVERIFY(p.fake.ui.boxes.empty());  // no question for a load
    }

    // As a user reads names: letter case ignored first, then upper case first.
    void namesAreListedAsAUserReadsThem() {
        Program p;
        const std::pair<const char*, const char16_t*> plugins[] = {
            {"a.so", u"Zeta"}, {"b.so", u"beta"}, {"c.so", u"alpha"}, {"d.so", u"Mid"}, {"e.so", u"Beta"}};
        uint8_t id = 210;
        for (const auto& [file, name] : plugins) {
            p.copies.push_back(std::make_unique<ScriptedCopy>(p.folder.Path() / "plugin" / file, id++, name));
        }
        p.manager.LoadPlugins();
        QCOMPARE(p.manager.PluginCount(), 5);
        CPluginsDlg dialog(*p.dlg, p.manager);
        dialog.Open();
        QCOMPARE(Lines(dialog.List()), (QStringList{"alpha", "Beta", "beta", "Mid", "Zeta"}));
        dialog.List()->setCurrentRow(0);
        QCOMPARE(dialog.NameLine()->text(), QStringLiteral("Name: alpha"));
    }

    void aSelectedLineShowsItsOwnPlugin() {
        Program p;
        p.AddThree();
        p.manager.LoadPlugins();
        QCOMPARE(p.manager.PluginCount(), 3);
        CPluginsDlg dialog(*p.dlg, p.manager);
        dialog.Open();
        QCOMPARE(Lines(dialog.List()), (QStringList{"Alpha", "Mid", "Zeta"}));
        dialog.List()->setCurrentRow(2);  // "Zeta", loaded first
        // SelectedIndex() is the manager's index in load order and not the row. "Zeta" stands in
        // row 2 but came from a.so, so its index is 0.
        QCOMPARE(dialog.SelectedIndex(), 0);
        QVERIFY(dialog.ReleaseButton()->isEnabled());
        QCOMPARE(dialog.Heading()->text(), QStringLiteral("S76"));
        QCOMPARE(dialog.IdLine()->text(), QStringLiteral("ID: 230"));
        QCOMPARE(dialog.NameLine()->text(), QStringLiteral("Name: Zeta"));
        QCOMPARE(dialog.RemarkLine()->text(), QStringLiteral("Remark: Remark of Zeta"));
        QCOMPARE(dialog.DescriptionLine()->text(), QStringLiteral("Description: Description of Zeta"));
        // Row 0 is "Alpha", the second one loaded. Taking the row for the index would show "Zeta"
        // and its id 230 here.
        dialog.List()->setCurrentRow(0);
        QCOMPARE(dialog.IdLine()->text(), QStringLiteral("ID: 202"));
    }

    // For a person to look at: the shipped English texts, a line selected.
    void screenshot() {
        const QByteArray folder = qgetenv("TELVANTA_SCREENSHOT_DIR");
        if (folder.isEmpty()) QSKIP("no TELVANTA_SCREENSHOT_DIR");
        Program p;
        // Replaces the numbered texts set by Program, before the dialog is created.
        QVERIFY(ReadLanguageFile(fs::path(TELVANTA_SOURCE_DIR) / "resources/Language/default.lng",
                                 p.dlg->m_languageStrings));
        p.AddThree();
        p.manager.LoadPlugins();
        CPluginsDlg dialog(*p.dlg, p.manager);
        dialog.Open();
        dialog.List()->setCurrentRow(2);
        dialog.grab().save(QString::fromLocal8Bit(folder) + QStringLiteral("/plugins-dialog.png"), "PNG");
    }

    void releasingAsksAndNoKeepsEverything() {
        Program p;
        p.AddThree();
        p.manager.LoadPlugins();
        CPluginsDlg dialog(*p.dlg, p.manager);
        dialog.Open();

        dialog.List()->setCurrentRow(1);  // "Mid"
        // One answer for each of the two clicks. The boxes are recorded in the same order, so
        // boxes[0] belongs to Release and boxes[1] to Release all.
        p.fake.ui.answers = {MessageAnswer::No, MessageAnswer::No};
        QTest::mouseClick(dialog.ReleaseButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.ReleaseAllButton(), Qt::LeftButton);
        QCOMPARE(p.manager.PluginCount(), 3);
        QCOMPARE(p.fake.ui.boxes.size(), std::size_t{2});
        QCOMPARE(p.fake.ui.boxes[0].text, std::u16string(u"S77"));
        QCOMPARE(p.fake.ui.boxes[1].text, std::u16string(u"S72"));
        QCOMPARE(p.fake.ui.boxes[0].caption, std::u16string(u"S78"));
        QCOMPARE(p.fake.ui.boxes[0].icon, MessageIcon::Question);

        p.fake.ui.answers = {MessageAnswer::Yes};
        // Release works on the selected line, so "Mid" has to be the current one when the button
        // is clicked.
        dialog.List()->setCurrentRow(1);
        QTest::mouseClick(dialog.ReleaseButton(), Qt::LeftButton);
        QCOMPARE(Lines(dialog.List()), (QStringList{"Alpha", "Zeta"}));
        QCOMPARE(p.manager.PluginCount(), 2);
        ExpectNothingSelected(dialog);

        p.fake.ui.answers = {MessageAnswer::Yes};
        // Nothing is selected after the single release. Releasing all must work without a
        // selection and lead back to the empty state, with the load button reading S83 again.
        QTest::mouseClick(dialog.ReleaseAllButton(), Qt::LeftButton);
        QCOMPARE(p.manager.PluginCount(), 0);
        QCOMPARE(dialog.List()->count(), 0);
        QCOMPARE(dialog.LoadButton()->text(), QStringLiteral("S83"));
        QVERIFY(!dialog.ReleaseAllButton()->isEnabled());
        ExpectNothingSelected(dialog);
    }
};

QTEST_MAIN(PluginsDlgTest)
#include "PluginsDlgTest.moc"
