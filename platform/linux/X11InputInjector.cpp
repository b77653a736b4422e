#include "platform/linux/X11InputInjector.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unordered_map>

#include "platform/linux/X11Connection.h"

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// At most this many keycodes are lent out at once; a text with more distinct
// missing characters gives them back and starts over.
constexpr size_t kMaxSpareKeys = 16;

// Many programs read the new keyboard map only when they handle the change
// notice, which may be after our key event. Giving a lent key back at once
// would let them read the restored map and type nothing, so the keys are
// given back at the end of the text, after a pause that grows with the
// notices such a program has to work through.
constexpr std::chrono::milliseconds kSpareKeyGrace{25};
constexpr std::chrono::milliseconds kSpareKeyGracePerKey{5};

constexpr int kWireMin = -32768;
constexpr int kWireMax = 32767;

int16_t ToWireCoordinate(int value) { return static_cast<int16_t>(std::clamp(value, kWireMin, kWireMax)); }

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The keysym a character is typed with. A line feed is typed as Enter, as a
// text editor would take it.
Keysym KeysymForCharacter(char32_t c) {
    if (c == 0 || c > 0x10FFFF || IsSurrogate(c)) return XKB_KEY_NoSymbol;
    if (c == U'\n') return XKB_KEY_Return;
    return xkb_utf32_to_keysym(c);
}

}  // namespace

// What the server's keyboard does now: its keymap, the current group, which
// key bears each keysym unmodified, and the core modifier map.
class X11KeyboardLayout {
public:
    struct Placement {
        xcb_keycode_t keycode;
        xkb_mod_mask_t mods;  // real modifiers that reach the level
    };

    static std::unique_ptr<X11KeyboardLayout> Read(xcb_connection_t* connection, int32_t device) {
        std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                           &xkb_context_unref);
        if (!context) return nullptr;
        xkb_keymap* keymap =
            xkb_x11_keymap_new_from_device(context.get(), connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return nullptr;
        std::unique_ptr<X11KeyboardLayout> layout(new X11KeyboardLayout(keymap));
        layout->ReadModifierMap(connection);
        if (!layout->ReadState(connection, device)) return nullptr;
        return layout;
    }

    ~X11KeyboardLayout() {
        if (m_pState) xkb_state_unref(m_pState);
        xkb_keymap_unref(m_pKeymap);
    }

    // The group can change without the keymap changing (a layout switch):
    // the server's state notices give the new one.
    void SetGroups(const X11Connection::KeyboardGroups& groups) {
        xkb_state_update_mask(m_pState, 0, 0, 0, static_cast<xkb_layout_index_t>(groups.base),
                              static_cast<xkb_layout_index_t>(groups.latched),
                              static_cast<xkb_layout_index_t>(groups.locked));
        UseEffectiveGroup();
    }

    xcb_keycode_t BaseKeycode(Keysym keysym) const {
        auto it = m_baseKeycodes.find(keysym);
        return it == m_baseKeycodes.end() ? 0 : it->second;
    }

    // The key that bears the virtual key's keysym unmodified; 0 for none.
    // Kept per code once looked up: every key event asks.
    xcb_keycode_t BaseKeycodeForVirtualKey(uint8_t virtualKey) const {
        int16_t& known = m_virtualKeyKeycodes[virtualKey];
        if (known < 0) {
            known = 0;
            for (Keysym keysym : KeysymsForVirtualKey(virtualKey)) {
                if (const xcb_keycode_t keycode = BaseKeycode(keysym)) {
                    known = keycode;
                    break;
                }
            }
        }
        return static_cast<xcb_keycode_t>(known);
    }

