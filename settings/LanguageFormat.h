#pragma once
// Language texts that carry one value, written as C format texts ("ID: %d",
// "Name: %s"). The language file is the user's to edit, so a text is never
// handed to printf: the first conversion (%d, %s and their kin, flags and
// width allowed) is replaced by the value, "%%" gives "%", and anything
// else stays as written.

#include <string>
#include <string_view>

std::u16string FormatLanguageText(std::u16string_view format, std::u16string_view value);
std::u16string FormatLanguageText(std::u16string_view format, long long number);
