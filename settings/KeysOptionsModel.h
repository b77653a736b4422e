#pragma once
// The working state of the Keys options dialog, kept apart from its widgets:
// the selected owner and the name shown for it, the two working tables the
// user edits, the rows of the phone-key list and whether they hold unsaved
// edits. Edits reach an owner's tables only when committed.
//
// Other parts of the program change the owners while the dialog is open
// (the application dialogs, a settings read, a change of language); they go
// through CKeysOptions, which keeps the name, the rows and the owner a
// commit writes to the same, and then tells the dialog to show the change.

#include <array>
#include <functional>
#include <string>

#include "settings/KeyTable.h"

inline constexpr char16_t kSystemOwnerName[] = u"System";

struct KeysOptionsModel {
    // "System", an application's name, or empty for no selection.
    std::u16string selectionName;
    // The name shown above the owner list: the owner's name as clicked.
    std::u16string selectionLabel;
    // The working tables differ from the owner's tables.
    bool bModified = false;
    // The first and the second working table.
    std::array<KeyTextTable, 2> workingTables{};
    // What the phone-key list shows: rows 1 to 18 are the first table's
    // entries, rows 19 to 36 the second's.
    std::array<KeyTextTable, 2> keyListRows{};
    // Set by the dialog while it exists: shows the state afresh after a
    // change made from outside the dialog.
    std::function<void()> showChanges;

    void SelectSystem() {
        selectionName = kSystemOwnerName;
        selectionLabel = kSystemOwnerName;
    }
};
