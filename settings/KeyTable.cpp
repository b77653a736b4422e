/*
 * Converts phone-key settings between texts in memory, fixed-size stored records and runtime
 * action codes. Texts are cut on their way into a KeyText, so the record writers find texts that
 * already fit their fields. Reading and writing descend from table to record to field to single
 * unit. Compiling is a separate step: a runtime table keeps its old codes until CompileKeyTable
 * runs again, whether the texts or the language strings have changed.
 */
#include "settings/KeyTable.h"

#include <algorithm>

#include "settings/KeyNames.h"

namespace {

// Without a zero, find gives npos and substr keeps the whole text; substr also clamps maxLength,
// so short texts pass unchanged.
std::u16string CutText(std::u16string_view text, std::size_t maxLength) {
    text = text.substr(0, text.find(u'\0'));
    return std::u16string(text.substr(0, maxLength));
}

// Low byte first whatever the machine's byte order: bytes 0x30 0x04 give 0x0430.
char16_t ReadUnit(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<char16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void WriteUnit(std::span<uint8_t> bytes, std::size_t offset, char16_t unit) {
    bytes[offset] = static_cast<uint8_t>(unit & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(unit >> 8);
}

// A text field of `units` UTF-16 units at `offset`: the text up to its first
// zero, at most units - 1 of them (the last unit is the zero's place).
std::u16string ReadField(std::span<const uint8_t> bytes, std::size_t offset, std::size_t units) {
    std::u16string text;
    // With 20 units the loop stops after index 18, so a name field without a zero yields 19 units
    // and its last unit is ignored.
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const char16_t unit = ReadUnit(bytes, offset + 2 * i);
        if (unit == u'\0') {
            break;
        }
        text.push_back(unit);
    }
    return text;
}

void WriteField(std::span<uint8_t> bytes, std::size_t offset, std::size_t units,
                std::u16string_view text) {
    for (std::size_t i = 0; i < units; ++i) {
        // The last unit is zero even for a text that is too long, and zeros overwrite whatever the
        // buffer held after a short one.
        WriteUnit(bytes, offset + 2 * i, i + 1 < units && i < text.size() ? text[i] : u'\0');
    }
}

// Alt, F4 and an empty third name give count 2 and codes 18, 115, 0. Alt, empty, F4 gives count 1,
// because the gap ends the entry.
KeyEntry CompileKeyEntry(const KeyText& text, const std::vector<std::u16string>& languageStrings) {
    KeyEntry entry;
    for (int number = 1; number <= 3; ++number) {
        const std::u16string& name = text.KeyName(number);
        if (name.empty()) {
            break;
        }
        entry.codes[static_cast<std::size_t>(entry.count)] = KeyNameToCode(name, languageStrings);
        ++entry.count;
    }
    return entry;
}

}  // namespace

std::u16string CutKeyName(std::u16string_view name) {
    return CutText(name, kMaxKeyNameLength);
}

std::u16string CutKeyDescription(std::u16string_view description) {
    return CutText(description, kMaxKeyDescriptionLength);
}

KeyText::KeyText(std::u16string_view keyName1, std::u16string_view keyName2,
                 std::u16string_view keyName3, std::u16string_view description)
    : m_keyNames{CutKeyName(keyName1), CutKeyName(keyName2), CutKeyName(keyName3)},
      m_description(CutKeyDescription(description)) {}

const std::u16string& KeyText::KeyName(int number) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::u16string noName;
    if (number < 1 || number > 3) {
        return noName;
    }
    return m_keyNames[static_cast<std::size_t>(number - 1)];
}

void KeyText::SetKeyName(int number, std::u16string_view name) {
    if (number < 1 || number > 3) {
        return;
    }
    m_keyNames[static_cast<std::size_t>(number - 1)] = CutKeyName(name);
}

void KeyText::SetDescription(std::u16string_view description) {
    m_description = CutKeyDescription(description);
}

KeyText ReadKeyText(std::span<const uint8_t, kKeyTextSize> bytes) {
    KeyText text;
    for (int number = 1; number <= 3; ++number) {
        text.SetKeyName(number, ReadField(bytes, kKeyNameOffsets[number - 1], kKeyNameUnits));
    }
    text.SetDescription(ReadField(bytes, kKeyDescriptionOffset, kKeyDescriptionUnits));
    return text;
}

// The four fields cover all 248 bytes (the description runs from 120 to 247), so no old byte of
// the record survives.
void WriteKeyText(const KeyText& keyText, std::span<uint8_t, kKeyTextSize> bytes) {
    for (int number = 1; number <= 3; ++number) {
        WriteField(bytes, kKeyNameOffsets[number - 1], kKeyNameUnits, keyText.KeyName(number));
    }
    WriteField(bytes, kKeyDescriptionOffset, kKeyDescriptionUnits, keyText.Description());
}

KeyTextTable ReadKeyTextTable(std::span<const uint8_t, kKeyTextTableSize> bytes) {
    KeyTextTable table;
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        // subspan with a runtime offset loses the fixed extent that ReadKeyText requires; first
        // restores it. The last record starts at 17 * 248 = 4216 and ends at 4464.
        table[i] = ReadKeyText(bytes.subspan(i * kKeyTextSize).first<kKeyTextSize>());
    }
    return table;
}

void WriteKeyTextTable(const KeyTextTable& table, std::span<uint8_t, kKeyTextTableSize> bytes) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        WriteKeyText(table[i], bytes.subspan(i * kKeyTextSize).first<kKeyTextSize>());
    }
}

KeyTextTableBytes KeyTextTableToBytes(const KeyTextTable& table) {
    KeyTextTableBytes bytes{};
    WriteKeyTextTable(table, bytes);
    return bytes;
}

void CompileKeyTable(const KeyTextTable& texts, KeyTable& keys,
                     const std::vector<std::u16string>& languageStrings) {
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        keys[i] = CompileKeyEntry(texts[i], languageStrings);
    }
}
