#pragma once
// UTF-8 to and from UTF-16, for everything that carries text: file names,
// system messages, language files, and the link's own codec on top of it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class Utf8Rules {
    // Well-formed UTF-8: overlong forms and surrogates are refused.
    Strict,
    // Each UTF-16 unit was encoded on its own, so a surrogate half comes as a
    // three-byte sequence of its own and is kept. The text ends at its first
    // zero byte, and an overlong zero is refused so that it cannot end the
    // text early wherever the text goes next.
    PerUnit,
};

// Decodes up to `size` bytes (and, for PerUnit, up to the first zero).
// Anything broken - a stray continuation byte, a sequence cut short by the
// end or by a byte that does not continue it, a lead byte no sequence starts
// with, a refused value - becomes one U+FFFD, and decoding goes on at the
// first byte not taken. A four-byte sequence becomes its surrogate pair.
// Never reads past `size`.
std::u16string DecodeUtf8(const uint8_t* bytes, std::size_t size, Utf8Rules rules);

// Appends the 1 to 3 bytes of one UTF-16 unit taken by itself.
void AppendUtf8Unit(std::string& out, char16_t unit);
// Appends one Unicode character as well-formed UTF-8 (1 to 4 bytes); a
// surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8CodePoint(std::string& out, char32_t codePoint);

// The standard conversions: well-formed UTF-8 both ways; what is not valid
// (a malformed sequence, a surrogate half without its partner) becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
