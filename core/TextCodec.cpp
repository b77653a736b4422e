#include "core/TextCodec.h"

std::string CTextCodec::Encode(std::u16string_view text) const {
    // Each unit on its own, surrogate halves included: the phone puts the
    // pair back together from the two three-byte sequences.
    std::string out;
    out.reserve(text.size() * 3);
    for (char16_t unit : text) AppendUtf8Unit(out, unit);
    return out;
}

std::u16string CTextCodec::Decode(const uint8_t* bytes, std::size_t size) const {
    return DecodeUtf8(bytes, size, Utf8Rules::PerUnit);
}

std::size_t Utf8CutLength(std::string_view utf8, std::size_t maxBytes) {
    if (utf8.size() <= maxBytes) return utf8.size();
    std::size_t length = maxBytes;
    // A cut inside a character would leave a lead byte before whatever
    // follows, which the phone's decoder takes as the rest of it.
    while (length > 0 && (static_cast<uint8_t>(utf8[length]) & 0xC0) == 0x80) --length;
    // The first half of a pair (0xED 0xA0-0xAF ..) without its second.
    if (length >= 3 && static_cast<uint8_t>(utf8[length - 3]) == 0xED &&
        (static_cast<uint8_t>(utf8[length - 2]) & 0xF0) == 0xA0) {
        length -= 3;
    }
    return length;
}
