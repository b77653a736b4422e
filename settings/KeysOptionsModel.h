#pragma once
// The working state of the Keys options dialog, kept apart from its widgets:
// the selected owner, the two working tables the user edits and the rows of
// the phone-key list. Edits reach an owner's tables only when committed.

#include <array>
#include <string>

#include "settings/KeyTable.h"

inline constexpr char16_t kSystemOwnerName[] = u"System";

struct KeysOptionsModel {
    // "System", an application's name, or empty for no selection.
    std::u16string selectionName;
    // The first and the second working table.
    std::array<KeyTextTable, 2> workingTables{};
    // What the phone-key list shows: rows 1 to 18 are the first table's
    // entries, rows 19 to 36 the second's.
    std::array<KeyTextTable, 2> keyListRows{};

    void SelectSystem() { selectionName = kSystemOwnerName; }
};
