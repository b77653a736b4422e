#include "settings/KeysOptions.h"

#include "settings/LanguageFormat.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "commands/CaseFold.h"
#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"

namespace {

constexpr int kNameColumns = 3;
// Rows count straight through both tables, so this is also the step from an entry of the first
// table to the same entry of the second.
constexpr int kRowsPerTable = static_cast<int>(kKeyCount);

// Language strings of the checks and the save question.
constexpr int kMissingDescriptionText = 70;
constexpr int kMissingDescriptionCaption = 71;
constexpr int kLeftButtonDown = 43;
constexpr int kLeftButtonUp = 44;
constexpr int kRightButtonDown = 45;
constexpr int kRightButtonUp = 46;
constexpr int kMouseButtonsCaption = 63;
// These four texts name the side that is in excess: the "down" or the "up" events of one button.
constexpr int kMoreRightDown = 62;
constexpr int kMoreRightUp = 64;
constexpr int kMoreLeftDown = 65;
constexpr int kMoreLeftUp = 66;
constexpr int kSaveQuestionText = 148;
constexpr int kSaveQuestionCaption = 149;

constexpr uint8_t kSystemProgram = 1;

std::u16string ToText(int number) {
    std::u16string text;
    for (const char c : std::to_string(number)) text.push_back(static_cast<char16_t>(c));
    return text;
}

// Counts cells, not rows, over both tables: a name used twice in one row counts twice. The match
// is exact, so the caller passes a name already cut to its field, and never an empty one, which
// would match each blank cell.
int CountNames(const KeysOptionsModel& model, const std::u16string& name) {
    int count = 0;
    for (int row = 1; row <= kKeyListRows; ++row) {
        for (int column = 1; column <= kNameColumns; ++column) {
            if (KeyListRow(model, row).KeyName(column) == name) ++count;
        }
    }
    return count;
}

// Equal counts of a button's "down" and "up" names, or the warning's text.
bool CheckButtonPairs(const KeysOptionsModel& model, const std::vector<std::u16string>& strings,
                      int down, int up, int moreDown, int moreUp, KeyListWarning& warning) {
    // The string is cut like a stored name, otherwise a long one would never match its own cell. A
    // number past the end of the table gives an empty text.
    const auto text = [&strings](int number) {
        return number < static_cast<int>(strings.size()) ? CutKeyName(strings[number]) : std::u16string();
    };
    // An empty string would count every empty cell: no such button then.
    if (text(down).empty() && text(up).empty()) return true;
    // With only one of the two strings present, the missing one counts as 0, so a single use of
    // the other already makes the pair unequal.
    const int downs = text(down).empty() ? 0 : CountNames(model, text(down));
    const int ups = text(up).empty() ? 0 : CountNames(model, text(up));
    if (downs == ups) return true;
    // Row 0 marks a warning about the whole list; ValidateKeyList then puts no row number into the
    // text.
    warning = {downs > ups ? moreDown : moreUp, kMouseButtonsCaption, 0};
    return false;
}

}  // namespace

// Turns a list row into a table and an entry: with 18 rows per table, row 19 gives 18 / 18 = 1 and
// 18 % 18 = 0, the second table's first entry. A row out of range is clamped to the nearest end
// instead of failing, so a caller that must refuse it has to check first.
KeyText& KeyListRow(KeysOptionsModel& model, int row) {
    row = std::clamp(row, 1, kKeyListRows);
    return model.keyListRows[static_cast<std::size_t>((row - 1) / kRowsPerTable)]
                            [static_cast<std::size_t>((row - 1) % kRowsPerTable)];
}

const KeyText& KeyListRow(const KeysOptionsModel& model, int row) {
    // The cast is harmless because the other overload only picks an element and writes nothing;
    // the result is const again for the caller.
    return KeyListRow(const_cast<KeysOptionsModel&>(model), row);
}

// Gathers the filled names in a separate array first, so no cell is overwritten before it is read.
// Slots left unfilled are empty and clear the cells at the end of the row.
void CompactRow(KeyText& row) {
    std::array<std::u16string, kNameColumns> names;
    std::size_t filled = 0;
    for (int column = 1; column <= kNameColumns; ++column) {
        if (!row.KeyName(column).empty()) names[filled++] = row.KeyName(column);
    }
    for (int column = 1; column <= kNameColumns; ++column) {
        row.SetKeyName(column, names[static_cast<std::size_t>(column - 1)]);
    }
}

// Expects a compacted row: it stops at the first empty name, so a third name after an empty second
// one would be left out. Any description typed earlier is replaced.
void RebuildDescription(KeyText& row) {
    std::u16string description = row.KeyName(1);
    if (!description.empty() && !row.KeyName(2).empty()) {
        description += u"+" + row.KeyName(2);
        if (!row.KeyName(3).empty()) description += u"+" + row.KeyName(3);
    }
    row.SetDescription(description);
}