    Keysym BaseKeysym(xcb_keycode_t keycode) const {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, LayoutOf(keycode), 0, &syms);
        return count > 0 ? syms[0] : XKB_KEY_NoSymbol;
    }

    uint8_t ModifiersOf(xcb_keycode_t keycode) const { return m_modifierMap[keycode]; }

    // Every key and level of the current group that types `keysym`, fewest
    // modifiers first, then by keycode.
    std::vector<Placement> PlacementsOf(Keysym keysym) const {
        std::vector<Placement> placements;
        ForEachKeycode([&](xcb_keycode_t keycode) {
            const xkb_layout_index_t layout = LayoutOf(keycode);
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_pKeymap, keycode, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                if (!LevelHas(keycode, layout, level, keysym)) continue;
                std::array<xkb_mod_mask_t, 16> masks{};
                size_t count = xkb_keymap_key_get_mods_for_level(m_pKeymap, keycode, layout, level, masks.data(),
                                                                 masks.size());
                if (count == 0 && level == 0) masks[count++] = 0;
                for (size_t i = 0; i < count; ++i) placements.push_back({keycode, masks[i]});
            }
        });
        std::stable_sort(placements.begin(), placements.end(), [](const Placement& a, const Placement& b) {
            const int bitsA = std::popcount(a.mods), bitsB = std::popcount(b.mods);
            return bitsA != bitsB ? bitsA < bitsB : a.keycode < b.keycode;
        });
        return placements;
    }

    // Keycodes that type nothing in any group and move no modifier, highest
    // first: those are the ones a real keyboard is least likely to send.
    std::vector<xcb_keycode_t> EmptyKeycodes() const {
        std::vector<xcb_keycode_t> empty;
        ForEachKeycode([&](xcb_keycode_t keycode) {
            if (m_modifierMap[keycode] == 0 && !HasAnyKeysym(keycode)) empty.push_back(keycode);
        });
        std::reverse(empty.begin(), empty.end());
        return empty;
    }

private:
    explicit X11KeyboardLayout(xkb_keymap* keymap) : m_pKeymap(keymap) {}

    // Asked once with the keymap; false when the server did not answer.
    bool ReadState(xcb_connection_t* connection, int32_t device) {
        m_pState = xkb_x11_state_new_from_device(m_pKeymap, connection, device);
        if (!m_pState) return false;
        UseEffectiveGroup();
        return true;
    }

    void UseEffectiveGroup() {
        const xkb_layout_index_t group = xkb_state_serialize_layout(m_pState, XKB_STATE_LAYOUT_EFFECTIVE);
        if (group != m_group || m_baseKeycodes.empty()) {
            m_group = group;
            IndexBaseLevels();
        }
    }

    template <typename Visit>
    void ForEachKeycode(Visit visit) const {
        const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_pKeymap), 8);
        const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(m_pKeymap), 255);
        for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) visit(static_cast<xcb_keycode_t>(keycode));
    }

    xkb_layout_index_t LayoutOf(xcb_keycode_t keycode) const {
        // The state folds the group into the key's own range of groups.
        return m_pState ? xkb_state_key_get_layout(m_pState, keycode) : 0;
    }

    bool LevelHas(xcb_keycode_t keycode, xkb_layout_index_t layout, xkb_level_index_t level, Keysym keysym) const {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, layout, level, &syms);
        return std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0);
    }

    bool HasAnyKeysym(xcb_keycode_t keycode) const {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_pKeymap, keycode);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_pKeymap, keycode, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                if (xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, layout, level, &syms) > 0) return true;
            }
        }
        return false;
    }

    void IndexBaseLevels() {
        m_virtualKeyKeycodes.fill(-1);
        m_baseKeycodes.clear();
        ForEachKeycode([&](xcb_keycode_t keycode) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, LayoutOf(keycode), 0, &syms);
            for (int i = 0; i < count; ++i) m_baseKeycodes.emplace(syms[i], keycode);  // lowest keycode wins
        });
    }

    void ReadModifierMap(xcb_connection_t* connection) {
        std::unique_ptr<xcb_get_modifier_mapping_reply_t, FreeDeleter> reply(
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
        if (!reply) return;
        const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (const xcb_keycode_t keycode = keycodes[modifier * perModifier + i])
                    m_modifierMap[keycode] = static_cast<uint8_t>(m_modifierMap[keycode] | (1u << modifier));
    }

    xkb_keymap* m_pKeymap;
    xkb_state* m_pState = nullptr;
    xkb_layout_index_t m_group = XKB_LAYOUT_INVALID;
    std::unordered_map<Keysym, xcb_keycode_t> m_baseKeycodes;
    mutable std::array<int16_t, 256> m_virtualKeyKeycodes{};  // -1: not looked up yet
    std::array<uint8_t, 256> m_modifierMap{};
};

