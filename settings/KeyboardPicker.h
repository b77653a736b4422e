#pragma once
// What the keyboard event picker shows and returns, without its widgets: one
// picture per key of a PC keyboard and the pictures of the mouse events, each
// with the key-table name it returns and its tooltip. Names that are language
// strings are looked up when a picture is clicked, so they are always the
// language in force.

#include <span>
#include <string>
#include <string_view>
#include <vector>

struct PickerKey {
    int control;
    // A fixed name, or empty when `languageString` gives it.
    std::u16string_view fixedName;
    int languageString;
    // Shown when it differs from the name; empty: the name is the tooltip.
    std::u16string_view tooltip;
    // Place and size on the drawn keyboard, in quarter key units.
    int x4, y4, width4, height4;
};

struct PickerMouseEvent {
    int control;
    int gifResource;
    // 0 for the mouse body, which returns nothing and is not clickable.
    int languageString;
};

// The 105 key pictures, row by row from the top.
std::span<const PickerKey> PickerKeys();
// The twelve mouse pictures.
std::span<const PickerMouseEvent> PickerMouseEvents();

// The name a picture returns and the tooltip it shows, with the language's
// strings of this moment (the whole table, numbers 0 to 183).
std::u16string PickerKeyName(const PickerKey& key, const std::vector<std::u16string>& languageStrings);
std::u16string PickerKeyTooltip(const PickerKey& key, const std::vector<std::u16string>& languageStrings);
std::u16string PickerMouseName(const PickerMouseEvent& event,
                               const std::vector<std::u16string>& languageStrings);

// Language strings of the picker's own texts.
inline constexpr int kPickerCaption = 37;
inline constexpr int kPickerKeysGroup = 34;
inline constexpr int kPickerMouseGroup = 35;
inline constexpr int kPickerDeleteEvent = 36;
inline constexpr int kPickerCancel = 10;
