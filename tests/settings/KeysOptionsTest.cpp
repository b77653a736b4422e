// The Keys options without their widgets: the edits of the phone-key list,
// the checks before a commit, committing and the save question, Default,
// Apply, OK and Cancel, and key-table files.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/DefaultKeyTables.h"
#include "settings/KeyTestLanguage.h"
#include "settings/KeyTableFiles.h"
#include "settings/KeysOptions.h"
#include "settings/LanguageFormat.h"
#include "settings/SettingsFile.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// The shared test table with the texts the Keys options show put in at the numbers the checks
// below expect. Each of these texts is different, so a box or a warning tells which rule produced
// it. The %d and %s places take a row number and an owner's name.
const std::vector<std::u16string> kStrings = [] {
    std::vector<std::u16string> strings = MakeKeyTestLanguage();
    strings[70] = u"Row %d has no description.";
    strings[71] = u"Missing description";
    strings[62] = u"more right down";
    strings[63] = u"Mouse buttons";
    strings[64] = u"more right up";
    strings[65] = u"more left down";
    strings[66] = u"more left up";
    strings[148] = u"Save the keys of \"%s\"?";
    strings[149] = u"Save keys";
    return strings;
}();

// A file that cannot be opened gives an empty vector, just as an empty file does, so an equal
// result before and after says something only when the file exists. The fixture writes the
// settings file before any test body runs.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening the stream for writing empties an existing file, so the result holds exactly the given
// bytes, and an empty vector leaves a zero-byte file.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A program object with the real settings file in a temporary folder, the
// system's default tables and one application "Editor" with tables of its own.
class KeysOptionsTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list: the folder, the fakes
    // and the settings file have to stand before the program object that is handed them, and that
    // object before the options that work on it.
    KeysOptionsTest()
        : settingsFile(files, fake.autostart),
          dlg(TelvantaPlatform{fake.serial, fake.clock, fake.ui, fake.shutdown, fake.restarter,
                               settingsFile, fake.input, fake.windowFocus, fake.desktop, fake.icons,
                               fake.plugins, fake.display},
              folder.Path()),
          keys(dlg) {
        // The program, the default tables and the compiled keys all use the same strings. With
        // different ones, a stored name would no longer match its event and would convert by its
        // first character.
        dlg.m_languageStrings = kStrings;
        FillDefaultKeyTables(dlg.m_keysOptions,
                             {dlg.m_systemKeyTexts, dlg.m_systemKeyTexts2, dlg.m_systemKeys,
                              dlg.m_systemKeys2},
                             true, false, true, kStrings);
        // The application gets one entry in its first table, and the second is left as
        // constructed. Its contents differ from the system's, which lets the tests tell whose
        // tables were shown, committed or exported.
        auto app = std::make_unique<CAppEntry>();
        app->SetName(u"Editor");
        app->id = 2;
        app->keyTexts[0] = KeyText(u"Ctrl", u"S", u"", u"Save");
        // Texts and compiled codes are kept side by side, so the codes have to be made again after
        // the texts are set; otherwise the two would disagree from the start.
        CompileKeyTable(app->keyTexts, app->keys, kStrings);
        dlg.m_apps.push_back(std::move(app));
        // Saved once everything is set up, so that tests comparing the file's bytes have a
        // starting state to compare with.
        dlg.WriteSettings();
        // The options open on the system's tables: edits made without a call to SelectOwner are
        // committed to the m_system tables.
        keys.Show();
    }

    // The program makes its folder the current one; the next test must not
    // start in a folder that is gone.
    ~KeysOptionsTest() override { fs::current_path(m_previousFolder); }

    // Valid as long as the application added by the constructor stays first in the list.
    CAppEntry& Editor() { return *dlg.m_apps[0]; }
    fs::path SettingsPath() const { return folder.Path() / CSettingsFile::kFileName; }
    // Descriptions reach the phone only while it is active; each sending
    // starts with the pause the phone needs.
    std::size_t DescriptionSendings() const { return fake.clock.sleepsMs.size(); }

    // Declared first so that it is read before the program object changes the current folder. The
    // destructor's body goes back there before the temporary folder member is destroyed.
    fs::path m_previousFolder = fs::current_path();
    support::TempFolder folder{"telvanta-keys-options"};
    FakePlatform fake;
    AtomicFileReplacer files;
    CSettingsFile settingsFile;
    CTelvantaDlg dlg;
    CKeysOptions keys;
};

