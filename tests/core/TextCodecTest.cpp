#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/TextCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Decodes from a heap copy of exactly `bytes`, so a read past the end is a
// read past the allocation (and a sanitizer build reports it).
std::u16string DecodeExact(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return CTextCodec().Decode(copy.get(), bytes.size());
}

TEST(TextCodecTest, EachUnitIsEncodedOnItsOwnAndDecodesBack) {
    struct Case {
        std::u16string text;
        Bytes bytes;
    };
    // The rows take both sides of each length change: 7F and 80, 7FF and 800. U+0105 is 4 * 64 +
    // 5, which gives 0xC0 + 4 and 0x80 + 5, so C4 85.
    const Case cases[] = {
        {u"A", {0x41}},
        {u"\u007F", {0x7F}},
        {u"\u0080", {0xC2, 0x80}},
        {u"\u0105", {0xC4, 0x85}},  // ą
        {u"\u07FF", {0xDF, 0xBF}},
        {u"\u0800", {0xE0, 0xA0, 0x80}},
        {u"\u20AC", {0xE2, 0x82, 0xAC}},  // €
        {u"\uFFFF", {0xEF, 0xBF, 0xBF}},
        // U+1F600 as its two surrogate halves, three bytes each.
        {u"\U0001F600", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}},
        {u"Zażółć €", {'Z', 'a', 0xC5, 0xBC, 0xC3, 0xB3, 0xC5, 0x82, 0xC4, 0x87, ' ', 0xE2, 0x82, 0xAC}},
    };
    const CTextCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(ToBytes(codec.Encode(c.text)), c.bytes);
        EXPECT_EQ(DecodeExact(c.bytes), c.text);
    }
}

TEST(TextCodecTest, MalformedInputDecodesWithinItsBounds) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::u16string text;
    };
    // A sequence that is cut or broken costs one U+FFFD, however many of its bytes were there, and
    // the byte that broke it is read afresh: E2 'A' 'B' keeps both letters.
    const Case cases[] = {
        {"text ends at its zero", {'A', 0, 'B'}, u"A"},
        {"two-byte sequence cut by the end", {'A', 0xC4}, u"A\uFFFD"},
        {"three-byte sequence cut by the end", {0xE2, 0x82}, u"\uFFFD"},
        {"three-byte sequence cut by a zero", {0xE2, 0x82, 0, 0xAC}, u"\uFFFD"},
        {"sequence broken by a plain byte", {0xE2, 'A', 'B'}, u"\uFFFDAB"},
        {"lone continuation bytes", {0x80, 'A', 0xBF}, u"\uFFFDA\uFFFD"},
        {"byte that starts nothing", {0xFF, 'A'}, u"\uFFFDA"},
        {"overlong zero", {0xC0, 0x80, 'A'}, u"\uFFFDA"},
        {"four-byte sequence from a standard encoder", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
        {"four-byte sequence cut short", {0xF0, 0x9F, 0x98}, u"\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeExact(c.bytes), c.text);
    }
    // The size bounds the read even when a sequence would run on.
    const Bytes euro{0xE2, 0x82, 0xAC};
    EXPECT_EQ(CTextCodec().Decode(euro.data(), 2), u"\uFFFD");
    EXPECT_EQ(CTextCodec().Decode(euro.data(), 0), u"");
}

TEST(TextCodecTest, StandardConversionsReplaceWhatIsNotValid) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    const Case valid[] = {
        {"ascii", "Telvanta", u"Telvanta"},
        {"two and three bytes", "\xC4\x85\xE2\x82\xAC", u"\u0105\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : valid) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
    // Here ED A0 80 is refused, whereas CTextCodec reads such three-byte halves back.
    const Case invalidUtf8[] = {
        {"cut by the end", "a\xC3", u"a\uFFFD"},
        {"lone continuation", "\x80z", u"\uFFFDz"},
        {"overlong", "\xC0\xAF", u"\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
        {"bytes that start nothing", "\xFE\xFF", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : invalidUtf8) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t{0xD83D}}), "a\xEF\xBF\xBD");
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' would
    // be read as part of \xBD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t{0xDE00}, u'b'}), "\xEF\xBF\xBD" "b");
}

TEST(TextCodecTest, OneCharacterIsAppendedAsWellFormedUtf8) {
    const std::pair<char32_t, std::string> cases[] = {
        {U'A', "A"},
        {U'\u0105', "\xC4\x85"},
        {U'\u20AC', "\xE2\x82\xAC"},
        {U'\U0001F600', "\xF0\x9F\x98\x80"},
        {char32_t{0xD800}, "\xEF\xBF\xBD"},    // a surrogate is no character
        {char32_t{0x110000}, "\xEF\xBF\xBD"},  // past the last one
    };
    for (const auto& [codePoint, utf8] : cases) {
        std::string out = "x";
        AppendUtf8CodePoint(out, codePoint);
        EXPECT_EQ(out, "x" + utf8) << static_cast<uint32_t>(codePoint);
    }
}

}  // namespace
