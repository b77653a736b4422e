// Key names across a change of language. Some key names are language
// strings (the mouse events, the side-specific modifier keys, the arrow keys
// and the keypad operators), and a name converts to its code only while it
// equals the string of the language in force. When the language changes,
// those names are rewritten into the new language so every stored table
// keeps doing what it did.
//
// Names are compared as the tables store them, cut to the name field: a
// string longer than the field is held in its cut form and would otherwise
// never be recognised.

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "settings/KeyNames.h"
#include "settings/KeyTable.h"
#include "settings/LanguageFile.h"

namespace {

// The key-name strings, in the order their numbers are looked for.
constexpr std::array<std::array<int, 2>, 2> kKeyNameStringRanges = {{{39, 61}, {161, 165}}};
constexpr int kLastStringNumber = 183;

// The translation pass reads the new file with shorter lines than the
// loader does; a file with a longer line then counts differently and is
// left alone.
constexpr std::size_t kTranslationLineLimit = 255;

constexpr int kNameFields = 3;

// The text tables in the order of the key-name records: the system's first
// and second, then each application's first and second.
std::vector<KeyTextTable*> TextTablesInRecordOrder(CTelvantaDlg& dlg) {
    std::vector<KeyTextTable*> tables{&dlg.m_systemKeyTexts, &dlg.m_systemKeyTexts2};
    for (const auto& app : dlg.m_apps) {
        tables.push_back(&app->keyTexts);
        tables.push_back(&app->keyTexts2);
    }
    return tables;
}

// The Keys options' working tables and rows. Their unsaved edits must reach
// the new language by the same rule as the stored tables, or a commit after
// the change would store names the new language does not know.
std::vector<KeyTextTable*> KeysOptionsTables(CTelvantaDlg& dlg) {
    std::vector<KeyTextTable*> tables;
    for (KeyTextTable& table : dlg.m_keysOptions.workingTables) tables.push_back(&table);
    for (KeyTextTable& table : dlg.m_keysOptions.keyListRows) tables.push_back(&table);
    return tables;
}

std::vector<KeyTextTable*> EveryTextTable(CTelvantaDlg& dlg) {
    std::vector<KeyTextTable*> tables = TextTablesInRecordOrder(dlg);
    for (KeyTextTable* table : KeysOptionsTables(dlg)) tables.push_back(table);
    return tables;
}

std::vector<std::u16string> CutToNameFields(const std::vector<std::u16string>& strings) {
    std::vector<std::u16string> cut;
    cut.reserve(strings.size());
    for (const std::u16string& text : strings) cut.push_back(CutKeyName(text));
    return cut;
}

// The name is typed by the user into the General options and joined to
// "Language/": only a plain printable ASCII file name may be opened, so no
// name reaches outside that folder.
bool IsPlainFileName(const std::u16string& name) {
    if (name.empty() || name.find(u"..") != std::u16string::npos) return false;
    for (const char16_t unit : name) {
        if (unit < 0x20 || unit > 0x7E || unit == u'/') return false;
    }
    return true;
}

bool ReadTranslationStrings(const std::filesystem::path& programFolder, const std::u16string& fileName,
                            std::vector<std::u16string>& strings) {
    if (!IsPlainFileName(fileName)) return false;
    std::string narrow;
    for (const char16_t unit : fileName) narrow.push_back(static_cast<char>(unit));
    return ReadLanguageFile(programFolder / "Language" / narrow, strings, kTranslationLineLimit);
}

// Only a name that is a key name of the language in force is rewritten:
// the string that gives it its code, when the name is that string exactly.
// Any other language string may well equal a key's name ("Space" is also a
// parity label) and must keep naming that key. A name is rewritten once, to
// the new text of the same number, so a text taken over by another number
// in the new language (the old "down" becoming the new "up") is never
// carried on to a key it never was.
void TranslateName(KeyText& key, int field, const std::vector<std::u16string>& oldStrings,
                   const std::vector<std::u16string>& oldNames,
                   const std::vector<std::u16string>& newStrings) {
    const std::u16string& name = key.KeyName(field);
    if (name.empty()) return;
    const int number = KeyNameLanguageString(name, oldStrings);
    if (number <= 0) return;
    const auto index = static_cast<std::size_t>(number);
    if (index >= oldNames.size() || name != oldNames[index]) return;
    key.SetKeyName(field, newStrings[index]);
}

// The last key-name string number whose text the name is, or 0.
int KeyNameStringNumber(const std::u16string& name, const std::vector<std::u16string>& names) {
    if (name.empty()) return 0;
    int number = 0;
    for (const auto& [first, last] : kKeyNameStringRanges) {
        for (int j = first; j <= last; ++j) {
            const auto index = static_cast<std::size_t>(j);
            if (index < names.size() && names[index] == name) number = j;
        }
    }
    return number;
}

}  // namespace