void SetKeyRow(KeyText& row, const std::vector<std::u16string>& names, const std::u16string* description) {
    for (int column = 1; column <= kNameColumns; ++column) {
        const auto index = static_cast<std::size_t>(column - 1);
        row.SetKeyName(column, index < names.size() ? names[index] : std::u16string());
    }
    CompactRow(row);
    RebuildDescription(row);
    if (description != nullptr) row.SetDescription(CapitaliseFirst(*description));
}

// Copies one way, from list to working tables. Each cell edit must call it, since a commit reads
// the working tables and not the list.
void RebuildWorkingTables(KeysOptionsModel& model) {
    for (std::size_t t = 0; t < 2; ++t) {
        for (std::size_t i = 0; i < kKeyCount; ++i) {
            const KeyText& row = model.keyListRows[t][i];
            // The setters cut each text to its field.
            model.workingTables[t][i] =
                KeyText(row.KeyName(1), row.KeyName(2), row.KeyName(3), row.Description());
        }
    }
}

// Works on a single UTF-16 unit; an empty text comes back unchanged.
std::u16string CapitaliseFirst(std::u16string text) {
    if (!text.empty()) text[0] = ToUpperUnit(text[0]);
    return text;
}

// Stops at the first failure, so the warning describes one problem at a time: missing descriptions
// from row 1 down, then the right button, then the left. Two right "down" names against one right
// "up" give text 62.
bool CheckKeyList(const KeysOptionsModel& model, const std::vector<std::u16string>& strings,
                  KeyListWarning& warning) {
    for (int row = 1; row <= kKeyListRows; ++row) {
        const KeyText& key = KeyListRow(model, row);
        const bool bNamed = !key.KeyName(1).empty() || !key.KeyName(2).empty() || !key.KeyName(3).empty();
        if (bNamed && key.Description().empty()) {
            warning = {kMissingDescriptionText, kMissingDescriptionCaption, row};
            return false;
        }
    }
    return CheckButtonPairs(model, strings, kRightButtonDown, kRightButtonUp, kMoreRightDown,
                            kMoreRightUp, warning) &&
           CheckButtonPairs(model, strings, kLeftButtonDown, kLeftButtonUp, kMoreLeftDown, kMoreLeftUp,
                            warning);
}

// The system's name is tested first, so an application with that same name is never reached. Among
// applications sharing a name the first in list order wins. An empty or unknown name returns null
// tables, so callers test Found() before using them.
KeyOwnerRef FindKeyOwner(CTelvantaDlg& dlg, const std::u16string& name) {
    KeyOwnerRef owner;
    if (name == kSystemOwnerName) {
        owner.keyTexts = &dlg.m_systemKeyTexts;
        owner.keyTexts2 = &dlg.m_systemKeyTexts2;
        owner.keys = &dlg.m_systemKeys;
        owner.keys2 = &dlg.m_systemKeys2;
        owner.prog = kSystemProgram;
        return owner;
    }
    if (name.empty()) return owner;
    for (std::size_t i = 0; i < dlg.m_apps.size(); ++i) {
        CAppEntry& app = *dlg.m_apps[i];
        if (app.name != name) continue;
        owner.keyTexts = &app.keyTexts;
        owner.keyTexts2 = &app.keyTexts2;
        owner.keys = &app.keys;
        owner.keys2 = &app.keys2;
        owner.app = &app;
        owner.appIndex = static_cast<int>(i);
        owner.prog = app.id;
        return owner;
    }
    return owner;
}

CKeysOptions::CKeysOptions(CTelvantaDlg& dlg) : m_dlg(dlg) {}

KeysOptionsModel& CKeysOptions::Model() { return m_dlg.m_keysOptions; }
const KeysOptionsModel& CKeysOptions::Model() const { return m_dlg.m_keysOptions; }

const std::u16string& CKeysOptions::Text(int number) const { return m_dlg.LanguageString(number); }

void CKeysOptions::Show() {
    // The list's rows start empty; ShowKeyTables fills them.
    Model().keyListRows = {};
    // Must come before ShowKeyTables, which falls back on the selection name when it gets an empty
    // one.
    RebuildAppList();
    ShowKeyTables(u"");
}

std::vector<std::u16string> CKeysOptions::OwnerItems() const {
    std::vector<std::u16string> items{kSystemOwnerName};
    for (const auto& app : m_dlg.m_apps) items.push_back(app->name);
    return items;
}

// Drops the modified flag without asking, so pending edits must have been dealt with before this
// call.
void CKeysOptions::RebuildAppList() {
    SetModified(false);
    SelectSystem();
}

