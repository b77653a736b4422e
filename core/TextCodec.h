#pragma once
// Text to and from the phone. Each UTF-16 unit is encoded on its own (a
// surrogate pair becomes two three-byte sequences), as the phone expects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CTextCodec {
public:
    std::string Encode(std::u16string_view text) const;
    // Decodes up to the first zero byte or `size`, whichever comes first.
    // Malformed input never reads past `size`.
    std::u16string Decode(const uint8_t* bytes, std::size_t size) const;
};

// Standard conversions for texts that are not phone traffic (file names,
// system messages, language files): well-formed UTF-8 both ways.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