X11InputInjector::X11InputInjector(X11Connection& connection) : m_connection(connection) {}

X11InputInjector::~X11InputInjector() {
    if (!IsUsable()) return;
    std::lock_guard lock(m_mutex);
    // A key left down by XTest stays down after we are gone.
    ReleaseHeldKeys();
    RestoreSpareKeys();
    xcb_flush(m_connection.Get());
}

bool X11InputInjector::IsUsable() const {
    return m_connection.IsOpen() && m_connection.HasXTest() && m_connection.HasXkb();
}

void X11InputInjector::BeginEntry() {
    if (m_bInEntry) return;
    m_bInEntry = true;
    // No round trip: the notices read here keep the keymap and the group
    // current, and an entry is only its key events and one flush.
    m_connection.PumpEvents();
    if (!m_pLayout || m_layoutGeneration != m_connection.KeyboardMappingGeneration()) {
        RefreshLayout();
    } else if (m_stateGeneration != m_connection.KeyboardStateGeneration()) {
        m_stateGeneration = m_connection.KeyboardStateGeneration();
        m_pLayout->SetGroups(m_connection.LastKeyboardGroups());
    }
}

void X11InputInjector::RefreshLayout() {
    // Read the count first: a change while the map is being read makes the
    // next entry read it again.
    const uint64_t generation = m_connection.KeyboardMappingGeneration();
    // The state read with the keymap is newer than any notice counted so far.
    const uint64_t stateGeneration = m_connection.KeyboardStateGeneration();
    m_pLayout = X11KeyboardLayout::Read(m_connection.Get(), m_connection.CoreKeyboard());
    if (!m_pLayout) return;
    m_layoutGeneration = generation;
    m_stateGeneration = stateGeneration;
    AdoptSpareKeys();
}

void X11InputInjector::AdoptSpareKeys() {
    // Keys still lent (held down across entries) stay ours; the free ones are
    // chosen afresh from the new map.
    std::erase_if(m_spareKeys, [](const SpareKey& spare) { return spare.keysym == 0; });
    for (xcb_keycode_t keycode : m_pLayout->EmptyKeycodes()) {
        if (m_spareKeys.size() >= kMaxSpareKeys) break;
        const bool known = std::any_of(m_spareKeys.begin(), m_spareKeys.end(),
                                       [&](const SpareKey& spare) { return spare.keycode == keycode; });
        if (!known) m_spareKeys.push_back({keycode, 0});
    }
}

xcb_keycode_t X11InputInjector::BaseKeycodeForVirtualKey(uint8_t virtualKey) const {
    if (!m_pLayout) return 0;
    return m_pLayout->BaseKeycodeForVirtualKey(virtualKey);
}

xcb_keycode_t X11InputInjector::KeycodeForVirtualKey(uint8_t virtualKey) {
    const std::span<const Keysym> keysyms = KeysymsForVirtualKey(virtualKey);
    if (keysyms.empty() || !m_pLayout) return 0;
    if (const xcb_keycode_t keycode = BaseKeycodeForVirtualKey(virtualKey)) return keycode;
    // No key of the layout bears it unmodified (the keypad digits sit behind
    // Num Lock, F13 and up are often missing): a lent key types it whatever
    // the lock state.
    return LendSpareKey(keysyms.front());
}

xcb_keycode_t X11InputInjector::LendSpareKey(Keysym keysym) {
    auto lentTo = [&](Keysym wanted) {
        return std::find_if(m_spareKeys.begin(), m_spareKeys.end(),
                            [&](const SpareKey& spare) { return spare.keysym == wanted; });
    };
    if (auto it = lentTo(keysym); it != m_spareKeys.end()) return it->keycode;
    auto spare = lentTo(0);
    if (spare == m_spareKeys.end()) {
        RestoreSpareKeys();
        spare = lentTo(0);
        if (spare == m_spareKeys.end()) return 0;
    }
    RemapKey(spare->keycode, keysym);
    spare->keysym = keysym;
    m_bSpareKeysLent = true;
    // The new meaning must be in force before the key event that uses it.
    m_connection.Sync();
    return spare->keycode;
}

