/*
 * Pins the byte layout of a key-text record and the way names become key codes. Single records are
 * written or built by hand and compared byte by byte and field by field, then a whole table makes
 * the trip through its byte image. The compile tests pass texts, set directly or read from zero
 * bytes, through CompileKeyTable with the made-up language table. Output buffers start out filled
 * with other values, so a byte or entry left unwritten makes the comparison fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "settings/KeyTable.h"
#include "settings/KeyTestLanguage.h"

namespace {

using Record = std::array<uint8_t, kKeyTextSize>;

// The expected bytes of one text field, written independently of the code
// under test: the units little-endian, then zeros to the end of the field.
void ExpectField(const Record& bytes, std::size_t offset, std::size_t units,
                 std::u16string_view expected) {
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t unit = i < expected.size() ? expected[i] : u'\0';
        // A failed ASSERT leaves only this helper; the calling test goes on to its next field.
        ASSERT_EQ(bytes[offset + 2 * i], unit & 0xFF) << "offset " << offset << " unit " << i;
        ASSERT_EQ(bytes[offset + 2 * i + 1], unit >> 8) << "offset " << offset << " unit " << i;
    }
}

// Adds no closing zero and checks no length, so a caller can fill a field to its last unit but
// must keep offset + 2 * size inside the record.
void PutUnits(Record& bytes, std::size_t offset, std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
}

TEST(KeyText, WritesEachFieldAtItsOffsetCutSoTheZeroFits) {
    // 25 units with a non-ASCII one, so the byte order shows.
    const std::u16string longName = u"\u0105bcdefghijklmnopqrstuvwxy";
    const std::u16string longDescription(70, u'\u20AC');
    const KeyText text(longName, u"F4", u"", longDescription);

    Record bytes;
    bytes.fill(0xAA);  // whatever was there before must not survive
    WriteKeyText(text, bytes);

    // A name field has 20 units, 40 bytes, so 19 units of text and the zero fit; the description
    // has 64 and keeps 63.
    ExpectField(bytes, 0, 20, longName.substr(0, 19));
    ExpectField(bytes, 40, 20, u"F4");
    ExpectField(bytes, 80, 20, u"");
    ExpectField(bytes, 120, 64, longDescription.substr(0, 63));

    // Equality holds because the constructor has already cut text to the same lengths.
    EXPECT_EQ(ReadKeyText(bytes), text);
    EXPECT_EQ(text.KeyName(1), longName.substr(0, 19));
    EXPECT_EQ(text.Description(), longDescription.substr(0, 63));
}

TEST(KeyText, ReadsUpToTheZeroAndNeverPastItsField) {
    Record bytes{};
    PutUnits(bytes, 0, u"Tab");
    PutUnits(bytes, 8, u"junk after the zero");   // behind "Tab" and its zero
    // Must come after the junk: those 19 units run from byte 8 to byte 45, into this field.
    PutUnits(bytes, 40, std::u16string(20, u'x'));  // no zero in the whole field
    PutUnits(bytes, 80, u"F4");
    PutUnits(bytes, 120, std::u16string(64, u'd'));

    const KeyText text = ReadKeyText(bytes);
    EXPECT_EQ(text.KeyName(1), u"Tab");
    EXPECT_EQ(text.KeyName(2), std::u16string(19, u'x'));
    EXPECT_EQ(text.KeyName(3), u"F4");
    EXPECT_EQ(text.Description(), std::u16string(63, u'd'));
}

TEST(KeyText, SettersCutLikeTheFields) {
    KeyText text;
    // The explicit length keeps the zero inside the string, so the setter itself has to stop at
    // it.
    text.SetKeyName(1, std::u16string(u"Alt\0Tab", 7));
    text.SetKeyName(2, std::u16string(30, u'n'));
    text.SetKeyName(4, u"ignored");
    text.SetDescription(std::u16string(64, u'd'));
    EXPECT_EQ(text.KeyName(1), u"Alt");
    EXPECT_EQ(text.KeyName(2).size(), 19u);
    EXPECT_EQ(text.KeyName(4), u"");
    EXPECT_EQ(text.Description().size(), 63u);
}

TEST(KeyTextTable, RoundTripsThroughItsRecordsInEntryOrder) {
    KeyTextTable table{};
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        const std::u16string n(1, static_cast<char16_t>(u'A' + i));
        table[i] = KeyText(n, n + u"2", n + u"3", u"entry " + n);
    }
    const KeyTextTableBytes bytes = KeyTextTableToBytes(table);
    // 18 records of 248 bytes: three names of 40 and a description of 128.
    ASSERT_EQ(bytes.size(), 4464u);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        Record record;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * kKeyTextSize), kKeyTextSize,
                    record.begin());
        ExpectField(record, 0, 20, table[i].KeyName(1));
        ExpectField(record, 120, 64, table[i].Description());
    }
    EXPECT_EQ(ReadKeyTextTable(bytes), table);
}

struct CompileCase {
    std::u16string_view name1, name2, name3;
    KeyEntry expected;
};

// An expected entry is the number of names used, then their codes, with zeros in the free places.
// "q" gives 81, the code of capital Q; "Caps Lock" is no known name and falls back to its first
// letter, C, 67.
const CompileCase kCompileCases[] = {
    {u"", u"", u"", {0, {0, 0, 0}}},
    {u"", u"F4", u"", {0, {0, 0, 0}}},          // an empty first name: the key does nothing
    {u"Alt", u"", u"F4", {1, {18, 0, 0}}},      // names behind an empty one are ignored
    {u"Alt", u"Tab", u"", {2, {18, 9, 0}}},
    {u"Ctrl", u"Alt", u"Delete", {3, {17, 18, 46}}},
    {u"Left click", u"Right Alt", u"q", {3, {1, 165, 81}}},
    {u"Caps Lock", u"", u"", {1, {67, 0, 0}}},
};

TEST(CompileKeyTable, CompilesNamesInOrderUpToTheFirstEmptyOne) {
    const std::vector<std::u16string> language = MakeKeyTestLanguage();
    KeyTextTable texts{};
    for (std::size_t i = 0; i < std::size(kCompileCases); ++i) {
        const CompileCase& c = kCompileCases[i];
        texts[i] = KeyText(c.name1, c.name2, c.name3, u"");
    }
    KeyTable keys;
    keys.fill(KeyEntry{3, {9, 9, 9}});  // every entry is overwritten, the unused ones too

    CompileKeyTable(texts, keys, language);

    // The cases fill the first seven entries; the rest were compiled from empty texts.
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        SCOPED_TRACE(i + 1);
        const KeyEntry expected = i < std::size(kCompileCases) ? kCompileCases[i].expected : KeyEntry{};
        EXPECT_EQ(keys[i], expected);
    }
}

TEST(CompileKeyTable, ZeroBytesCompileToEighteenEmptyEntries) {
    const KeyTextTableBytes zeros{};
    KeyTable keys;
    keys.fill(KeyEntry{1, {13, 0, 0}});
    CompileKeyTable(ReadKeyTextTable(zeros), keys, MakeKeyTestLanguage());
    for (const KeyEntry& entry : keys) {
        EXPECT_EQ(entry, KeyEntry{});
    }
}

}  // namespace
