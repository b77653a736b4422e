#include "platform/linux/VirtualKeyMap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <array>

namespace {

struct VirtualKeyRow {
    uint8_t virtualKey = 0;
    uint8_t count = 0;                 // keysyms in use, 1 or 2
    std::array<Keysym, 2> keysyms{};   // preferred first, then a stand-in
};

constexpr VirtualKeyRow Row(uint8_t virtualKey, Keysym keysym) { return {virtualKey, 1, {keysym, 0}}; }
constexpr VirtualKeyRow Row(uint8_t virtualKey, Keysym keysym, Keysym standIn) {
    return {virtualKey, 2, {keysym, standIn}};
}

// The keys with a name of their own. The side-less modifiers fall back to the
// right-hand key on a layout without the left one. Right Alt is the AltGr key
// on layouts that have one instead of a second Alt, which is what it is there.
constexpr VirtualKeyRow kNamedKeys[] = {
    Row(8, XKB_KEY_BackSpace),
    Row(9, XKB_KEY_Tab),
    Row(13, XKB_KEY_Return),
    Row(16, XKB_KEY_Shift_L, XKB_KEY_Shift_R),
    Row(17, XKB_KEY_Control_L, XKB_KEY_Control_R),
    Row(18, XKB_KEY_Alt_L, XKB_KEY_Alt_R),
    Row(19, XKB_KEY_Pause),
    Row(20, XKB_KEY_Caps_Lock),
    Row(27, XKB_KEY_Escape),
    Row(32, XKB_KEY_space),
    Row(33, XKB_KEY_Prior),
    Row(34, XKB_KEY_Next),
    Row(35, XKB_KEY_End),
    Row(36, XKB_KEY_Home),
    Row(37, XKB_KEY_Left),
    Row(38, XKB_KEY_Up),
    Row(39, XKB_KEY_Right),
    Row(40, XKB_KEY_Down),
    Row(44, XKB_KEY_Print),
    Row(45, XKB_KEY_Insert),
    Row(46, XKB_KEY_Delete),
    Row(91, XKB_KEY_Super_L, XKB_KEY_Super_R),
    Row(92, XKB_KEY_Super_R, XKB_KEY_Super_L),
    Row(93, XKB_KEY_Menu),
    Row(106, XKB_KEY_KP_Multiply),
    Row(107, XKB_KEY_KP_Add),
    Row(108, XKB_KEY_KP_Separator),
    Row(109, XKB_KEY_KP_Subtract),
    Row(110, XKB_KEY_KP_Decimal, XKB_KEY_KP_Separator),
    Row(111, XKB_KEY_KP_Divide),
    Row(144, XKB_KEY_Num_Lock),
    Row(145, XKB_KEY_Scroll_Lock),
    Row(160, XKB_KEY_Shift_L),
    Row(161, XKB_KEY_Shift_R),
    Row(162, XKB_KEY_Control_L),
    Row(163, XKB_KEY_Control_R),
    Row(164, XKB_KEY_Alt_L),
    Row(165, XKB_KEY_Alt_R, XKB_KEY_ISO_Level3_Shift),
    // The punctuation keys, by the character their key bears on a US keyboard.
    Row(186, XKB_KEY_semicolon),
    Row(187, XKB_KEY_equal),
    Row(188, XKB_KEY_comma),
    Row(189, XKB_KEY_minus),
    Row(190, XKB_KEY_period),
    Row(191, XKB_KEY_slash),
    Row(192, XKB_KEY_grave),
    Row(219, XKB_KEY_bracketleft),
    Row(220, XKB_KEY_backslash),
    Row(221, XKB_KEY_bracketright),
    Row(222, XKB_KEY_apostrophe),
};

// Letters, digits, keypad digits and function keys run in parallel in both
// numberings, so they are computed rather than listed.
constexpr int kSeriesRows = 26 + 10 + 10 + 24;

constexpr std::array<VirtualKeyRow, kSeriesRows> BuildSeries() {
    std::array<VirtualKeyRow, kSeriesRows> rows{};
    size_t next = 0;
    for (uint8_t i = 0; i < 26; ++i) rows[next++] = Row(static_cast<uint8_t>('A' + i), XKB_KEY_a + i);
    for (uint8_t i = 0; i < 10; ++i) rows[next++] = Row(static_cast<uint8_t>('0' + i), XKB_KEY_0 + i);
    for (uint8_t i = 0; i < 10; ++i) rows[next++] = Row(static_cast<uint8_t>(96 + i), XKB_KEY_KP_0 + i);
    for (uint8_t i = 0; i < 24; ++i) rows[next++] = Row(static_cast<uint8_t>(112 + i), XKB_KEY_F1 + i);
    return rows;
}

constexpr std::array<VirtualKeyRow, kSeriesRows> kSeriesKeys = BuildSeries();

template <typename Visit>
const VirtualKeyRow* FindRow(Visit matches) {
    for (const VirtualKeyRow& row : kSeriesKeys)
        if (matches(row)) return &row;
    for (const VirtualKeyRow& row : kNamedKeys)
        if (matches(row)) return &row;
    return nullptr;
}

}  // namespace

std::span<const Keysym> KeysymsForVirtualKey(uint8_t virtualKey) {
    const VirtualKeyRow* row = FindRow([&](const VirtualKeyRow& r) { return r.virtualKey == virtualKey; });
    if (!row) return {};
    return std::span<const Keysym>(row->keysyms.data(), row->count);
}

std::optional<uint8_t> VirtualKeyForKeysym(Keysym keysym) {
    // A keysym that is some code's stand-in belongs to the code that prefers it.
    if (const VirtualKeyRow* row = FindRow([&](const VirtualKeyRow& r) { return r.keysyms[0] == keysym; }))
        return row->virtualKey;
    if (const VirtualKeyRow* row =
            FindRow([&](const VirtualKeyRow& r) { return r.count > 1 && r.keysyms[1] == keysym; }))
        return row->virtualKey;
    return std::nullopt;
}
