#pragma once
// The key tables a fresh installation, a newly added application and the
// Default button of the Keys options start from.

#include <string>
#include <vector>

#include "settings/KeyTable.h"
#include "settings/KeysOptionsModel.h"

// Owner numbers as the callers give them: the system, or the list index of
// an application. Only application indices below 200 are served.
inline constexpr int kSystemKeyOwner = -1;
inline constexpr int kMaxKeyOwnerApplications = 200;
constexpr bool IsServedKeyOwner(int owner) {
    return owner == kSystemKeyOwner || (owner >= 0 && owner < kMaxKeyOwnerApplications);
}

// The four tables of one owner: the system's fields of the program object or
// an application entry's.
struct KeyTableOwner {
    KeyTextTable& keyTexts;
    KeyTextTable& keyTexts2;
    KeyTable& keys;
    KeyTable& keys2;
};

// The default text table number 1 (plain keys) or 2 (with the phone's
// modifier key); names and descriptions that are language strings take the
// strings' present texts. Any other number gives an empty table.
KeyTextTable BuildDefaultKeyTexts(int tableNumber, const std::vector<std::u16string>& languageStrings);

// Both default tables into the owner's text tables, compiled into its
// runtime tables; the Keys options are left alone (a new application).
void SetDefaultKeyTables(const KeyTableOwner& owner, const std::vector<std::u16string>& languageStrings);

// Puts both default tables where the flags say:
//  - bSelectSystem: the Keys options select their "System" entry first;
//  - bPreview: only into the working tables, leaving the owner's tables and
//    what the phone keys do alone until the user commits;
//  - otherwise into the owner's text tables, compiled into its runtime
//    tables, and with bWorkingCopy into the working tables as well.
// The phone-key list shows the defaults in every case.
void FillDefaultKeyTables(KeysOptionsModel& keysOptions, const KeyTableOwner& owner,
                          bool bSelectSystem, bool bPreview, bool bWorkingCopy,
                          const std::vector<std::u16string>& languageStrings);
