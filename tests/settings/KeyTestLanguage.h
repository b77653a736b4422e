#pragma once
// A made-up language table for the key-table tests: 184 strings, with
// realistic names at the numbers that name mouse events and keys, so the
// tests do not depend on the texts of the shipped language files.

#include <string>
#include <utility>
#include <vector>

inline std::vector<std::u16string> MakeKeyTestLanguage() {
    std::vector<std::u16string> strings(184);
    for (std::size_t i = 0; i < strings.size(); ++i) {
        strings[i] = u"Text " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26));
    }
    const std::pair<int, std::u16string> names[] = {
        {39, u"Left click"},       {40, u"Right click"},
        {41, u"Middle click"},     {42, u"Double click"},
        // Longer than a name field (19 units): stored names are cut.
        {43, u"Left mouse button down"}, {44, u"Left mouse button up"},
        {45, u"Right button down"}, {46, u"Right button up"},
        {47, u"Mouse up"},         {48, u"Mouse down"},
        {49, u"Mouse left"},       {50, u"Mouse right"},
        {51, u"Wheel"},            // in the range, but names nothing
        {52, u"Left Shift"},       {53, u"Right Shift"},
        {54, u"Left Ctrl"},        {55, u"Right Ctrl"},
        {56, u"Left Alt"},         {57, u"Right Alt"},
        {58, u"Arrow up"},         {59, u"Arrow down"},
        {60, u"Arrow left"},       {61, u"Arrow right"},
        {161, u"Num /"},           {162, u"Num *"},
        {163, u"Num +"},           {164, u"Num -"},
        {165, u"Num ,"},
    };
    for (const auto& [number, text] : names) {
        strings[static_cast<std::size_t>(number)] = text;
    }
    return strings;
}
