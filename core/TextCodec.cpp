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
