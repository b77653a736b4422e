#pragma once
// Reading a language file into its strings. Every line that is not a comment
// is the next string, blank lines included, so the line a text stands on is
// its number; that is why a blank line must never be skipped.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The longest string one line gives; a longer text is read as several strings.
inline constexpr std::size_t kLanguageLineLimit = 510;
// No language file comes near this size (184 strings of at most 510
// characters); anything larger is refused rather than read into memory.
inline constexpr std::uintmax_t kLanguageFileByteLimit = 4 * 1024 * 1024;

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
// False, with `text` unspecified, when the bytes are not valid UTF-8.
bool DecodeUtf8Strictly(std::string_view bytes, std::u16string& text);
// Windows-1250, the code page older Polish files were saved in. Its five
// unassigned bytes become U+FFFD.
std::u16string DecodeWindows1250(std::string_view bytes);
// The text of a language file: UTF-8 when the bytes are valid UTF-8 (a
// leading byte-order mark is dropped), otherwise Windows-1250.
std::u16string DecodeLanguageBytes(std::string_view bytes);

// The strings of a decoded file, in file order: ";" at the start of a line
// makes it a comment; otherwise the text up to the first ";" with trailing
// white space removed (leading kept); LF or CR LF line ends. A text longer
// than `lineLimit` gives one string per `lineLimit` characters.
std::vector<std::u16string> SplitLanguageStrings(std::u16string_view text,
                                                 std::size_t lineLimit = kLanguageLineLimit);

// Reads the file at `path` into `strings`. False when it cannot be opened (it
// is missing or not a regular file). A file past the size limit opens but
// gives no strings, so the caller's count check refuses it.
bool ReadLanguageFile(const std::filesystem::path& path, std::vector<std::u16string>& strings,
                      std::size_t lineLimit = kLanguageLineLimit);
