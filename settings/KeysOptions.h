#pragma once
// What the Keys options dialog does, without its widgets: which owner is
// selected, the edits of the phone-key list and their rules, the checks
// before a commit, committing, the save question, Default, Apply, OK,
// Cancel, and the import and export of key-table files. The dialog shows
// what this holds and hands it the user's clicks; tests drive it directly.
//
// The phone-key list is KeysOptionsModel::keyListRows: row 1 to 18 the first
// table's entries, rows 19 to 36 the second's. Its name cells hold names as
// the tables store them (cut to their field), so a check compares what will
// be stored.

#include <filesystem>
#include <string>
#include <vector>

#include "settings/DefaultKeyTables.h"
#include "settings/KeyTable.h"
#include "settings/KeyTableFiles.h"
#include "settings/KeysOptionsModel.h"

class CAppEntry;
class CTelvantaDlg;

inline constexpr int kKeyListRows = 36;
inline constexpr int kKeyListColumns = 5;  // the picture, three names, the description
inline constexpr int kDescriptionColumn = 4;

// One phone-key list row, 1 to 36.
KeyText& KeyListRow(KeysOptionsModel& model, int row);
const KeyText& KeyListRow(const KeysOptionsModel& model, int row);

// Moves the filled names to the left, keeping their order.
void CompactRow(KeyText& row);
// The description becomes the names joined by "+"; empty without a first name.
void RebuildDescription(KeyText& row);
// The list into the working tables.
void RebuildWorkingTables(KeysOptionsModel& model);
// The first character in upper case (the description editor's rule).
std::u16string CapitaliseFirst(std::u16string text);
// A row set as the dialog sets it, for a caller without the dialog: the
// names as picked, in order, then the description rebuilt from them, or,
// when `description` is given, typed over it. CheckKeyList then decides
// whether the list may be committed.
void SetKeyRow(KeyText& row, const std::vector<std::u16string>& names, const std::u16string* description);


// What blocks a commit: a warning of language strings `text` and `caption`;
// `row` is the row number for string 70, else 0.
struct KeyListWarning {
    int text = 0;
    int caption = 0;
    int row = 0;
};
// False and the warning when the list may not be committed.
bool CheckKeyList(const KeysOptionsModel& model, const std::vector<std::u16string>& languageStrings,
                  KeyListWarning& warning);

// The owner of a selection name: "System" or the first application of that
// exact name. Null tables when there is none.
struct KeyOwnerRef {
    KeyTextTable* keyTexts = nullptr;
    KeyTextTable* keyTexts2 = nullptr;
    KeyTable* keys = nullptr;
    KeyTable* keys2 = nullptr;
    const CAppEntry* app = nullptr;  // null for the system
    int appIndex = -1;               // list index of the application
    int prog = 0;                    // program number: 1 the system, else the id
    bool Found() const { return keyTexts != nullptr; }
};
KeyOwnerRef FindKeyOwner(CTelvantaDlg& dlg, const std::u16string& name);

class CKeysOptions {
public:
    explicit CKeysOptions(CTelvantaDlg& dlg);

    KeysOptionsModel& Model();
    const KeysOptionsModel& Model() const;

    // The dialog is being shown: the owners afresh, "System" selected and
    // its tables in the list.
    void Show();
    // The owners' texts as the application list holds them: "System" first,
    // then the applications in list order (the list sorts them itself).
    std::vector<std::u16string> OwnerItems() const;
    // Rebuilds the owner list: edits dropped, Apply off, "System" selected.
    void RebuildAppList();
    void SelectSystem();
    // Shows and compiles the tables of the named owner; empty: the selection.
    void ShowKeyTables(const std::u16string& name);

    // A click on an owner in the list (empty text: no item hit). With
    // unsaved edits the save question comes first; false when that commit
    // failed its check and the selection stays.
    bool SelectOwner(const std::u16string& itemText);
    // The text shown above the list: the selection's name as clicked.
    const std::u16string& SelectionLabel() const { return Model().selectionLabel; }

    // The owners changed outside the dialog. Each keeps the name shown, the
    // rows and the owner a commit writes to the same owner, then has the
    // dialog show the result.
    //
    // A new application (`name` as stored): it is selected and its tables
    // shown. Unsaved edits of another owner get the save question first; Yes
    // with a list that fails its check keeps that owner and its edits.
    void ApplicationAdded(const std::u16string& name);
    // An application is gone: "System" is selected and shown. The edits of
    // the removed owner go with it; another owner's get the save question.
    void ApplicationRemoved(const std::u16string& name);
    // An application has a new name: a selection of it follows, edits kept.
    void ApplicationRenamed(const std::u16string& oldName, const std::u16string& newName);
    // The owners were read afresh (the settings file, or a change made
    // without the dialogs): the selected owner stays, with its unsaved edits
    // or else its stored tables shown again; one that is gone gives way to
    // "System".
    void OwnersReread();
    // Has the dialog show what the model holds now.
    void ShowChanges();

    // An accepted edit of a cell. Columns 1 to 3 take a picked name (empty
    // for "Delete event"); column 4 a description from the editor.
    void SetPickedName(int row, int column, const std::u16string& name);
    void SetDescription(int row, const std::u16string& text);

    // The checks, with their warning shown; false when a commit must not go on.
    bool ValidateKeyList();
    void CommitKeyTables();

    void Default();
    // Both return whether the list was committed (OK then closes).
    bool Apply();
    bool Ok();
    void Cancel();

    // The stored tables of the owner named `itemText` into a file. False,
    // with the message shown, when it cannot be written.
    bool ExportKeys(const std::u16string& itemText, const std::filesystem::path& path);
    // A file into the working tables and the list; committed only later. A
    // file that cannot be read, or is no key-table file, is refused with a
    // message and changes nothing.
    bool ImportKeys(const std::filesystem::path& path);

    bool IsModified() const { return Model().bModified; }
    // The folder the key-file dialogs start in, created when missing.
    std::filesystem::path KeysFolder() const;

private:
    const std::u16string& Text(int number) const;
    void SetModified(bool modified) { Model().bModified = modified; }
    // Selects `name` and shows its tables; the save question first when
    // unsaved edits of another owner would go. False when they stay.
    bool MoveSelectionTo(const std::u16string& name);
    // Yes/No on unsaved edits; false when Yes was answered and the list
    // failed its check.
    bool AskToSave();
    void SendDescriptionsOfSelection();
    void ReportKeyFileError(const std::string& error);

    // All state lives in the program object's model, so that any part of
    // the program can tell the dialog of a change through a CKeysOptions of
    // its own.
    CTelvantaDlg& m_dlg;
};
