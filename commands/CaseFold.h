#pragma once
// Comparing program and executable names the way a user reads them: letter
// case does not count. Simple one-to-one upper-casing of ASCII and of the
// Latin letters of Western and Central European languages (Latin-1 and
// Latin Extended-A); every other unit compares as it is.

#include <string>
#include <string_view>

char16_t ToUpperUnit(char16_t unit);
std::u16string ToUpperText(std::u16string_view text);
bool EqualsIgnoringCase(std::u16string_view left, std::u16string_view right);
