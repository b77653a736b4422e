#include "base/Utf8.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

void AppendByte(std::string& out, unsigned value) { out.push_back(static_cast<char>(value)); }

// Appends the 1 to 3 bytes of one value below 0x10000.
void AppendUpTo3Bytes(std::string& out, unsigned value) {
    if (value < 0x80) {
        AppendByte(out, value);
    } else if (value < 0x800) {
        AppendByte(out, 0xC0 | (value >> 6));
        AppendByte(out, 0x80 | (value & 0x3F));
    } else {
        AppendByte(out, 0xE0 | (value >> 12));
        AppendByte(out, 0x80 | ((value >> 6) & 0x3F));
        AppendByte(out, 0x80 | (value & 0x3F));
    }
}

void AppendCodePoint(std::u16string& out, uint32_t codePoint) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 | (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF)));
}

// How many continuation bytes follow at `pos`, looking at no more than `wanted`
// and never past `size`.
std::size_t CountContinuations(const uint8_t* bytes, std::size_t size, std::size_t pos,
                               std::size_t wanted) {
    std::size_t count = 0;
    while (count < wanted && pos + count < size && IsContinuation(bytes[pos + count])) ++count;
    return count;
}

uint32_t Payload(const uint8_t* bytes, std::size_t pos, std::size_t count, uint32_t lead) {
    uint32_t value = lead;
    for (std::size_t k = 0; k < count; ++k) value = (value << 6) | (bytes[pos + k] & 0x3Fu);
    return value;
}

struct LeadByte {
    std::size_t continuations;  // 0 for a byte that cannot start a sequence
    uint32_t payload;
};

LeadByte ClassifyLead(uint8_t byte) {
    if ((byte & 0xF8) == 0xF0) return {3, byte & 0x07u};
    if ((byte & 0xF0) == 0xE0) return {2, byte & 0x0Fu};
    if ((byte & 0xE0) == 0xC0) return {1, byte & 0x1Fu};
    return {0, 0};
}

}  // namespace

std::u16string DecodeUtf8(const uint8_t* bytes, std::size_t size, Utf8Rules rules) {
    static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    out.reserve(size);
    std::size_t pos = 0;
    while (pos < size && !(rules == Utf8Rules::PerUnit && bytes[pos] == 0)) {
        const uint8_t byte = bytes[pos++];
        if (byte < 0x80) {
            out.push_back(byte);
            continue;
        }
        const LeadByte lead = ClassifyLead(byte);
        const std::size_t got = CountContinuations(bytes, size, pos, lead.continuations);
        if (lead.continuations == 0 || got < lead.continuations) {
            out.push_back(kReplacement);
            pos += got;
            continue;
        }
        const uint32_t value = Payload(bytes, pos, got, lead.payload);
        pos += got;
        const bool refused = rules == Utf8Rules::PerUnit
                                 ? value == 0
                                 : value < kSmallest[got] || (value >= 0xD800 && value <= 0xDFFF);
        if (refused || value > 0x10FFFF) {
            out.push_back(kReplacement);
        } else {
            AppendCodePoint(out, value);
        }
    }
    return out;
}

void AppendUtf8Unit(std::string& out, char16_t unit) { AppendUpTo3Bytes(out, unit); }

void AppendUtf8CodePoint(std::string& out, char32_t codePoint) {
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = kReplacement;
    if (codePoint < 0x10000) {
        AppendUpTo3Bytes(out, codePoint);
    } else if (codePoint <= 0x10FFFF) {
        AppendByte(out, 0xF0 | (codePoint >> 18));
        AppendByte(out, 0x80 | ((codePoint >> 12) & 0x3F));
        AppendByte(out, 0x80 | ((codePoint >> 6) & 0x3F));
        AppendByte(out, 0x80 | (codePoint & 0x3F));
    } else {
        AppendUpTo3Bytes(out, kReplacement);
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    return DecodeUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                      Utf8Rules::Strict);
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8CodePoint(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                                         (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (high || low) {
            AppendUpTo3Bytes(out, kReplacement);  // a half without its partner
        } else {
            AppendUpTo3Bytes(out, unit);
        }
    }
    return out;
}