void X11InputInjector::RemapKey(xcb_keycode_t keycode, Keysym keysym) {
    // The same keysym on both levels, so that neither Shift nor a case rule
    // of the server changes what the key types.
    const std::array<xcb_keysym_t, 2> keysyms{keysym, keysym};
    xcb_change_keyboard_mapping(m_connection.Get(), 1, keycode, static_cast<uint8_t>(keysyms.size()),
                                keysyms.data());
}

void X11InputInjector::RestoreSpareKeys() {
    if (!m_bSpareKeysLent) return;
    auto isHeld = [&](xcb_keycode_t keycode) {
        return std::find(m_heldKeys.begin(), m_heldKeys.end(), keycode) != m_heldKeys.end();
    };
    std::vector<xcb_keycode_t> giveBack;
    for (SpareKey& spare : m_spareKeys) {
        if (spare.keysym == 0 || isHeld(spare.keycode)) continue;
        giveBack.push_back(spare.keycode);
        spare.keysym = 0;
    }
    m_bSpareKeysLent = std::any_of(m_spareKeys.begin(), m_spareKeys.end(),
                                   [](const SpareKey& spare) { return spare.keysym != 0; });
    if (giveBack.empty()) return;

    // The key events on the lent keys have been handled before the wait.
    m_connection.Sync();
    std::this_thread::sleep_for(kSpareKeyGrace + kSpareKeyGracePerKey * static_cast<int>(giveBack.size()));
    ClearKeys(giveBack);
    m_connection.Sync();
}

void X11InputInjector::ClearKeys(std::vector<xcb_keycode_t> keycodes) {
    // One request per run of neighbouring keycodes, so that other programs
    // see as few change notices as possible (the spare keys are taken from a
    // run where the keymap has one).
    std::sort(keycodes.begin(), keycodes.end());
    for (size_t first = 0; first < keycodes.size();) {
        size_t end = first + 1;
        while (end < keycodes.size() && keycodes[end] == keycodes[end - 1] + 1) ++end;
        const std::vector<xcb_keysym_t> nothing(2 * (end - first), XKB_KEY_NoSymbol);
        xcb_change_keyboard_mapping(m_connection.Get(), static_cast<uint8_t>(end - first), keycodes[first], 2,
                                    nothing.data());
        first = end;
    }
}

void X11InputInjector::ReleaseHeldKeys() {
    for (xcb_keycode_t& held : m_heldKeys) {
        if (held != 0) FakeKey(held, false);
        held = 0;
    }
}

