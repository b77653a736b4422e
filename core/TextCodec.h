#pragma once
// Text to and from the phone. Each UTF-16 unit is encoded on its own (a
// surrogate pair becomes two three-byte sequences), as the phone expects.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The standard conversions (Utf8ToUtf16, Utf16ToUtf8) for texts that are
// not phone traffic come with it.
#include "base/Utf8.h"

class CTextCodec {
public:
    std::string Encode(std::u16string_view text) const;
    // Decodes up to the first zero byte or `size`, whichever comes first.
    // Malformed input never reads past `size`.
    std::u16string Decode(const uint8_t* bytes, std::size_t size) const;
};

// How many of the bytes of `utf8` (as Encode makes them) fit in `maxBytes`
// without cutting a character: never inside a sequence, and never between
// the two halves of a surrogate pair.
std::size_t Utf8CutLength(std::string_view utf8, std::size_t maxBytes);
