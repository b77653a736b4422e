/*
 * Checks which tables FillDefaultKeyTables replaces with the default keys under its three flags.
 * The expected texts are listed by hand and turned into byte images by GoldenImage, while two
 * small builders give the expected key codes. A single test walks the case table and makes the
 * call on a fresh owner for each row. That owner starts with marker entries, so a table filled by
 * mistake and a table left alone by mistake both show up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "settings/DefaultKeyTables.h"
#include "settings/KeyTestLanguage.h"

namespace {

// One filled entry of a default table as the listing gives it, with the
// test language's texts put in and cut to the fields by hand.
struct GoldenEntry {
    // Counts from 1, so entry 13 is element 12 of a table.
    int entry;
    std::u16string_view keyName1, keyName2, description;
};

// Entries 11 and 12 show the cut. A name field has 40 bytes, or 20 UTF-16 units, and the last unit
// stays zero, so "Left mouse button down" keeps 19 units as a name, while the description holds
// all 22.
const GoldenEntry kGoldenFirst[] = {
    {1, u"F1", u"", u"F1"},
    {2, u"Enter", u"", u"Enter"},
    {3, u"Esc", u"", u"Escape"},
    {4, u"Alt", u"F4", u"Close"},
    {5, u"Tab", u"", u"Tabulation"},
    {6, u"Alt", u"Tab", u"Alt+Tab"},
    {7, u"Page up", u"", u"Page up"},
    {8, u"Page down", u"", u"Page down"},
    {9, u"CapsLock", u"", u"Caps Lock"},
    {10, u"Backspace", u"", u"Backspace"},
    {11, u"Left mouse button d", u"", u"Left mouse button down"},
    {12, u"Left mouse button u", u"", u"Left mouse button up"},
    {13, u"Mouse up", u"", u"Mouse up"},
    {14, u"Mouse down", u"", u"Mouse down"},
    {15, u"Mouse left", u"", u"Mouse left"},
    {16, u"Mouse right", u"", u"Mouse right"},
    {17, u"Left click", u"", u"Left click"},
    {18, u"Delete", u"", u"Delete"},
};

// The entries not listed, 1 to 12 and 18, are expected to be all zeros.
const GoldenEntry kGoldenSecond[] = {
    {13, u"Arrow up", u"", u"Arrow up"},
    {14, u"Arrow down", u"", u"Arrow down"},
    {15, u"Arrow left", u"", u"Arrow left"},
    {16, u"Arrow right", u"", u"Arrow right"},
    {17, u"Right click", u"", u"Right click"},
};

// The 4464-byte image: 18 records of 248 bytes, names at 0, 40 and 80,
// description at 120, UTF-16 little-endian, zeros everywhere else.
template <std::size_t N>
KeyTextTableBytes GoldenImage(const GoldenEntry (&entries)[N]) {
    // Starting from zeros means that the third name, the tail of each field and the unlisted
    // entries are compared too.
    KeyTextTableBytes image{};
    const auto put = [&image](std::size_t offset, std::u16string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // The low byte goes first whatever machine runs the test: "F1" becomes 46 00 31 00 in
            // hexadecimal. Nothing here checks the length, so a text must already fit its field.
            image[offset + 2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
            image[offset + 2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
    };
    for (const GoldenEntry& e : entries) {
        // Entry 13 starts at 12 * 248 = 2976, which puts its description at 3096.
        const std::size_t record = static_cast<std::size_t>(e.entry - 1) * 248;
        put(record + 0, e.keyName1);
        put(record + 40, e.keyName2);
        put(record + 120, e.description);
    }
    return image;
}

KeyTable ExpectedFirstKeys() {
    KeyTable keys{};
    // A count of codes, then the codes, in the order of kGoldenFirst: entry 4, Alt with F4, is two
    // codes, 18 and 115.
    const KeyEntry entries[18] = {
        {1, {112}}, {1, {13}},  {1, {27}},  {2, {18, 115}}, {1, {9}},   {2, {18, 9}},
        {1, {33}},  {1, {34}},  {1, {20}},  {1, {8}},       {1, {301}}, {1, {302}},
        {1, {305}}, {1, {306}}, {1, {307}}, {1, {308}},     {1, {1}},   {1, {46}},
    };
    std::copy(std::begin(entries), std::end(entries), keys.begin());
    return keys;
}

KeyTable ExpectedSecondKeys() {
    KeyTable keys{};
    // Index 12 belongs to entry 13 of kGoldenSecond, and the indexes not set here stay zero.
    keys[12] = {1, {38}};
    keys[13] = {1, {40}};
    keys[14] = {1, {37}};
    keys[15] = {1, {39}};
    keys[16] = {1, {2}};
    return keys;
}

// An owner whose tables already say something else, so it shows which of
// them the defaults replaced.
struct TestOwner {
    KeyTextTable keyTexts{}, keyTexts2{};
    KeyTable keys{}, keys2{};

    // The markers sit in entry 1, which the first defaults overwrite with F1 and the second
    // defaults have to clear, since kGoldenSecond lists nothing there.
    TestOwner() {
        keyTexts[0] = KeyText(u"Space", u"", u"", u"Space");
        keyTexts2[0] = KeyText(u"Home", u"", u"", u"Home");
        keys[0] = {1, {32}};
        keys2[0] = {1, {36}};
    }
    // The result has to lead to this object's own tables, because the test looks for the defaults
    // in them after the call.
    KeyTableOwner Tables() { return {keyTexts, keyTexts2, keys, keys2}; }
};

struct FillCase {
    const char* caller;
    bool bSelectSystem, bPreview, bWorkingCopy;
    bool ownerGetsDefaults, workingGetsDefaults;
    std::u16string_view selectionAfter;
};

// Preview alone decides whether the owner is spared; the working tables get the defaults when
// either bPreview or bWorkingCopy is set.
const FillCase kFillCases[] = {
    {"start-up", true, false, true, true, true, u"System"},
    {"adding an application", false, false, false, true, false, u"Editor"},
    {"Default button", false, true, false, false, true, u"Editor"},
    {"preview wins over the working copy", false, true, true, false, true, u"Editor"},
};

TEST(FillDefaultKeyTables, PutsTheDefaultsWhereTheFlagsSay) {
    const std::vector<std::u16string> language = MakeKeyTestLanguage();
    const KeyTextTableBytes goldenFirst = GoldenImage(kGoldenFirst);
    const KeyTextTableBytes goldenSecond = GoldenImage(kGoldenSecond);

    for (const FillCase& c : kFillCases) {
        SCOPED_TRACE(c.caller);
        TestOwner owner;
        // Never passed to the call, so it still holds the markers to compare with.
        const TestOwner before;
        KeysOptionsModel keysOptions;
        keysOptions.selectionName = u"Editor";
        // The working tables start with the same markers, so being left alone can be told from
        // being filled.
        keysOptions.workingTables = {before.keyTexts, before.keyTexts2};

        FillDefaultKeyTables(keysOptions, owner.Tables(), c.bSelectSystem, c.bPreview,
                             c.bWorkingCopy, language);

        EXPECT_EQ(keysOptions.selectionName, c.selectionAfter);
        // The phone-key list shows the defaults whoever called.
        EXPECT_EQ(KeyTextTableToBytes(keysOptions.keyListRows[0]), goldenFirst);
        EXPECT_EQ(KeyTextTableToBytes(keysOptions.keyListRows[1]), goldenSecond);
        if (c.ownerGetsDefaults) {
            EXPECT_EQ(KeyTextTableToBytes(owner.keyTexts), goldenFirst);
            EXPECT_EQ(KeyTextTableToBytes(owner.keyTexts2), goldenSecond);
            EXPECT_EQ(owner.keys, ExpectedFirstKeys());
            EXPECT_EQ(owner.keys2, ExpectedSecondKeys());
        } else {
            // In preview the phone keys keep doing what the stored tables say.
            EXPECT_EQ(owner.keyTexts, before.keyTexts);
            EXPECT_EQ(owner.keyTexts2, before.keyTexts2);
            EXPECT_EQ(owner.keys, before.keys);
            EXPECT_EQ(owner.keys2, before.keys2);
        }
        if (c.workingGetsDefaults) {
            EXPECT_EQ(KeyTextTableToBytes(keysOptions.workingTables[0]), goldenFirst);
            EXPECT_EQ(KeyTextTableToBytes(keysOptions.workingTables[1]), goldenSecond);
        } else {
            EXPECT_EQ(keysOptions.workingTables[0], before.keyTexts);
            EXPECT_EQ(keysOptions.workingTables[1], before.keyTexts2);
        }
    }
}

}  // namespace