void X11InputInjector::FakeKey(xcb_keycode_t keycode, bool down) {
    xcb_test_fake_input(m_connection.Get(), down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

void X11InputInjector::SendKey(uint8_t virtualKey, bool down) {
    if (!IsUsable()) return;
    std::lock_guard lock(m_mutex);
    BeginEntry();
    if (down) {
        const xcb_keycode_t keycode = KeycodeForVirtualKey(virtualKey);
        if (keycode == 0) return;
        m_heldKeys[virtualKey] = keycode;
        FakeKey(keycode, true);
        return;
    }
    xcb_keycode_t keycode = m_heldKeys[virtualKey];
    if (keycode != 0) {
        m_heldKeys[virtualKey] = 0;
    } else {
        // Not pressed by us: a release on the key that bears it does no harm,
        // but no key is lent for it.
        keycode = BaseKeycodeForVirtualKey(virtualKey);
    }
    if (keycode != 0) FakeKey(keycode, false);
}

void X11InputInjector::SendButton(MouseButton button, bool down) {
    if (!IsUsable()) return;
    const uint8_t detail = button == MouseButton::Left ? 1 : button == MouseButton::Middle ? 2 : 3;
    xcb_test_fake_input(m_connection.Get(), down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, detail, XCB_CURRENT_TIME,
                        XCB_NONE, 0, 0, 0);
}

CursorPosition X11InputInjector::GetCursor() {
    if (!m_connection.IsOpen()) return {};
    xcb_connection_t* connection = m_connection.Get();
    std::unique_ptr<xcb_query_pointer_reply_t, FreeDeleter> reply(
        xcb_query_pointer_reply(connection, xcb_query_pointer(connection, m_connection.Root()), nullptr));
    if (!reply) return {};
    return {reply->root_x, reply->root_y};
}

void X11InputInjector::SetCursor(CursorPosition position) {
    if (!m_connection.IsOpen()) return;
    xcb_connection_t* connection = m_connection.Get();
    xcb_warp_pointer(connection, XCB_NONE, m_connection.Root(), 0, 0, 0, 0, ToWireCoordinate(position.x),
                     ToWireCoordinate(position.y));
    // The fluid-move worker never calls Flush; each of its steps must show.
    xcb_flush(connection);
}

uint16_t X11InputInjector::MapCharacter(char16_t unit) {
    if (!IsUsable()) return kNoKeyForCharacter;
    std::lock_guard lock(m_mutex);
    BeginEntry();
    const Keysym keysym = KeysymForCharacter(unit);
    if (!m_pLayout || keysym == XKB_KEY_NoSymbol) return kNoKeyForCharacter;

    // The modifiers that the keys TypeText presses really set in this layout:
    // Shift (16) and right Alt (165, the AltGr key where there is one).
    auto modifiersOfVirtualKey = [&](uint8_t virtualKey) -> xkb_mod_mask_t {
        const xcb_keycode_t keycode = BaseKeycodeForVirtualKey(virtualKey);
        return keycode ? m_pLayout->ModifiersOf(keycode) : 0;
    };
    const xkb_mod_mask_t shiftMods = modifiersOfVirtualKey(16);
    const xkb_mod_mask_t altGrMods = modifiersOfVirtualKey(165);

    for (const X11KeyboardLayout::Placement& place : m_pLayout->PlacementsOf(keysym)) {
        const bool useShift = shiftMods != 0 && (place.mods & shiftMods) == shiftMods;
        const bool useAltGr = altGrMods != 0 && (place.mods & altGrMods) == altGrMods;
        const xkb_mod_mask_t pressed = (useShift ? shiftMods : 0) | (useAltGr ? altGrMods : 0);
        if (pressed != place.mods) continue;  // needs a modifier TypeText cannot press
        const std::optional<uint8_t> virtualKey = VirtualKeyForKeysym(m_pLayout->BaseKeysym(place.keycode));
        // The code must lead SendKey back to this very key.
        if (!virtualKey || BaseKeycodeForVirtualKey(*virtualKey) != place.keycode) continue;
        uint16_t shiftState = 0;
        if (useShift) shiftState |= kShiftStateShift;
        if (useAltGr) shiftState |= kShiftStateAlt;
        if (unit == u'\n') shiftState |= kShiftStateCtrl;  // a line feed is Ctrl+Enter
        return static_cast<uint16_t>(shiftState << 8 | *virtualKey);
    }
    return kNoKeyForCharacter;
}

void X11InputInjector::TypeUnmappedCharacter(char32_t codePoint) {
    if (!IsUsable()) return;
    std::lock_guard lock(m_mutex);
    BeginEntry();
    const Keysym keysym = KeysymForCharacter(codePoint);
    if (!m_pLayout || keysym == XKB_KEY_NoSymbol) return;
    const xcb_keycode_t keycode = LendSpareKey(keysym);
    if (keycode == 0) return;
    FakeKey(keycode, true);
    FakeKey(keycode, false);
}

void X11InputInjector::Flush() {
    if (!IsUsable()) return;
    std::lock_guard lock(m_mutex);
    RestoreSpareKeys();
    xcb_flush(m_connection.Get());
    m_bInEntry = false;
}
