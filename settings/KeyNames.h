#pragma once
// The vocabulary of key-table names: fixed key names, the language strings
// that name mouse events and language-dependent keys, and single characters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The action code of one name (0 to 65535). Names compare in upper case;
// the language strings of events and keys come before most fixed names, so a
// language whose name for an event equals a fixed name hides that key. A
// name found nowhere converts to its first character in upper case; an empty
// name to 0.
int32_t KeyNameToCode(std::u16string_view name, const std::vector<std::u16string>& languageStrings);

// The language string through which KeyNameToCode gives `name` its code:
// its number, or 0 when a fixed name, a single character or nothing gives
// the code. Only such names change with the language.
int KeyNameLanguageString(std::u16string_view name, const std::vector<std::u16string>& languageStrings);

// `name` as a key table stores it when it is one of the names above (a
// language string gives its own spelling) or a single character; empty for
// a name that would only convert by its first character, which a user who
// types names (not picks them) means as something else.
std::u16string KnownKeyName(std::u16string_view name, const std::vector<std::u16string>& languageStrings);

// Upper case as the name comparison uses it: ASCII, Latin-1, Latin
// Extended-A (the Central European letters of the old language files) and
// basic Cyrillic, one unit for one unit; everything else is left as it is.
std::u16string ToUpperCase(std::u16string_view text);