void CKeysOptions::SelectSystem() {
    Model().selectionName.clear();
    Model().SelectSystem();
}

// Replaces both working copies with the owner's stored tables, discarding uncommitted edits. An
// unknown owner leaves everything as it was.
void CKeysOptions::ShowKeyTables(const std::u16string& name) {
    KeyOwnerRef owner = FindKeyOwner(m_dlg, name.empty() ? Model().selectionName : name);
    if (!owner.Found()) return;
    Model().workingTables = {*owner.keyTexts, *owner.keyTexts2};
    Model().keyListRows = Model().workingTables;
    // Codes depend on the language strings in force, so the stored tables are compiled again here
    // even though their texts have not changed.
    CompileKeyTable(*owner.keyTexts, *owner.keys, m_dlg.m_languageStrings);
    CompileKeyTable(*owner.keyTexts2, *owner.keys2, m_dlg.m_languageStrings);
}

bool CKeysOptions::AskToSave() {
    const MessageAnswer answer = m_dlg.Platform().ui.ShowMessageBox(
        FormatLanguageText(Text(kSaveQuestionText), Model().selectionLabel), Text(kSaveQuestionCaption),
        MessageIcon::Question, MessageButtons::YesNo);
    if (answer == MessageAnswer::Yes) {
        if (!ValidateKeyList()) return false;
        SetModified(false);
        CommitKeyTables();
        m_dlg.WriteSettings();
        SendDescriptionsOfSelection();
        return true;
    }
    // No: the edits go when the next owner is shown.
    SetModified(false);
    return true;
}

bool CKeysOptions::SelectOwner(const std::u16string& itemText) {
    if (IsModified() && !AskToSave()) return false;
    if (itemText.empty()) return true;
    Model().selectionLabel = itemText;
    Model().selectionName = FindKeyOwner(m_dlg, itemText).Found() ? itemText : std::u16string();
    ShowKeyTables(u"");
    return true;
}

// The order matters: the description is built from the compacted names, and the working tables are
// copied last to take in both. Clearing column 2 of "Ctrl", "Shift", "C" leaves "Ctrl", "C" and an
// empty cell, described as "Ctrl+C".
void CKeysOptions::SetPickedName(int row, int column, const std::u16string& name) {
    if (row < 1 || row > kKeyListRows || column < 1 || column > kNameColumns) return;
    KeyText& key = KeyListRow(Model(), row);
    key.SetKeyName(column, name);
    CompactRow(key);
    RebuildDescription(key);
    RebuildWorkingTables(Model());
    SetModified(true);
}

// The text lasts until a name in the same row is picked, which rebuilds it. An empty text is
// accepted here; CheckKeyList refuses it later if the row has names.
void CKeysOptions::SetDescription(int row, const std::u16string& text) {
    if (row < 1 || row > kKeyListRows) return;
    KeyListRow(Model(), row).SetDescription(CapitaliseFirst(text));
    RebuildWorkingTables(Model());
    SetModified(true);
}

bool CKeysOptions::ValidateKeyList() {
    KeyListWarning warning;
    if (CheckKeyList(Model(), m_dlg.m_languageStrings, warning)) return true;
    std::u16string text = Text(warning.text);
    if (warning.row != 0) text = FormatLanguageText(text, ToText(warning.row));
    m_dlg.Platform().ui.ShowMessageBox(text, Text(warning.caption), MessageIcon::Warning,
                                       MessageButtons::Ok);
    return false;
}

// Texts are stored before compiling, so that the codes are made from the new names. Without a
// selected owner nothing is stored.
void CKeysOptions::CommitKeyTables() {
    KeyOwnerRef owner = FindKeyOwner(m_dlg, Model().selectionName);
    if (!owner.Found()) return;
    *owner.keyTexts = Model().workingTables[0];
    *owner.keyTexts2 = Model().workingTables[1];
    CompileKeyTable(*owner.keyTexts, *owner.keys, m_dlg.m_languageStrings);
    CompileKeyTable(*owner.keyTexts2, *owner.keys2, m_dlg.m_languageStrings);
}

// Passes on only the owner's program number in an otherwise zeroed block, not the edited texts.
void CKeysOptions::SendDescriptionsOfSelection() {
    const KeyOwnerRef owner = FindKeyOwner(m_dlg, Model().selectionName);
    if (!owner.Found()) return;
    FrameBlock request{};
    request[kSystemParamOffset] = static_cast<uint8_t>(owner.prog);
    m_dlg.SendKeyDescriptions(request);
}