void CTelvantaDlg::TranslateKeyNames(const std::u16string& fileName) {
    std::vector<std::u16string> newStrings;
    if (!ReadTranslationStrings(m_programFolder, fileName, newStrings)) return;
    // Another count puts the texts under other numbers; nothing can be matched.
    if (newStrings.size() != m_languageStrings.size()) return;

    const std::vector<std::u16string> oldNames = CutToNameFields(m_languageStrings);
    for (KeyTextTable* table : EveryTextTable(*this)) {
        for (KeyText& key : *table) {
            for (int field = 1; field <= kNameFields; ++field) {
                TranslateName(key, field, m_languageStrings, oldNames, newStrings);
            }
        }
    }
}

namespace {

std::vector<CTelvantaDlg::KeyNameRecord> RecordKeyNames(const std::vector<KeyTextTable*>& tables,
                                                        const std::vector<std::u16string>& names) {
    std::vector<CTelvantaDlg::KeyNameRecord> records;
    for (const KeyTextTable* table : tables) {
        CTelvantaDlg::KeyNameRecord record{};
        for (std::size_t entry = 0; entry < kKeyCount; ++entry) {
            for (int field = 1; field <= kNameFields; ++field) {
                record[entry][static_cast<std::size_t>(field - 1)] =
                    KeyNameStringNumber((*table)[entry].KeyName(field), names);
            }
        }
        records.push_back(record);
    }
    return records;
}

void RestoreKeyNames(const CTelvantaDlg& dlg, const std::vector<KeyTextTable*>& tables,
                     const std::vector<CTelvantaDlg::KeyNameRecord>& records) {
    // Records from before the application list changed belong to other tables.
    if (records.size() != tables.size()) return;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        for (std::size_t entry = 0; entry < kKeyCount; ++entry) {
            for (int field = 1; field <= kNameFields; ++field) {
                const int number = records[t][entry][static_cast<std::size_t>(field - 1)];
                if (number < 1 || number > kLastStringNumber) continue;
                (*tables[t])[entry].SetKeyName(field, dlg.LanguageString(number));
            }
        }
    }
}

}  // namespace

void CTelvantaDlg::RememberKeyNameIndices() {
    const std::vector<std::u16string> names = CutToNameFields(m_languageStrings);
    m_keyNameRecords = RecordKeyNames(TextTablesInRecordOrder(*this), names);
    m_keysOptionsNameRecords = RecordKeyNames(KeysOptionsTables(*this), names);
}

void CTelvantaDlg::RestoreKeyNameIndices() {
    RestoreKeyNames(*this, TextTablesInRecordOrder(*this), m_keyNameRecords);
    RestoreKeyNames(*this, KeysOptionsTables(*this), m_keysOptionsNameRecords);
    m_keyNameRecords.clear();
    m_keysOptionsNameRecords.clear();
}

void CTelvantaDlg::ApplyLanguageTexts() {
    m_platform.ui.ApplyLanguageTexts(m_languageStrings);
}