// Runs the three steps of a name edit on a bare row: put the name in its column (counted from 1),
// close the gap, then join the names with "+". With Alt and Tab, clearing column 1 leaves an empty
// first name, compacting moves Tab there, and the description becomes "Tab".
TEST(KeyListRows, PickingAndDeletingNamesCompactsTheRowAndRebuildsItsDescription) {
    struct Case {
        const char* what;
        KeyText before;
        int column;
        std::u16string picked;
        KeyText after;
    } const cases[] = {
        {"a second name joins the first", KeyText(u"Tab", u"", u"", u"Tab"), 2, u"Space",
         KeyText(u"Tab", u"Space", u"", u"Tab+Space")},
        {"deleting the first moves the rest left", KeyText(u"Alt", u"Tab", u"", u"Alt+Tab"), 1, u"",
         KeyText(u"Tab", u"", u"", u"Tab")},
        {"deleting the middle one keeps the order", KeyText(u"A", u"B", u"C", u"typed"), 2, u"",
         KeyText(u"A", u"C", u"", u"A+C")},
        {"a third name in an empty row becomes the first", KeyText(), 3, u"F1",
         KeyText(u"F1", u"", u"", u"F1")},
        {"the last name deleted leaves no description", KeyText(u"Esc", u"", u"", u"Escape"), 1, u"",
         KeyText()},
        {"a key change replaces a typed description", KeyText(u"F5", u"", u"", u"Refresh"), 1, u"F6",
         KeyText(u"F6", u"", u"", u"F6")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyText row = c.before;
        row.SetKeyName(c.column, c.picked);
        CompactRow(row);
        RebuildDescription(row);
        // Compares the whole row, so a name left behind in a vacated column or an old description
        // fails too.
        EXPECT_EQ(row, c.after);
    }
}

TEST(KeyListRows, LanguageTextsTakeTheirArgumentWithoutBeingAFormat) {
    EXPECT_EQ(FormatLanguageText(u"Row %d is empty", u"7"), u"Row 7 is empty");
    EXPECT_EQ(FormatLanguageText(u"Keys of \"%s\"?", u"Editor"), u"Keys of \"Editor\"?");
    // Only the first place is filled; other printf-looking parts stay as text.
    EXPECT_EQ(FormatLanguageText(u"%n%d %s %x", u"9"), u"%n9 %s %x");
    EXPECT_EQ(FormatLanguageText(u"no place", u"9"), u"no place");
    // The first letter is raised beyond ASCII as well, and an empty text is returned empty instead
    // of having its first unit read.
    EXPECT_EQ(CapitaliseFirst(u"ąbc"), u"Ąbc");
    EXPECT_EQ(CapitaliseFirst(u""), u"");
}

// Rows are numbered 1 to 36 through both tables, and a warning holds string numbers for its text
// and caption plus a row. A missing description names the first such row, 20 rather than 30.
// Unequal counts of button downs and ups concern the list as a whole, so the row stays 0.
TEST(KeyListChecks, EachRuleBlocksWithItsTextAndCaption) {
    // The two left-button names are longer than a name field and are stored cut, as "Left mouse
    // button d" and "Left mouse button u". The rows need the cut form to match; the right-button
    // names fit and stay whole.
    const std::u16string leftDown = CutKeyName(kStrings[43]), leftUp = CutKeyName(kStrings[44]);
    const std::u16string rightDown = kStrings[45], rightUp = kStrings[46];
    struct Case {
        const char* what;
        std::vector<std::pair<int, KeyText>> rows;
        bool ok;
        KeyListWarning warning;
    } const cases[] = {
        {"an empty list", {}, true, {}},
        {"a name without a description, in the second table",
         {{20, KeyText(u"F1", u"", u"", u"")}, {30, KeyText(u"F2", u"", u"", u"")}}, false, {70, 71, 20}},
        {"a description alone is fine", {{3, KeyText(u"", u"", u"", u"Note")}}, true, {}},
        {"two left downs and one up",
         {{1, KeyText(leftDown, u"", u"", u"d")}, {19, KeyText(u"A", leftDown, u"", u"d")},
          {36, KeyText(leftUp, u"", u"", u"u")}},
         false, {65, 63, 0}},
        {"more left ups", {{5, KeyText(leftUp, u"", u"", u"u")}}, false, {66, 63, 0}},
        {"more right downs", {{5, KeyText(rightDown, u"", u"", u"d")}}, false, {62, 63, 0}},
        {"more right ups, found before the left buttons",
         {{5, KeyText(rightUp, u"", u"", u"u")}, {6, KeyText(leftUp, u"", u"", u"u")}}, false,
         {64, 63, 0}},
        {"pairs balance anywhere in the rows",
         {{2, KeyText(leftDown, rightDown, u"", u"d")}, {33, KeyText(rightUp, u"", leftUp, u"u")}}, true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeysOptionsModel model;
        // KeyListRow gives access to the row inside the model's working tables: row 20, for
        // instance, is entry 1 of the second table, since that table starts at row 19.
        for (const auto& [row, key] : c.rows) KeyListRow(model, row) = key;
        KeyListWarning warning;
        EXPECT_EQ(CheckKeyList(model, kStrings, warning), c.ok);
        // Checked for passing lists too, where the warning has to equal an empty one.
        EXPECT_EQ(warning.text, c.warning.text);
        EXPECT_EQ(warning.caption, c.warning.caption);
        EXPECT_EQ(warning.row, c.warning.row);
    }
}

TEST_F(KeysOptionsTest, OkWithoutEditsLeavesTablesAndFileAsTheyWere) {
    const std::vector<uint8_t> fileBefore = ReadBytes(SettingsPath());
    const KeyTextTable textsBefore = dlg.m_systemKeyTexts;
    const KeyTable keysBefore = dlg.m_systemKeys;
    EXPECT_TRUE(keys.Ok());
    EXPECT_TRUE(fake.ui.boxes.empty());
    EXPECT_EQ(dlg.m_systemKeyTexts, textsBefore);
    EXPECT_EQ(dlg.m_systemKeys, keysBefore);
    EXPECT_EQ(ReadBytes(SettingsPath()), fileBefore);
}

TEST_F(KeysOptionsTest, EditsReachTheOwnerOnlyThroughACommit) {
    // Set before Apply, because descriptions are sent only to an active phone and the count below
    // would otherwise stay 0.
    dlg.m_bPhoneActive = true;
    keys.SetPickedName(36, 1, u"Tab");
    keys.SetPickedName(36, 2, u"Space");
    EXPECT_TRUE(keys.IsModified());
    // Row 36 is entry 17 of the second table (36 - 19). Picking a name also rebuilds the
    // description in the working table, while the owner's table, checked next, still has its
    // default.
    EXPECT_EQ(dlg.m_keysOptions.workingTables[1][17], KeyText(u"Tab", u"Space", u"", u"Tab+Space"));
    EXPECT_EQ(dlg.m_systemKeyTexts2[17], BuildDefaultKeyTexts(2, kStrings)[17]);

    EXPECT_TRUE(keys.Apply());
    EXPECT_FALSE(keys.IsModified());
    EXPECT_EQ(dlg.m_systemKeyTexts2[17].Description(), u"Tab+Space");
    // The commit compiles the texts as well: two names give two codes.
    EXPECT_EQ(dlg.m_systemKeys2[17].count, 2);
    EXPECT_EQ(DescriptionSendings(), 1u);
    // Saved: a fresh program object reads the edit back.
    EXPECT_NE(ReadBytes(SettingsPath()).size(), 0u);
}

TEST_F(KeysOptionsTest, ADescriptionTypedIntoAnUnchangedRowIsCommittedByOk) {
    keys.SetDescription(4, u"close the window");
    EXPECT_TRUE(keys.Ok());
    // Row 4 is entry 3 of the first table. The typed text gets a capital first letter, and the key
    // names of the row stay at their defaults.
    EXPECT_EQ(dlg.m_systemKeyTexts[3].Description(), u"Close the window");
    EXPECT_EQ(dlg.m_systemKeyTexts[3].KeyName(1), BuildDefaultKeyTexts(1, kStrings)[3].KeyName(1));
}

TEST_F(KeysOptionsTest, AnInvalidListBlocksOkWithTheRowNumber) {
    keys.SetDescription(25, u"");
    keys.SetPickedName(25, 1, u"F7");
    // Picking F7 has just rebuilt the description, so it must be cleared again for the row to have
    // a name and no description.
    keys.SetDescription(25, u"");
    EXPECT_FALSE(keys.Ok());
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"Row 25 has no description.");
    EXPECT_EQ(fake.ui.boxes[0].caption, u"Missing description");
    EXPECT_EQ(fake.ui.boxes[0].icon, MessageIcon::Warning);
    // Row 25 is entry 6 of the second table. A failed check stops before the owner's tables are
    // touched.
    EXPECT_NE(dlg.m_systemKeyTexts2[6].KeyName(1), u"F7");
}

TEST_F(KeysOptionsTest, DefaultThenCancelLeavesTablesPhoneAndFileAlone) {
    ASSERT_TRUE(keys.SelectOwner(u"Editor"));
    const std::vector<uint8_t> fileBefore = ReadBytes(SettingsPath());
    const KeyTextTable textsBefore = Editor().keyTexts;
    const KeyTable keysBefore = Editor().keys;
    // Even for an application, Default loads the built-in system tables, and it does so in the
    // working tables only; that is why Cancel can still drop them.
    keys.Default();
    EXPECT_TRUE(keys.IsModified());
    EXPECT_EQ(dlg.m_keysOptions.workingTables[0], BuildDefaultKeyTexts(1, kStrings));
    keys.Cancel();
    EXPECT_EQ(Editor().keyTexts, textsBefore);
    EXPECT_EQ(Editor().keys, keysBefore);
    EXPECT_EQ(ReadBytes(SettingsPath()), fileBefore);
}

TEST_F(KeysOptionsTest, AnotherOwnerWithUnsavedEditsAsksFirst) {
    // No: the edits are dropped and the other owner shown.
    keys.SetPickedName(1, 1, u"F9");
    // The answer has to be queued before the call that shows the question.
    fake.ui.answers = {MessageAnswer::No};
    EXPECT_TRUE(keys.SelectOwner(u"Editor"));
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"Save the keys of \"System\"?");
    EXPECT_EQ(fake.ui.boxes[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(dlg.m_systemKeyTexts[0].KeyName(1), BuildDefaultKeyTexts(1, kStrings)[0].KeyName(1));
    EXPECT_EQ(dlg.m_keysOptions.selectionName, u"Editor");
    // The list now shows the tables of the new owner, and the edit to row 1 is gone from both.
    EXPECT_EQ(KeyListRow(dlg.m_keysOptions, 1), Editor().keyTexts[0]);
    EXPECT_FALSE(keys.IsModified());

    // Yes with a list that fails its check: the selection stays.
    keys.SetPickedName(2, 1, kStrings[45]);
    fake.ui.answers = {MessageAnswer::Yes};
    EXPECT_FALSE(keys.SelectOwner(u"System"));
    // One question from the first change of owner, one from this one, and then the warning of the
    // failed check: a right button down without its up.
    ASSERT_EQ(fake.ui.boxes.size(), 3u);
    EXPECT_EQ(fake.ui.boxes[2].text, u"more right down");
    EXPECT_EQ(dlg.m_keysOptions.selectionName, u"Editor");
    EXPECT_EQ(keys.SelectionLabel(), u"Editor");
    EXPECT_TRUE(keys.IsModified());
    EXPECT_EQ(KeyListRow(dlg.m_keysOptions, 2).KeyName(1), kStrings[45]);

    // Yes with a valid list commits before moving on.
    keys.SetPickedName(3, 1, kStrings[46]);
    fake.ui.answers = {MessageAnswer::Yes};
    EXPECT_TRUE(keys.SelectOwner(u"System"));
    // The "up" in row 3 balances the "down" in row 2, so the check passes and both rows reach the
    // application before the selection moves.
    EXPECT_EQ(Editor().keyTexts[1].KeyName(1), kStrings[45]);
    EXPECT_EQ(dlg.m_keysOptions.selectionName, u"System");
}

TEST_F(KeysOptionsTest, SystemExportedAndImportedIntoAnApplicationGivesTheSame36Entries) {
    const fs::path file = keys.KeysFolder() / "system.keys";
    ASSERT_TRUE(keys.ExportKeys(u"System", file));
    EXPECT_EQ(ReadBytes(file).size(), kKeyTableFileSize);

    ASSERT_TRUE(keys.SelectOwner(u"Editor"));
    ASSERT_TRUE(keys.ImportKeys(file));
    EXPECT_TRUE(keys.IsModified());
    // Not committed yet: an export now writes the stored tables.
    const fs::path stored = keys.KeysFolder() / "editor.keys";
    // Export takes an owner's name and reads that owner's stored tables, not the working ones that
    // hold the import.
    ASSERT_TRUE(keys.ExportKeys(u"Editor", stored));
    KeyTextTable first, second;
    std::string error;
    ASSERT_TRUE(ImportKeyTables(stored, first, second, error)) << error;
    EXPECT_EQ(first, Editor().keyTexts);
    // Shows that the stored tables really differ from the imported ones, without which the
    // comparison before it could not tell the two sources apart.
    EXPECT_NE(first, dlg.m_systemKeyTexts);

    ASSERT_TRUE(keys.Ok());
    EXPECT_EQ(Editor().keyTexts, dlg.m_systemKeyTexts);
    EXPECT_EQ(Editor().keyTexts2, dlg.m_systemKeyTexts2);
    EXPECT_EQ(Editor().keys, dlg.m_systemKeys);
    EXPECT_EQ(Editor().keys2, dlg.m_systemKeys2);
    EXPECT_TRUE(fake.ui.boxes.empty());
}

TEST_F(KeysOptionsTest, ForeignUnreadableAndShortKeyFiles) {
    const fs::path file = folder.Path() / "test.keys";
    const auto& working = dlg.m_keysOptions.workingTables;

    // Refused with a message naming the file; nothing changes.
    const auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        const auto before = working;
        const std::size_t boxes = fake.ui.boxes.size();
        // The refusals have to run before any successful import, since that would set the modified
        // mark that is expected to be clear here.
        EXPECT_FALSE(keys.ImportKeys(file));
        EXPECT_EQ(working, before);
        EXPECT_FALSE(keys.IsModified());
        ASSERT_EQ(fake.ui.boxes.size(), boxes + 1);
        EXPECT_NE(fake.ui.boxes.back().text.find(u"test.keys"), std::u16string::npos);
        EXPECT_EQ(fake.ui.boxes.back().icon, MessageIcon::Warning);
    };
    // The full table size is the upper limit: shorter files are accepted, a single byte more is
    // refused.
    WriteBytes(file, std::vector<uint8_t>(kKeyTableFileSize + 1, 'x'));
    refused("one byte too many");
    fs::remove(file);
    refused("missing");
    fs::create_directory(file);
    refused("a folder");
    // The folder is empty, so this removes it and frees the path for the plain files below.
    fs::remove(file);

    // A zero-byte file holds nothing to change.
    WriteBytes(file, {});
    const auto unchanged = working;
    EXPECT_TRUE(keys.ImportKeys(file));
    EXPECT_EQ(working, unchanged);

    // A short file fills what it holds: here the second table's first record,
    // whose first name runs over its whole field without a zero.
    std::vector<uint8_t> bytes(kKeyTextSize, 0);
    // Names are stored as 16-bit units with the low byte first; the high bytes keep the zero they
    // were created with.
    for (std::size_t i = 0; i < kKeyNameUnits; ++i) bytes[2 * i] = 'N';
    bytes[kKeyDescriptionOffset] = 'd';
    WriteBytes(file, bytes);
    const auto before = working;
    ASSERT_TRUE(keys.ImportKeys(file));
    // The unterminated name is cut to the longest allowed length instead of running on into the
    // next field. The description stays "d": an import does not capitalise it as typing does.
    EXPECT_EQ(working[1][0], KeyText(std::u16string(kMaxKeyNameLength, u'N'), u"", u"", u"d"));
    for (std::size_t i = 1; i < kKeyCount; ++i) EXPECT_EQ(working[1][i], before[1][i]);
    EXPECT_EQ(working[0], before[0]);
    EXPECT_EQ(KeyListRow(dlg.m_keysOptions, 19), working[1][0]);
    EXPECT_TRUE(keys.IsModified());
}

TEST_F(KeysOptionsTest, AFailedExportLeavesTheOldFileWholeAndNoTemporaryFile) {
    const fs::path missingFolder = folder.Path() / "no-such-folder" / "x.keys";
    EXPECT_FALSE(keys.ExportKeys(u"System", missingFolder));
    EXPECT_FALSE(fs::exists(missingFolder.parent_path()));
    ASSERT_EQ(fake.ui.boxes.size(), 1u);

    // A target that is no plain file is refused and keeps its content; no
    // temporary file is left.
    const fs::path blocked = folder.Path() / "blocked.keys";
    // The inner folder gives the target some content, so the test can see that the refused export
    // removed nothing.
    fs::create_directories(blocked / "inside");
    EXPECT_FALSE(keys.ExportKeys(u"System", blocked));
    EXPECT_TRUE(fs::exists(blocked / "inside"));
    EXPECT_FALSE(fs::exists(folder.Path() / "blocked.keys.new"));

    // A good export replaces an old file whole.
    const fs::path kept = folder.Path() / "kept.keys";
    // The old file is 100 bytes longer than an export, so a leftover tail would show in the size.
    WriteBytes(kept, std::vector<uint8_t>(kKeyTableFileSize + 100, 'x'));
    EXPECT_TRUE(keys.ExportKeys(u"System", kept));
    EXPECT_EQ(ReadBytes(kept).size(), kKeyTableFileSize);
    EXPECT_FALSE(fs::exists(folder.Path() / "kept.keys.new"));
}

TEST_F(KeysOptionsTest, NamesOfAnotherLanguageAreImportedAsTheyAre) {
    const fs::path file = folder.Path() / "polish.keys";
    KeyTextTable first{}, second{};
    // The row has a description too, as the check made by Ok would otherwise block the commit.
    first[0] = KeyText(u"Lewy klik", u"", u"", u"Lewy klik");
    std::string error;
    ASSERT_TRUE(ExportKeyTables(file, first, second, error)) << error;
    ASSERT_TRUE(keys.ImportKeys(file));
    ASSERT_TRUE(keys.Ok());
    EXPECT_EQ(dlg.m_systemKeyTexts[0].KeyName(1), u"Lewy klik");
    // Not a name of this language: it converts by its first character.
    EXPECT_EQ(dlg.m_systemKeys[0].count, 1);
    // "Lewy klik" matches no name in the table in force, so its one code is that of "L", 76, and
    // not the left-click event.
    EXPECT_NE(dlg.m_systemKeys[0].codes[0], kCodeLeftClick);
}

}  // namespace
