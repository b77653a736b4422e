#include "settings/DefaultKeyTables.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace {

// One default entry: a fixed name and description, or a language string
// that is both.
struct DefaultKey {
    int entry;  // 1 to 18
    std::u16string_view keyName1;
    std::u16string_view keyName2;
    std::u16string_view description;
    int languageString;  // 0 when the texts above are used
};

constexpr DefaultKey Named(int entry, std::u16string_view name1, std::u16string_view name2,
                           std::u16string_view description) {
    return {entry, name1, name2, description, 0};
}
constexpr DefaultKey ByLanguage(int entry, int languageString) {
    return {entry, {}, {}, {}, languageString};
}

// Plain keys: function and editing keys on the digits, the mouse on the
// navigation keys; * and # press and release the left button, OK clicks.
constexpr std::array kFirstTable{
    Named(1, u"F1", u"", u"F1"),
    Named(2, u"Enter", u"", u"Enter"),
    Named(3, u"Esc", u"", u"Escape"),
    Named(4, u"Alt", u"F4", u"Close"),
    Named(5, u"Tab", u"", u"Tabulation"),
    Named(6, u"Alt", u"Tab", u"Alt+Tab"),
    Named(7, u"Page up", u"", u"Page up"),
    Named(8, u"Page down", u"", u"Page down"),
    Named(9, u"CapsLock", u"", u"Caps Lock"),
    Named(10, u"Backspace", u"", u"Backspace"),
    ByLanguage(11, 43),  // left button down
    ByLanguage(12, 44),  // left button up
    ByLanguage(13, 47),  // cursor up
    ByLanguage(14, 48),  // cursor down
    ByLanguage(15, 49),  // cursor left
    ByLanguage(16, 50),  // cursor right
    ByLanguage(17, 39),  // left click
    Named(18, u"Delete", u"", u"Delete"),
};

// With the modifier key the navigation keys are arrow keys and OK is a right
// click; the other keys do nothing.
constexpr std::array kSecondTable{
    ByLanguage(13, 58),  // arrow up
    ByLanguage(14, 59),  // arrow down
    ByLanguage(15, 60),  // arrow left
    ByLanguage(16, 61),  // arrow right
    ByLanguage(17, 40),  // right click
};

std::u16string_view LanguageText(const std::vector<std::u16string>& languageStrings, int number) {
    const auto index = static_cast<std::size_t>(number);
    return index < languageStrings.size() ? std::u16string_view(languageStrings[index])
                                          : std::u16string_view();
}

KeyText MakeDefaultKeyText(const DefaultKey& key, const std::vector<std::u16string>& languageStrings) {
    if (key.languageString != 0) {
        const std::u16string_view text = LanguageText(languageStrings, key.languageString);
        return KeyText(text, u"", u"", text);
    }
    return KeyText(key.keyName1, key.keyName2, u"", key.description);
}

template <std::size_t N>
KeyTextTable BuildTable(const std::array<DefaultKey, N>& keys,
                        const std::vector<std::u16string>& languageStrings) {
    KeyTextTable table{};
    for (const DefaultKey& key : keys) {
        table[static_cast<std::size_t>(key.entry - 1)] = MakeDefaultKeyText(key, languageStrings);
    }
    return table;
}

}  // namespace

KeyTextTable BuildDefaultKeyTexts(int tableNumber, const std::vector<std::u16string>& languageStrings) {
    switch (tableNumber) {
    case 1:
        return BuildTable(kFirstTable, languageStrings);
    case 2:
        return BuildTable(kSecondTable, languageStrings);
    default:
        return {};
    }
}

void SetDefaultKeyTables(const KeyTableOwner& owner, const std::vector<std::u16string>& languageStrings) {
    owner.keyTexts = BuildDefaultKeyTexts(1, languageStrings);
    owner.keyTexts2 = BuildDefaultKeyTexts(2, languageStrings);
    CompileKeyTable(owner.keyTexts, owner.keys, languageStrings);
    CompileKeyTable(owner.keyTexts2, owner.keys2, languageStrings);
}

void FillDefaultKeyTables(KeysOptionsModel& keysOptions, const KeyTableOwner& owner,
                          bool bSelectSystem, bool bPreview, bool bWorkingCopy,
                          const std::vector<std::u16string>& languageStrings) {
    if (bSelectSystem) {
        keysOptions.SelectSystem();
    }
    const std::array<KeyTextTable*, 2> ownerTexts{&owner.keyTexts, &owner.keyTexts2};
    const std::array<KeyTable*, 2> ownerKeys{&owner.keys, &owner.keys2};
    for (std::size_t t = 0; t < 2; ++t) {
        const KeyTextTable defaults = BuildDefaultKeyTexts(static_cast<int>(t + 1), languageStrings);
        if (bPreview || bWorkingCopy) {
            keysOptions.workingTables[t] = defaults;
        }
        if (!bPreview) {
            *ownerTexts[t] = defaults;
        }
        keysOptions.keyListRows[t] = defaults;
        // In preview the phone keys keep doing what the stored tables say
        // until the user commits.
        if (!bPreview) {
            CompileKeyTable(*ownerTexts[t], *ownerKeys[t], languageStrings);
        }
    }
}
