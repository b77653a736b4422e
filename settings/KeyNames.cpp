#include "settings/KeyNames.h"

#include <array>
#include <cstddef>

#include "settings/KeyTable.h"

namespace {

// One candidate of the name comparison: either a language string (by number)
// or a fixed upper-case text.
struct NameCandidate {
    int languageString;  // 0 for a fixed name
    std::u16string_view fixedName;
    uint16_t code;
};

constexpr NameCandidate Lang(int number, uint16_t code) { return {number, {}, code}; }
constexpr NameCandidate Fixed(std::u16string_view name, uint16_t code) { return {0, name, code}; }

// The order matters: the first match wins. Language string 51 lies among the
// event names but names nothing, so it is not here.
constexpr std::array kNameCandidates{
    Lang(39, 1), Lang(40, 2), Lang(41, 4), Lang(42, 300), Lang(43, 301), Lang(44, 302),
    Lang(45, 303), Lang(46, 304), Lang(47, 305), Lang(48, 306), Lang(49, 307), Lang(50, 308),
    Fixed(u"ESC", 27),
    Fixed(u"F1", 112), Fixed(u"F2", 113), Fixed(u"F3", 114), Fixed(u"F4", 115),
    Fixed(u"F5", 116), Fixed(u"F6", 117), Fixed(u"F7", 118), Fixed(u"F8", 119),
    Fixed(u"F9", 120), Fixed(u"F10", 121), Fixed(u"F11", 122), Fixed(u"F12", 123),
    Fixed(u"TAB", 9),
    Fixed(u"CAPSLOCK", 20),
    Fixed(u"SHIFT", 16), Lang(52, 160), Lang(53, 161),
    Fixed(u"CTRL", 17), Lang(54, 162), Lang(55, 163),
    Fixed(u"ALT", 18), Lang(56, 164), Lang(57, 165),
    Fixed(u"SPACE", 32),
    Fixed(u"BACKSPACE", 8),
    Fixed(u"PRINTSCREEN", 44),
    Fixed(u"SCROLLLOCK", 145),
    Fixed(u"PAUSE", 19),
    Fixed(u"INSERT", 45),
    Fixed(u"DELETE", 46),
    Fixed(u"HOME", 36),
    Fixed(u"END", 35),
    Fixed(u"PAGE UP", 33),
    Fixed(u"PAGE DOWN", 34),
    Fixed(u"ENTER", 13),
    Fixed(u"WINDOWS KEY", 91),
    Fixed(u"APPLICATIONS KEY", 93),
    Lang(58, 38), Lang(59, 40), Lang(60, 37), Lang(61, 39),
    Fixed(u"NUMLOCK", 144),
    Fixed(u"NUMPAD 0", 96), Fixed(u"NUMPAD 1", 97), Fixed(u"NUMPAD 2", 98),
    Fixed(u"NUMPAD 3", 99), Fixed(u"NUMPAD 4", 100), Fixed(u"NUMPAD 5", 101),
    Fixed(u"NUMPAD 6", 102), Fixed(u"NUMPAD 7", 103), Fixed(u"NUMPAD 8", 104),
    Fixed(u"NUMPAD 9", 105),
    Lang(161, 111), Lang(162, 106), Lang(163, 107), Lang(164, 109), Lang(165, 110),
    // The punctuation keys by the key that bears the character on a US
    // keyboard, not by the character's own code.
    Fixed(u"`", 192), Fixed(u"-", 189), Fixed(u"=", 187), Fixed(u"\\", 220),
    Fixed(u"[", 219), Fixed(u"]", 221), Fixed(u";", 186), Fixed(u"'", 222),
    Fixed(u",", 188), Fixed(u".", 190), Fixed(u"/", 191),
};

char16_t ToUpperUnit(char16_t c) {
    const auto minus = [c](int delta) { return static_cast<char16_t>(c - delta); };
    if (c >= u'a' && c <= u'z') {
        return minus(0x20);
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {  // Latin-1 letters, not the division sign
        return minus(0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    // Latin Extended-A: pairs of upper and lower case, the upper one first;
    // the pairs change parity at 0x139 and again at 0x14A and 0x179.
    const bool odd = (c & 1) != 0;
    if ((c >= 0x100 && c <= 0x137 && c != 0x131 && odd) || (c >= 0x139 && c <= 0x148 && !odd) ||
        (c >= 0x14A && c <= 0x177 && odd) || (c >= 0x179 && c <= 0x17E && !odd)) {
        return minus(1);
    }
    if (c >= 0x430 && c <= 0x44F) {
        return minus(0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return minus(0x50);
    }
    return c;
}

// A language string as a stored name can hold it: upper case, cut to the
// name field. A table that lacks the string offers an empty text, which no
// (non-empty) name matches.
std::u16string ComparableLanguageName(const std::vector<std::u16string>& languageStrings,
                                      int number) {
    const auto index = static_cast<std::size_t>(number);
    if (index >= languageStrings.size()) {
        return {};
    }
    return ToUpperCase(CutKeyName(languageStrings[index]));
}

}  // namespace

std::u16string ToUpperCase(std::u16string_view text) {
    std::u16string upper(text);
    for (char16_t& c : upper) {
        c = ToUpperUnit(c);
    }
    return upper;
}

namespace {

// The candidate that gives `name` its code, or none.
const NameCandidate* FindCandidate(std::u16string_view name,
                                   const std::vector<std::u16string>& languageStrings) {
    // Names are compared as their field holds them, so a language string
    // longer than a name field still matches the name it was cut to.
    const std::u16string upperName = ToUpperCase(CutKeyName(name));
    if (upperName.empty()) {
        return nullptr;
    }
    for (const NameCandidate& candidate : kNameCandidates) {
        const bool match =
            candidate.languageString != 0
                ? upperName == ComparableLanguageName(languageStrings, candidate.languageString)
                : upperName == candidate.fixedName;
        if (match) {
            return &candidate;
        }
    }
    return nullptr;
}

}  // namespace

int32_t KeyNameToCode(std::u16string_view name, const std::vector<std::u16string>& languageStrings) {
    if (const NameCandidate* candidate = FindCandidate(name, languageStrings)) {
        return candidate->code;
    }
    const std::u16string upperName = ToUpperCase(CutKeyName(name));
    return upperName.empty() ? 0 : upperName.front();
}

std::u16string KnownKeyName(std::u16string_view name, const std::vector<std::u16string>& languageStrings) {
    const std::u16string cut = CutKeyName(name);
    if (const NameCandidate* candidate = FindCandidate(cut, languageStrings)) {
        if (candidate->languageString == 0) return cut;
        return CutKeyName(languageStrings[static_cast<std::size_t>(candidate->languageString)]);
    }
    return cut.size() == 1 ? cut : std::u16string();
}

int KeyNameLanguageString(std::u16string_view name, const std::vector<std::u16string>& languageStrings) {
    const NameCandidate* candidate = FindCandidate(name, languageStrings);
    return candidate != nullptr ? candidate->languageString : 0;
}
