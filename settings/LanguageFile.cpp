#include "settings/LanguageFile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ProgramFiles.h"

namespace {

// Windows-1250 bytes 0x80 to 0xFF (the unassigned ones as U+FFFD); the bytes
// below 0x80 are ASCII.
constexpr std::array<char16_t, 128> kWindows1250High = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,  // 88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,  // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,  // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,  // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,  // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,  // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,  // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,  // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,  // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,  // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,  // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,  // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,  // F8
};

// What a lead byte says of its sequence; length 0 for a byte that cannot lead.
struct Utf8Lead {
    std::size_t length;
    char32_t bits;
    char32_t smallest;
};

Utf8Lead ClassifyLead(uint8_t lead) {
    if ((lead & 0xE0) == 0xC0) return {2, char32_t{lead} & 0x1F, 0x80};
    if ((lead & 0xF0) == 0xE0) return {3, char32_t{lead} & 0x0F, 0x800};
    if ((lead & 0xF8) == 0xF0) return {4, char32_t{lead} & 0x07, 0x10000};
    return {0, 0, 0};
}

bool IsContinuationByte(uint8_t byte) { return (byte & 0xC0) == 0x80; }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// The walks over a whole file go sixteen bytes or units at a time with no
// branch inside a block, which the compiler turns into a few vector
// instructions; the unit-by-unit walk only runs in the block where the
// search ends. A language file is tens of kilobytes, read at every start
// and at every change of language.
constexpr std::size_t kBlock = 16;

// How many bytes from `from` on are ASCII.
std::size_t AsciiRunLength(std::string_view bytes, std::size_t from) {
    const auto* const data = reinterpret_cast<const uint8_t*>(bytes.data());
    std::size_t at = from;
    while (bytes.size() - at >= kBlock) {
        unsigned high = 0;
        for (std::size_t i = 0; i < kBlock; ++i) high |= data[at + i];
        if (high >= 0x80) break;
        at += kBlock;
    }
    while (at < bytes.size() && data[at] < 0x80) ++at;
    return at - from;
}

// The first unit from `from` on that is `a` or `b`; npos when there is none.
std::size_t FindEither(std::u16string_view text, std::size_t from, char16_t a, char16_t b) {
    const char16_t* const data = text.data();
    std::size_t at = std::min(from, text.size());
    while (text.size() - at >= kBlock) {
        bool found = false;
        for (std::size_t i = 0; i < kBlock; ++i) found |= (data[at + i] == a) | (data[at + i] == b);
        if (found) break;
        at += kBlock;
    }
    for (; at < text.size(); ++at) {
        if (data[at] == a || data[at] == b) return at;
    }
    return std::u16string_view::npos;
}

bool IsTrailingWhiteSpace(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n' || unit == u'\v' ||
           unit == u'\f';
}

std::u16string WithoutTrailingWhiteSpace(std::u16string_view text) {
    std::size_t end = text.size();
    while (end > 0 && IsTrailingWhiteSpace(text[end - 1])) --end;
    return std::u16string(text.substr(0, end));
}

// One line's strings. Only the text before the first ";" is cut into pieces
// of the line limit: a remark, however long, never turns into a string, and
// a comment line is a comment whatever its length. A NUL cannot be shown in
// any window, so it ends the text like a ";".
void AppendLineStrings(std::u16string_view line, std::vector<std::u16string>& strings,
                       std::size_t lineLimit) {
    // The line end goes first, so a line of exactly the limit plus CR is one
    // string. Other white space is only trimmed from each piece: a long line
    // is cut by its length as it stands, so its spaces count.
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == u';') return;
    std::u16string_view text = line.substr(0, FindEither(line, 0, u';', u'\0'));
    do {
        std::size_t length = std::min(text.size(), std::max<std::size_t>(lineLimit, 1));
        // Never split a character in two.
        if (length < text.size() && length > 1 && IsHighSurrogate(text[length - 1])) --length;
        strings.push_back(WithoutTrailingWhiteSpace(text.substr(0, length)));
        text.remove_prefix(length);
    } while (!text.empty());
}

}  // namespace

bool DecodeUtf8Strictly(std::string_view bytes, std::u16string& text) {
    // Never more units than bytes: the text is made that long once, written
    // in place and cut to what it holds.
    text.assign(bytes.size(), u'\0');
    char16_t* const out = text.data();
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t lead = static_cast<uint8_t>(bytes[i]);
        if (lead < 0x80) {
            // A run of ASCII, most of a language file, goes in at once.
            const std::size_t run = AsciiRunLength(bytes, i);
            for (std::size_t k = 0; k < run; ++k) out[written + k] = static_cast<uint8_t>(bytes[i + k]);
            written += run;
            i += run;
            continue;
        }
        const Utf8Lead form = ClassifyLead(lead);
        if (form.length == 0) return false;
        const std::size_t length = form.length;
        char32_t codePoint = form.bits;
        if (bytes.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const uint8_t next = static_cast<uint8_t>(bytes[i + k]);
            if (!IsContinuationByte(next)) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong forms would let one character hide behind several spellings.
        if (codePoint < form.smallest || codePoint > 0x10FFFF) return false;
        if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return false;
        // Two units only for four bytes.
        if (codePoint < 0x10000) {
            out[written++] = static_cast<char16_t>(codePoint);
        } else {
            const char32_t offset = codePoint - 0x10000;
            out[written++] = static_cast<char16_t>(0xD800 + (offset >> 10));
            out[written++] = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
        }
        i += length;
    }
    text.resize(written);
    return true;
}

std::u16string DecodeWindows1250(std::string_view bytes) {
    // One unit per byte, written in place.
    std::u16string text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        text[i] = byte < 0x80 ? char16_t{byte} : kWindows1250High[byte - 0x80];
    }
    return text;
}

std::u16string DecodeLanguageBytes(std::string_view bytes) {
    // Some editors start UTF-8 files with a byte-order mark; left in, it
    // would hide a leading comment and shift every number by one.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::string_view body = bytes;
    if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
    std::u16string text;
    if (DecodeUtf8Strictly(body, text)) return text;
    return DecodeWindows1250(bytes);
}

std::vector<std::u16string> SplitLanguageStrings(std::u16string_view text, std::size_t lineLimit) {
    std::vector<std::u16string> strings;
    std::size_t start = 0;
    // Text after the last line end is a line of its own only when it is not
    // empty: a file that ends with a line end has no extra blank line.
    while (start < text.size()) {
        const std::size_t end = FindEither(text, start, u'\n', u'\n');
        const std::size_t lineEnd = end == std::u16string_view::npos ? text.size() : end;
        AppendLineStrings(text.substr(start, lineEnd - start), strings, lineLimit);
        start = lineEnd + 1;
    }
    return strings;
}

bool ReadLanguageFile(const std::filesystem::path& path, std::vector<std::u16string>& strings,
                      std::size_t lineLimit) {
    strings.clear();
    // One byte past the limit tells a file that is too large.
    std::vector<uint8_t> bytes;
    if (ReadRegularFile(path, kLanguageFileByteLimit + 1, bytes) != FileReadResult::Read) return false;
    if (bytes.size() > kLanguageFileByteLimit) return true;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    strings = SplitLanguageStrings(DecodeLanguageBytes(text), lineLimit);
    return true;
}
