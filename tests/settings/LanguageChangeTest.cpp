// Key names across a change of language: the translation pass of every
// save, the string numbers kept around a reload of the table, and the whole
// change as a save with another language file name sets it off.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "support/FakeProgram.h"
#include "platform/linux/AtomicFileReplacer.h"
#include "settings/KeyTestLanguage.h"
#include "settings/LanguageFile.h"
#include "settings/SettingsFile.h"

namespace fs = std::filesystem;

namespace {

using Strings = std::vector<std::u16string>;

const Strings kOld = MakeKeyTestLanguage();

Strings Changed(std::vector<std::pair<int, std::u16string>> changes) {
    Strings strings = kOld;
    for (auto& [number, text] : changes) strings[static_cast<std::size_t>(number)] = std::move(text);
    return strings;
}

// What a name holds in each of the tables the change goes over.
struct Names {
    std::u16string entry0Name1;  // string 47, and its description too
    std::u16string entry0Name2;  // a fixed key name
    std::u16string entry1Name3;  // string 43, longer than a name field
    std::u16string entry2Name1;  // string 48
};

void FillTable(KeyTextTable& table, const Names& names) {
    table[0] = KeyText(names.entry0Name1, names.entry0Name2, u"", kOld[47]);
    table[1] = KeyText(u"F1", u"F2", names.entry1Name3, u"Help");
    table[2] = KeyText(names.entry2Name1, u"", u"", u"Down");
}

Names NamesOf(const KeyTextTable& table) {
    return {table[0].KeyName(1), table[0].KeyName(2), table[1].KeyName(3), table[2].KeyName(1)};
}

bool operator==(const Names& a, const Names& b) {
    return a.entry0Name1 == b.entry0Name1 && a.entry0Name2 == b.entry0Name2 &&
           a.entry1Name3 == b.entry1Name3 && a.entry2Name1 == b.entry2Name1;
}

void PrintTo(const Names& n, std::ostream* out) {
    *out << Utf16ToUtf8(n.entry0Name1) << " | " << Utf16ToUtf8(n.entry0Name2) << " | "
         << Utf16ToUtf8(n.entry1Name3) << " | " << Utf16ToUtf8(n.entry2Name1);
}

// String 43 is longer than a name field; the tables hold it cut.
const std::u16string kStored43 = CutKeyName(kOld[43]);
const Names kOldNames{kOld[47], u"F5", kStored43, kOld[48]};

class LanguageChangeTest : public ::testing::Test {
protected:
    LanguageChangeTest() : m_previousFolder(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "telvanta-language-change-XXXXXX").string();
        folder = mkdtemp(pattern.data());
        fs::create_directories(folder / "Language");
        dlg = std::make_unique<CTelvantaDlg>(fake.Get(), folder);
        dlg->m_languageStrings = kOld;
        dlg->m_apps.push_back(std::make_unique<CAppEntry>());
        for (KeyTextTable* table : Tables()) FillTable(*table, kOldNames);
    }
    ~LanguageChangeTest() override {
        fs::current_path(m_previousFolder);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::vector<KeyTextTable*> Tables() {
        CAppEntry& app = *dlg->m_apps[0];
        return {&dlg->m_systemKeyTexts, &dlg->m_systemKeyTexts2, &app.keyTexts, &app.keyTexts2};
    }

    void WriteLanguage(const std::string& name, const Strings& strings) {
        std::string text = "; a comment line does not count\n";
        for (const auto& line : strings) text += Utf16ToUtf8(line) + "\n";
        std::ofstream(folder / "Language" / name, std::ios::binary) << text;
    }

    void ExpectEveryTableHolds(const Names& expected) {
        for (KeyTextTable* table : Tables()) {
            EXPECT_EQ(NamesOf(*table), expected);
            // Descriptions are never names.
            EXPECT_EQ((*table)[0].Description(), kOld[47]);
        }
    }

    fs::path folder;
    FakePlatform fake;
    std::unique_ptr<CTelvantaDlg> dlg;

private:
    fs::path m_previousFolder;
};

TEST_F(LanguageChangeTest, TranslationRewritesOnlyNamesThatAreStringsOfTheLanguageInForce) {
    const std::u16string kLongLine(300, u'x');
    struct Case {
        const char* name;
        Strings newStrings;
        Names expected;
    };
    const Case cases[] = {
        {"the file in use", kOld, kOldNames},
        {"string 47 differs", Changed({{47, u"Cursor up"}}), {u"Cursor up", u"F5", kStored43, kOld[48]}},
        // Stored cut to the field, the name is still recognised, and the new
        // text is cut the same way.
        {"a long string differs",
         Changed({{43, u"Lewy przycisk myszy wciśnięty"}}),
         {kOld[47], u"F5", u"Lewy przycisk myszy", kOld[48]}},
        // The old "down" becomes the new "up": a name is translated once,
        // never carried on to a third text.
        {"texts change places",
         Changed({{47, kOld[48]}, {48, u"Cursor down"}}),
         {kOld[48], u"F5", kStored43, u"Cursor down"}},
        // 300 characters are one string for the loader but two here.
        {"a line over 255 characters", Changed({{47, u"Cursor up"}, {100, kLongLine}}), kOldNames},
        {"another count", Strings(kOld.begin(), kOld.end() - 1), kOldNames},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (KeyTextTable* table : Tables()) FillTable(*table, kOldNames);
        WriteLanguage("new.lng", c.newStrings);
        dlg->TranslateKeyNames(u"new.lng");
        ExpectEveryTableHolds(c.expected);
    }

    SCOPED_TRACE("no such file, or a name leaving the folder");
    WriteLanguage("../outside.lng", Changed({{47, u"Cursor up"}}));
    for (const std::u16string name : {u"missing.lng", u"../outside.lng"}) {
        dlg->TranslateKeyNames(name);
        ExpectEveryTableHolds(kOldNames);
    }
}

TEST_F(LanguageChangeTest, RememberedNamesTakeTheTextsOfTheReloadedTable) {
    // A name that is a string outside the key-name numbers stays as it is;
    // of two numbers with the same text, the later one is kept.
    dlg->m_languageStrings[163] = kOld[48];
    for (KeyTextTable* table : Tables()) FillTable(*table, {kOld[47], kOld[100], kOld[43], kOld[48]});
    dlg->RememberKeyNameIndices();
    EXPECT_EQ(dlg->m_keyNameRecords.size(), 4u);

    Strings reloaded = Changed({{47, u"W gore"}, {100, u"Sto"}, {43, u"Lewy przycisk myszy wciśnięty"},
                                {48, u"W dol"}, {163, u"Num plus"}});
    dlg->m_languageStrings = reloaded;
    dlg->RestoreKeyNameIndices();

    ExpectEveryTableHolds({u"W gore", kOld[100], u"Lewy przycisk myszy", u"Num plus"});
    EXPECT_TRUE(dlg->m_keyNameRecords.empty());
}

TEST_F(LanguageChangeTest, RecordsOfAnotherApplicationListAreDropped) {
    dlg->RememberKeyNameIndices();
    dlg->m_apps.push_back(std::make_unique<CAppEntry>());
    dlg->m_languageStrings = Changed({{47, u"W gore"}});
    dlg->RestoreKeyNameIndices();

    ExpectEveryTableHolds(kOldNames);
    EXPECT_TRUE(dlg->m_keyNameRecords.empty());
}

TEST_F(LanguageChangeTest, SavingAnotherLanguageFileNameReloadsTheTableAndKeepsTheKeys) {
    AtomicFileReplacer files;
    CSettingsFile store(files, fake.autostart);
    const Strings polish = Changed({{47, u"Kursor w gore"}, {9, u"&Tak"}});
    WriteLanguage("default.lng", kOld);
    WriteLanguage("polish.lng", polish);
    dlg->m_generalOptions.languageFile = u"polish.lng";

    store.WriteSettings(*dlg);

    EXPECT_EQ(dlg->m_languageFile, u"polish.lng");
    EXPECT_EQ(dlg->m_languageStrings, polish);
    ExpectEveryTableHolds({u"Kursor w gore", u"F5", kStored43, kOld[48]});
    ASSERT_EQ(fake.ui.appliedLanguageTexts.size(), 1u);
    EXPECT_EQ(fake.ui.appliedLanguageTexts[0], polish);
    // The new names convert to the codes the old ones had.
    KeyTable keys{};
    CompileKeyTable(dlg->m_systemKeyTexts, keys, dlg->m_languageStrings);
    EXPECT_EQ(keys[0].codes[0], kCodeCursorUp);

    // Saving again with the file now in use changes nothing more.
    store.WriteSettings(*dlg);
    EXPECT_EQ(fake.ui.appliedLanguageTexts.size(), 1u);
    ExpectEveryTableHolds({u"Kursor w gore", u"F5", kStored43, kOld[48]});
}

TEST_F(LanguageChangeTest, SwitchingTheShippedFilesKeepsEveryKeyDoingTheSame) {
    const fs::path shipped = fs::path(TELVANTA_SOURCE_DIR) / "resources" / "Language";
    for (const char* name : {"default.lng", "polish.lng"}) {
        fs::copy_file(shipped / name, folder / "Language" / name);
    }
    Strings english;
    ASSERT_TRUE(ReadLanguageFile(shipped / "default.lng", english));
    dlg->m_languageStrings = english;
    // "Space" is a fixed key name and also the text of a parity label;
    // "Left click" and "Arrow up" are key names of the language.
    for (KeyTextTable* table : Tables()) {
        (*table)[0] = KeyText(u"Space", u"Left click", u"Arrow up", u"Space");
        (*table)[1] = KeyText(english[47], english[161], u"", u"");
    }
    KeyTable before{};
    CompileKeyTable(dlg->m_systemKeyTexts, before, english);
    AtomicFileReplacer files;
    CSettingsFile store(files, fake.autostart);
    dlg->m_generalOptions.languageFile = u"polish.lng";

    store.WriteSettings(*dlg);

    ASSERT_EQ(dlg->m_languageFile, u"polish.lng");
    ASSERT_NE(dlg->m_languageStrings, english);
    for (KeyTextTable* table : Tables()) {
        EXPECT_EQ((*table)[0], KeyText(u"Space", u"Lewy klik", CutKeyName(dlg->m_languageStrings[58]), u"Space"));
        KeyTable after{};
        CompileKeyTable(*table, after, dlg->m_languageStrings);
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1]);
    }
    EXPECT_EQ(before[0], (KeyEntry{3, {32, kCodeLeftClick, 38}}));
}

}  // namespace
