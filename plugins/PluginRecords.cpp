#include "plugins/PluginRecords.h"

#include <algorithm>

namespace {

// PluginInfo.
constexpr std::size_t kInfoIdOffset = 0;
// The fields lie end to end, with two bytes for each text unit: 2 + 32 * 2 = 66, 66 + 100 * 2 =
// 266, 266 + 200 = 466. A changed length moves all that follows.
constexpr std::size_t kInfoNameOffset = 2;
constexpr std::size_t kInfoNameUnits = 32;
constexpr std::size_t kInfoDescriptionOffset = 66;
constexpr std::size_t kInfoDescriptionUnits = 100;
constexpr std::size_t kInfoRemarkOffset = 266;
constexpr std::size_t kInfoRemarkUnits = 100;
constexpr std::size_t kInfoAppPathOffset = 466;
constexpr std::size_t kInfoAppPathUnits = 255;

// PluginRequest.
constexpr std::size_t kRequestKindOffset = 0;
constexpr std::size_t kRequestProgOffset = 4;
constexpr std::size_t kRequestCommandOffset = 5;
constexpr std::size_t kRequestParamOffset = 6;
constexpr std::size_t kRequestParam2Offset = 7;
constexpr std::size_t kRequestWindowOffset = 12;

// PluginResult.
constexpr std::size_t kResultHandledOffset = 0;
constexpr std::size_t kResultValuesOffset = 8;
constexpr std::size_t kResultTextOffset = 12;
constexpr std::size_t kTextUnits = 128;
constexpr std::size_t kResultItemCountOffset = 268;
constexpr std::size_t kResultItemsOffset = 272;
// An item is a 4-byte number and 128 text units: 4 + 256 = 260.
constexpr std::size_t kItemSize = 260;
constexpr std::size_t kItemTextOffset = 4;

uint16_t ReadU16Le(std::span<const uint8_t> bytes, std::size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t ReadU32Le(std::span<const uint8_t> bytes, std::size_t offset) {
    // Each byte is widened before its shift, as a high byte of 0x80 shifted by 24 would not fit a
    // signed int.
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void StoreU32Le(uint8_t* out, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Half of a surrogate pair on its own stands for no character: it becomes
// U+FFFD, so every text from a plug-in is sound UTF-16 and reaches the
// phone and the dialogs as sound UTF-8.
void ReplaceUnpairedSurrogates(std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            text[i] = u'\uFFFD';
        }
    }
}

// A text field of `units` units: up to its zero unit. A field the plug-in
// filled to the end keeps all but the last unit, where its zero belongs;
// a character whose pair that cut would split is left out whole.
std::u16string ReadTextField(std::span<const uint8_t> bytes, std::size_t offset,
                             std::size_t units) {
    std::u16string text;
    bool bEnded = false;
    for (std::size_t i = 0; i + 1 < units; ++i) {
        const char16_t unit = ReadU16Le(bytes, offset + 2 * i);
        if (unit == 0) {
            bEnded = true;
            break;
        }
        text.push_back(unit);
    }
    if (!bEnded && !text.empty() && IsHighSurrogate(text.back()) &&
        IsLowSurrogate(ReadU16Le(bytes, offset + 2 * text.size()))) {
        text.pop_back();
    }
    ReplaceUnpairedSurrogates(text);
    return text;
}

}  // namespace

PluginInfoFields ParsePluginInfo(std::span<const uint8_t, kPluginInfoSize> bytes) {
    PluginInfoFields info;
    info.id = bytes[kInfoIdOffset];
    info.name = ReadTextField(bytes, kInfoNameOffset, kInfoNameUnits);
    info.description = ReadTextField(bytes, kInfoDescriptionOffset, kInfoDescriptionUnits);
    info.remark = ReadTextField(bytes, kInfoRemarkOffset, kInfoRemarkUnits);
    info.appPath = ReadTextField(bytes, kInfoAppPathOffset, kInfoAppPathUnits);
    return info;
}

PluginResultFields ParsePluginResult(std::span<const uint8_t, kPluginResultSize> bytes) {
    PluginResultFields result;
    // Just the value 1 counts as handled; AccessPlugin tests the same byte in the same way.
    result.handled = bytes[kResultHandledOffset] == 1;
    std::copy_n(bytes.begin() + kResultValuesOffset, result.values.size(), result.values.begin());
    result.text = ReadTextField(bytes, kResultTextOffset, kTextUnits);
    const auto count = static_cast<int32_t>(ReadU32Le(bytes, kResultItemCountOffset));
    // Negative counts become 0 before the cast: -1 turned into std::size_t first would be huge and
    // end up as kPluginMaxItems.
    const std::size_t items =
        std::min(static_cast<std::size_t>(std::max(count, int32_t{0})), kPluginMaxItems);
    result.items.reserve(items);
    for (std::size_t i = 0; i < items; ++i) {
        // Item 2, for example, starts at 272 + 2 * 260 = 792 and its text at 796.
        const std::size_t item = kResultItemsOffset + i * kItemSize;
        result.items.push_back(PluginListItemFields{static_cast<int32_t>(ReadU32Le(bytes, item)),
                                              ReadTextField(bytes, item + kItemTextOffset,
                                                            kTextUnits)});
    }
    return result;
}

PluginRequestBytes EncodePluginRequest(const PluginRequestFields& request) {
    // The block starts zeroed, so bytes 8 to 11, which no field covers, go out as zeros.
    PluginRequestBytes bytes{};
    StoreU32Le(bytes.data() + kRequestKindOffset, request.kind);
    bytes[kRequestProgOffset] = request.prog;
    bytes[kRequestCommandOffset] = request.command;
    bytes[kRequestParamOffset] = request.param;
    bytes[kRequestParam2Offset] = request.param2;
    StoreU32Le(bytes.data() + kRequestWindowOffset, request.window);
    return bytes;
}
