#include "settings/KeyTable.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "settings/KeyNames.h"

namespace {

// Without a zero, find gives npos and substr keeps the whole text; substr also clamps maxLength,
// so short texts pass unchanged.
std::u16string CutText(std::u16string_view text, std::size_t maxLength) {
    text = text.substr(0, text.find(u'\0'));
    return std::u16string(text.substr(0, maxLength));
}

// A text field of `units` UTF-16 units at `offset`: the text up to its first
// zero, at most units - 1 of them (the last unit is the zero's place). The
// length is found first, so the text is made in one allocation.
std::u16string ReadField(std::span<const uint8_t> bytes, std::size_t offset, std::size_t units) {
    const uint8_t* const field = bytes.subspan(offset, 2 * units).data();
    std::size_t length = 0;
    while (length + 1 < units && (field[2 * length] | field[2 * length + 1]) != 0) ++length;
    std::u16string text(length, u'\0');
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(text.data(), field, 2 * length);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            text[i] = static_cast<char16_t>(field[2 * i] | (field[2 * i + 1] << 8));
        }
    }
    return text;
}

// The field is zeroed whole and the text's units written over its start: a
// save writes some forty fields per key, most of them short or empty.
void WriteField(std::span<uint8_t> bytes, std::size_t offset, std::size_t units,
                std::u16string_view text) {
    uint8_t* const field = bytes.subspan(offset, 2 * units).data();
    const std::size_t used = std::min(text.size(), units - 1);
    std::memset(field + 2 * used, 0, 2 * (units - used));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(field, text.data(), 2 * used);
    } else {
        for (std::size_t i = 0; i < used; ++i) {
            field[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
            field[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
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

// A field's text stops at its first zero and at the field's last unit, which
// is the cut the setters make: the texts are moved in, not cut and copied
// a second time.
static_assert(kMaxKeyNameLength == kKeyNameUnits - 1 && kMaxKeyDescriptionLength == kKeyDescriptionUnits - 1);

KeyText ReadKeyText(std::span<const uint8_t, kKeyTextSize> bytes) {
    KeyText text;
    for (std::size_t field = 0; field < 3; ++field) {
        text.m_keyNames[field] = ReadField(bytes, kKeyNameOffsets[field], kKeyNameUnits);
    }
    text.m_description = ReadField(bytes, kKeyDescriptionOffset, kKeyDescriptionUnits);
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
