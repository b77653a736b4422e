#pragma once
// Key tables in their two forms. The text form (KeyText) is what the user
// edits, what the settings file and the key-table files store byte for byte
// and what the phone is shown as descriptions; the runtime form (KeyEntry)
// holds the action codes a command frame executes. The runtime form is only
// ever built from the text form, by CompileKeyTable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kKeyCount = 18;  // phone keys per table

// The stored KeyText record: three names of 20 UTF-16 units and a description
// of 64, little-endian, each ending with a zero inside its field.
inline constexpr std::size_t kKeyTextSize = 248;
inline constexpr std::size_t kKeyNameOffsets[3] = {0, 40, 80};
inline constexpr std::size_t kKeyDescriptionOffset = 120;
inline constexpr std::size_t kKeyNameUnits = 20;
inline constexpr std::size_t kKeyDescriptionUnits = 64;
// The longest texts that leave room for the terminating zero.
inline constexpr std::size_t kMaxKeyNameLength = kKeyNameUnits - 1;
inline constexpr std::size_t kMaxKeyDescriptionLength = kKeyDescriptionUnits - 1;
inline constexpr std::size_t kKeyTextTableSize = kKeyCount * kKeyTextSize;  // 4464

// Mouse event codes; every other action code is a virtual-key code.
inline constexpr int32_t kCodeLeftClick = 1;
inline constexpr int32_t kCodeRightClick = 2;
inline constexpr int32_t kCodeMiddleClick = 4;
inline constexpr int32_t kCodeDoubleLeftClick = 300;
inline constexpr int32_t kCodeLeftButtonDown = 301;
inline constexpr int32_t kCodeLeftButtonUp = 302;
inline constexpr int32_t kCodeRightButtonDown = 303;
inline constexpr int32_t kCodeRightButtonUp = 304;
inline constexpr int32_t kCodeCursorUp = 305;
inline constexpr int32_t kCodeCursorDown = 306;
inline constexpr int32_t kCodeCursorLeft = 307;
inline constexpr int32_t kCodeCursorRight = 308;

// The two texts a name or description field can hold: everything from the
// first zero unit on is dropped and the rest cut to the field's length, so
// what is in memory is exactly what the file will hold.
std::u16string CutKeyName(std::u16string_view name);
std::u16string CutKeyDescription(std::u16string_view description);

// One phone key in text form. The setters cut their texts as the fields do.
class KeyText {
public:
    KeyText() = default;
    KeyText(std::u16string_view keyName1, std::u16string_view keyName2,
            std::u16string_view keyName3, std::u16string_view description);

    // `number` is 1, 2 or 3; any other number reads as an empty name and
    // writes nothing.
    const std::u16string& KeyName(int number) const;
    void SetKeyName(int number, std::u16string_view name);
    const std::u16string& Description() const { return m_description; }
    void SetDescription(std::u16string_view description);

    bool operator==(const KeyText&) const = default;

private:
    // Fills the texts straight from their fields, which are cut already.
    friend KeyText ReadKeyText(std::span<const uint8_t, kKeyTextSize> bytes);

    std::array<std::u16string, 3> m_keyNames;
    std::u16string m_description;
};

// One phone key in runtime form: `count` codes in use (0 to 3), the rest 0.
struct KeyEntry {
    int32_t count = 0;
    std::array<int32_t, 3> codes{};

    bool operator==(const KeyEntry&) const = default;
};

using KeyTextTable = std::array<KeyText, kKeyCount>;  // entry order, 4464 bytes stored
using KeyTable = std::array<KeyEntry, kKeyCount>;     // entry order
using KeyTextTableBytes = std::array<uint8_t, kKeyTextTableSize>;

// The stored record. Reading takes each text up to its first zero unit and
// never more than the field's length, so a field without a zero cannot run
// into the next one; the units after the zero are ignored. Writing fills the
// units after each text with zeros.
KeyText ReadKeyText(std::span<const uint8_t, kKeyTextSize> bytes);
void WriteKeyText(const KeyText& keyText, std::span<uint8_t, kKeyTextSize> bytes);

// A text table as 18 stored records with no header.
KeyTextTable ReadKeyTextTable(std::span<const uint8_t, kKeyTextTableSize> bytes);
void WriteKeyTextTable(const KeyTextTable& table, std::span<uint8_t, kKeyTextTableSize> bytes);
KeyTextTableBytes KeyTextTableToBytes(const KeyTextTable& table);

// Rebuilds a runtime table from its text table. Names are taken in order and
// the first empty one ends the entry. Cannot fail: every name has a code.
void CompileKeyTable(const KeyTextTable& texts, KeyTable& keys,
                     const std::vector<std::u16string>& languageStrings);
