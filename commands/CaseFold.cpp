#include "commands/CaseFold.h"

#include <algorithm>

namespace {

// Latin Extended-A pairs each capital with its small letter. Most runs
// start with the capital on an even unit; these start on an odd one.
bool CapitalIsOdd(char16_t unit) {
    return (unit >= 0x0139 && unit <= 0x0148) || (unit >= 0x0179 && unit <= 0x017E);
}

char16_t UpperLatinExtendedA(char16_t unit) {
    switch (unit) {
    case 0x0131: return u'I';     // dotless i
    case 0x0138: return unit;     // kra has no capital
    case 0x0149: return unit;     // n preceded by apostrophe has none either
    case 0x017F: return u'S';     // long s
    default: break;
    }
    const bool odd = (unit & 1) != 0;
    const bool small = CapitalIsOdd(unit) ? !odd : odd;
    return small ? static_cast<char16_t>(unit - 1) : unit;
}

}  // namespace

char16_t ToUpperUnit(char16_t unit) {
    if (unit < 0x80) {
        return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
    }
    if (unit >= 0x00E0 && unit <= 0x00FE && unit != 0x00F7) {
        return static_cast<char16_t>(unit - 0x20);
    }
    if (unit == 0x00FF) return 0x0178;  // y with diaeresis
    if (unit == 0x00B5) return 0x039C;  // micro sign
    if (unit >= 0x0100 && unit <= 0x017F) return UpperLatinExtendedA(unit);
    return unit;
}

std::u16string ToUpperText(std::u16string_view text) {
    std::u16string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), ToUpperUnit);
    return upper;
}

bool EqualsIgnoringCase(std::u16string_view left, std::u16string_view right) {
    return left.size() == right.size() &&
           std::equal(left.begin(), left.end(), right.begin(),
                      [](char16_t a, char16_t b) { return ToUpperUnit(a) == ToUpperUnit(b); });
}