void CKeysOptions::Default() {
    // Set before the lookup, so a later Cancel sends the descriptions and a change of owner asks
    // to save.
    SetModified(true);
    KeyOwnerRef owner = FindKeyOwner(m_dlg, Model().selectionName);
    if (!owner.Found()) return;
    FillDefaultKeyTables(Model(), {*owner.keyTexts, *owner.keyTexts2, *owner.keys, *owner.keys2},
                         false, true, false, m_dlg.m_languageStrings);
}

bool CKeysOptions::Apply() {
    if (!ValidateKeyList()) return false;
    CommitKeyTables();
    m_dlg.WriteSettings();
    if (IsModified()) SendDescriptionsOfSelection();
    SetModified(false);
    return true;
}

bool CKeysOptions::Ok() {
    if (!ValidateKeyList()) return false;
    CommitKeyTables();
    m_dlg.WriteSettings();
    if (IsModified()) SendDescriptionsOfSelection();
    // Closed, the dialog holds nothing unsaved: a change of the owners
    // meanwhile has nothing to ask about.
    SetModified(false);
    return true;
}

void CKeysOptions::Cancel() {
    if (IsModified()) SendDescriptionsOfSelection();
    SetModified(false);
}

bool CKeysOptions::MoveSelectionTo(const std::u16string& name) {
    if (Model().selectionName != name) {
        if (IsModified() && !AskToSave()) return false;
        SetModified(false);
        Model().selectionName = name;
        Model().selectionLabel = name;
    }
    // The same owner keeps its edits; otherwise its tables as stored.
    if (!IsModified()) ShowKeyTables(u"");
    return true;
}

void CKeysOptions::ApplicationAdded(const std::u16string& name) {
    if (FindKeyOwner(m_dlg, name).Found()) MoveSelectionTo(name);
    ShowChanges();
}

void CKeysOptions::ApplicationRemoved(const std::u16string& name) {
    if (Model().selectionName == name || !FindKeyOwner(m_dlg, Model().selectionName).Found()) {
        // The shown owner was the one removed: its edits have nowhere to go.
        SetModified(false);
        SelectSystem();
        ShowKeyTables(u"");
    } else {
        MoveSelectionTo(kSystemOwnerName);
    }
    ShowChanges();
}

void CKeysOptions::ApplicationRenamed(const std::u16string& oldName, const std::u16string& newName) {
    if (!oldName.empty() && Model().selectionName == oldName) {
        Model().selectionName = newName;
        Model().selectionLabel = newName;
    }
    ShowChanges();
}

void CKeysOptions::OwnersReread() {
    if (FindKeyOwner(m_dlg, Model().selectionName).Found()) {
        if (!IsModified()) ShowKeyTables(u"");
    } else {
        SetModified(false);
        SelectSystem();
        ShowKeyTables(u"");
    }
    ShowChanges();
}

void CKeysOptions::ShowChanges() {
    if (Model().showChanges) Model().showChanges();
}

// Takes the named owner's stored tables, which need not be the selected owner's, so edits not yet
// committed are missing from the file.
bool CKeysOptions::ExportKeys(const std::u16string& itemText, const std::filesystem::path& path) {
    const KeyOwnerRef owner = FindKeyOwner(m_dlg, itemText);
    // No owner of that name: nothing is written.
    if (!owner.Found()) return true;
    std::string error;
    if (ExportKeyTables(path, *owner.keyTexts, *owner.keyTexts2, error)) return true;
    ReportKeyFileError(error);
    return false;
}

bool CKeysOptions::ImportKeys(const std::filesystem::path& path) {
    // Into copies first: a refused file leaves the working tables alone.
    KeyTextTable first = Model().workingTables[0];
    KeyTextTable second = Model().workingTables[1];
    std::string error;
    if (!ImportKeyTables(path, first, second, error)) {
        ReportKeyFileError(error);
        return false;
    }
    // Reached only after a successful read. List and working tables are set together, or the next
    // cell edit would copy the old rows over the imported ones.
    Model().workingTables = {first, second};
    Model().keyListRows = Model().workingTables;
    SetModified(true);
    return true;
}

// Makes a sentence of the error: "file not found" is shown as "File not found."
void CKeysOptions::ReportKeyFileError(const std::string& error) {
    std::u16string text = Utf8ToUtf16(error);
    if (!text.empty()) text[0] = ToUpperUnit(text[0]);
    m_dlg.Platform().ui.ShowMessageBox(text + u".", u"Telvanta", MessageIcon::Warning,
                                       MessageButtons::Ok);
}

std::filesystem::path CKeysOptions::KeysFolder() const {
    const std::filesystem::path folder = m_dlg.ProgramFolder() / "Keys";
    std::error_code error;
    // The error-code overload does not throw for a file system failure; the path is returned even
    // when the folder could not be created.
    std::filesystem::create_directories(folder, error);
    return folder;
}
