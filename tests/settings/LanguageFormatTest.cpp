// One value put into a language text that the user may have edited: only the
// first conversion is filled, and no text can make the formatting read
// anything but the value it was given.
#include <gtest/gtest.h>

#include <string>

#include "settings/LanguageFormat.h"

namespace {

struct Case {
    const char16_t* format;
    const char16_t* expected;
};

TEST(LanguageFormat, FillsTheFirstConversionOnly) {
    const Case cases[] = {
        {u"Name: %s", u"Name: Player"},
        {u"%s", u"Player"},
        {u"Nazwa: %-20s.", u"Nazwa: Player."},
        {u"%ls and %s", u"Player and %s"},  // a second conversion stays text
        {u"100%% %s", u"100% Player"},
        {u"no value", u"no value"},
        {u"%n%p%s", u"%n%pPlayer"},  // what is not a value conversion is text
        {u"trailing %", u"trailing %"},
        {u"%", u"%"},
        {u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLanguageText(c.format, u"Player"), c.expected) << std::u16string(c.format).size();
    }
}

TEST(LanguageFormat, NumbersAreWrittenInDecimal) {
    EXPECT_EQ(FormatLanguageText(u"ID: %d", 202), u"ID: 202");
    EXPECT_EQ(FormatLanguageText(u"Row %d has an event", -3), u"Row -3 has an event");
    EXPECT_EQ(FormatLanguageText(u"%5u|", 7), u"7|");
}

}  // namespace
