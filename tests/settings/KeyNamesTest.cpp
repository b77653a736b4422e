#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/KeyNames.h"
#include "settings/KeyTestLanguage.h"

namespace {

enum class Language { Usual, Hiding, None };

// The usual test language, but with event names that collide with fixed
// names: one compared before its fixed name (it hides the key) and one
// compared after (the fixed key wins).
std::vector<std::u16string> MakeHidingLanguage() {
    std::vector<std::u16string> strings = MakeKeyTestLanguage();
    strings[39] = u"Esc";    // left click, compared before "ESC"
    strings[58] = u"Enter";  // arrow up, compared after "ENTER"
    strings[52] = u"shift";  // left Shift, compared after "SHIFT"
    return strings;
}

const std::vector<std::u16string>& LanguageTable(Language language) {
    static const std::vector<std::u16string> usual = MakeKeyTestLanguage();
    static const std::vector<std::u16string> hiding = MakeHidingLanguage();
    static const std::vector<std::u16string> none;
    switch (language) {
    case Language::Usual:
        return usual;
    case Language::Hiding:
        return hiding;
    default:
        return none;
    }
}

std::string Printable(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

struct NameCase {
    std::u16string_view name;
    int32_t code;
    Language language = Language::Usual;
};

const NameCase kNameCases[] = {
    // Fixed names, in any mix of letter case.
    {u"Esc", 27}, {u"eSC", 27}, {u"esc", 27},
    {u"f1", 112}, {u"F2", 113}, {u"f3", 114}, {u"F4", 115}, {u"f5", 116}, {u"F6", 117},
    {u"f7", 118}, {u"F8", 119}, {u"f9", 120}, {u"F10", 121}, {u"f11", 122}, {u"F12", 123},
    {u"tAB", 9}, {u"capsLOCK", 20}, {u"Shift", 16}, {u"cTrl", 17}, {u"ALT", 18},
    {u"space", 32}, {u"BackSpace", 8}, {u"printScreen", 44}, {u"scrolllock", 145},
    {u"PAUSE", 19}, {u"insert", 45}, {u"DeLeTe", 46}, {u"home", 36}, {u"eNd", 35},
    {u"page UP", 33}, {u"Page Down", 34}, {u"enter", 13}, {u"windows KEY", 91},
    {u"Applications Key", 93}, {u"numlock", 144},
    {u"numpad 0", 96}, {u"NumPad 1", 97}, {u"NUMPAD 2", 98}, {u"Numpad 3", 99},
    {u"nUMPAD 4", 100}, {u"NumPad 5", 101}, {u"numPad 6", 102}, {u"NumPad 7", 103},
    {u"NUMpad 8", 104}, {u"NumPad 9", 105},
    // Language-string names, compared in upper case too.
    {u"Left click", 1}, {u"RIGHT CLICK", 2}, {u"middle click", 4}, {u"Double click", 300},
    {u"Left mouse button down", 301}, {u"Left mouse button up", 302},
    {u"Right button down", 303}, {u"right button UP", 304},
    {u"Mouse up", 305}, {u"Mouse down", 306}, {u"Mouse left", 307}, {u"Mouse right", 308},
    {u"left shift", 160}, {u"Right Shift", 161}, {u"Left Ctrl", 162}, {u"RIGHT CTRL", 163},
    {u"Left Alt", 164}, {u"Right Alt", 165},
    {u"Arrow up", 38}, {u"Arrow down", 40}, {u"arrow left", 37}, {u"Arrow right", 39},
    {u"Num /", 111}, {u"Num *", 106}, {u"num +", 107}, {u"Num -", 109}, {u"Num ,", 110},
    // A language name longer than a name field still converts once it has
    // been cut to the field, as every stored name is.
    {u"Left mouse button d", 301}, {u"LEFT MOUSE BUTTON U", 302},
    // Punctuation converts to the key that bears it, not to its character.
    {u"`", 192}, {u"-", 189}, {u"=", 187}, {u"\\", 220}, {u"[", 219}, {u"]", 221},
    {u";", 186}, {u"'", 222}, {u",", 188}, {u".", 190}, {u"/", 191},
    // Single characters and everything else: the first upper-case unit.
    {u"1", 49}, {u"0", 48}, {u"a", 65}, {u"A", 65}, {u"z", 90},
    {u"Caps Lock", 67},  // with a space it is no fixed name: the code of "C"
    {u"Wheel", 87},      // language string 51 names nothing: the code of "W"
    {u"xyz", 88}, {u"+", 43}, {u"\u0105", 0x104}, {u"\u0436", 0x416},
    {u"", 0},
    // A language name equal to a fixed name hides the key only where the
    // language string is compared first.
    {u"ESC", 1, Language::Hiding}, {u"enter", 13, Language::Hiding},
    {u"Shift", 16, Language::Hiding}, {u"Left click", 76, Language::Hiding},
    // Without a language table the event names are just words.
    {u"Left click", 76, Language::None}, {u"Esc", 27, Language::None},
};

TEST(KeyNameToCode, ConvertsEveryKindOfName) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(Printable(c.name));
        EXPECT_EQ(KeyNameToCode(c.name, LanguageTable(c.language)), c.code);
    }
}

}  // namespace
