#include "settings/OptionModels.h"

#include <climits>
#include <cstddef>

int PortNumberFromText(std::u16string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Checking after each digit keeps the value at most INT_MAX before the next
        // multiplication, so long long cannot overflow.
        if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    }
    return static_cast<int>(negative ? -value : value);
}

bool IsStorablePortText(std::u16string_view text) {
    const int number = PortNumberFromText(text);
    return number >= 0 && number <= kMaxStoredPortNumber;
}

std::u16string PortNumberText(int number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}
