/*
 * Builds the result in one left-to-right pass over the format, so an inserted value is never
 * itself scanned for percent signs. The number form only makes decimal digits and hands them to
 * the text form.
 */
#include "settings/LanguageFormat.h"

namespace {

bool IsFlag(char16_t c) { return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLengthModifier(char16_t c) { return c == u'h' || c == u'l' || c == u'L' || c == u'z' || c == u'j' || c == u't'; }
bool IsConversion(char16_t c) {
    return c == u'd' || c == u'i' || c == u'u' || c == u's' || c == u'S' || c == u'c' || c == u'x' || c == u'X';
}

}  // namespace

std::u16string FormatLanguageText(std::u16string_view format, std::u16string_view value) {
    std::u16string text;
    text.reserve(format.size() + value.size());
    bool replaced = false;
    std::size_t i = 0;
    while (i < format.size()) {
        if (format[i] != u'%') {
            text.push_back(format[i++]);
            continue;
        }
        // Both signs are consumed together, so "%%d" gives "%d" and the second sign cannot start a
        // conversion.
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            text.push_back(u'%');
            i += 2;
            continue;
        }
        // A conversion: flags, width, precision, length, then its letter.
        std::size_t end = i + 1;
        while (end < format.size() && IsFlag(format[end])) ++end;
        while (end < format.size() && (IsDigit(format[end]) || format[end] == u'.')) ++end;
        while (end < format.size() && IsLengthModifier(format[end])) ++end;
        // Flags, width and length are skipped, not applied: "%05ld" with 7 gives "7".
        if (!replaced && end < format.size() && IsConversion(format[end])) {
            text.append(value);
            replaced = true;
            i = end + 1;
            continue;
        }
        // Only the sign is copied; the characters after it follow as plain text, so a second "%d"
        // stays whole.
        text.push_back(format[i++]);
    }
    return text;
}

std::u16string FormatLanguageText(std::u16string_view format, long long number) {
    const std::string digits = std::to_string(number);
    return FormatLanguageText(format, std::u16string(digits.begin(), digits.end()));
}
