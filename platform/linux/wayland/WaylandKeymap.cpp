#include "platform/linux/wayland/WaylandKeymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <array>

namespace {

// xkb counts keys from 8 on; the protocol and evdev from 0.
constexpr uint32_t kXkbOffset = 8;
constexpr uint32_t kFirstKeycode = 9;
constexpr uint32_t kLastKeycode = 255;  // the highest an X client (through XWayland) can see

// The characters on the US keys that need Shift, by the key's own character.
constexpr std::array<std::pair<char, char>, 21> kShiftedUs{{
    {'1', '!'}, {'2', '@'}, {'3', '#'}, {'4', '$'}, {'5', '%'}, {'6', '^'}, {'7', '&'},
    {'8', '*'}, {'9', '('}, {'0', ')'}, {';', ':'}, {'=', '+'}, {',', '<'}, {'-', '_'},
    {'.', '>'}, {'/', '?'}, {'`', '~'}, {'[', '{'}, {'\\', '|'}, {']', '}'}, {'\'', '"'},
}};

std::string KeysymName(Keysym keysym) {
    char name[64] = {};
    if (xkb_keysym_get_name(keysym, name, sizeof name) <= 0) return "NoSymbol";
    return name;
}

std::string KeyName(uint32_t keycode) { return "<K" + std::to_string(keycode) + ">"; }

// What a modifier key does, for the compatibility section and the modifier map.
struct ModifierKey {
    Keysym keysym;
    const char* modifier;
    bool locks;
};
constexpr ModifierKey kModifierKeys[] = {
    {XKB_KEY_Shift_L, "Shift", false},   {XKB_KEY_Shift_R, "Shift", false},
    {XKB_KEY_Control_L, "Control", false}, {XKB_KEY_Control_R, "Control", false},
    {XKB_KEY_Alt_L, "Mod1", false},      {XKB_KEY_Alt_R, "Mod1", false},
    {XKB_KEY_Super_L, "Mod4", false},    {XKB_KEY_Super_R, "Mod4", false},
    {XKB_KEY_Caps_Lock, "Lock", true},   {XKB_KEY_Num_Lock, "Mod2", true},
};

}  // namespace

WaylandKeymap::WaylandKeymap() {
    BuildNamedKeys();
    Compile();
}

WaylandKeymap::~WaylandKeymap() {
    xkb_keymap_unref(m_pKeymap);
    xkb_context_unref(m_pContext);
}

void WaylandKeymap::BuildNamedKeys() {
    uint32_t next = kFirstKeycode;
    for (int code = 1; code < 256; ++code) {
        const auto keysyms = KeysymsForVirtualKey(static_cast<uint8_t>(code));
        if (keysyms.empty()) continue;
        const Keysym base = keysyms.front();
        // Codes that name the same key (16 and 160, both Shift) share it.
        if (std::any_of(m_named.begin(), m_named.end(), [&](const NamedKey& k) { return k.base == base; }))
            continue;
        NamedKey key{next++, base, 0};
        const uint32_t character = xkb_keysym_to_utf32(base);
        if (character >= 'a' && character <= 'z') key.shifted = base - XKB_KEY_a + XKB_KEY_A;
        for (const auto& [plain, shifted] : kShiftedUs)
            if (character == static_cast<uint32_t>(plain)) key.shifted = xkb_utf32_to_keysym(static_cast<uint32_t>(shifted));
        m_named.push_back(key);
    }
    for (uint32_t keycode = next; keycode <= kLastKeycode; ++keycode) m_spares.push_back({keycode, 0, 0});
    for (int code = 1; code < 256; ++code) {
        for (const Keysym keysym : KeysymsForVirtualKey(static_cast<uint8_t>(code))) {
            const auto key = std::find_if(m_named.begin(), m_named.end(), [&](const NamedKey& k) { return k.base == keysym; });
            if (key == m_named.end()) continue;
            m_keyOfVirtualKey[static_cast<std::size_t>(code)] = key->keycode - kXkbOffset + 1;
            break;
        }
    }
}

void WaylandKeymap::Compile() {
    std::string text = "xkb_keymap {\nxkb_keycodes \"telvanta\" {\n  minimum = 8;\n  maximum = 255;\n";
    for (uint32_t keycode = kFirstKeycode; keycode <= kLastKeycode; ++keycode)
        text += "  " + KeyName(keycode) + " = " + std::to_string(keycode) + ";\n";
    text +=
        "};\nxkb_types \"telvanta\" {\n"
        "  type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
        "  type \"TWO_LEVEL\" { modifiers = Shift; map[Shift] = Level2;\n"
        "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Shift\"; };\n"
        "  type \"ALPHABETIC\" { modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2;\n"
        "    level_name[Level1] = \"Base\"; level_name[Level2] = \"Caps\"; };\n"
        "};\nxkb_compat \"telvanta\" {\n";
    for (const ModifierKey& modifier : kModifierKeys)
        text += "  interpret " + KeysymName(modifier.keysym) + " { action = " +
                (modifier.locks ? "LockMods" : "SetMods") + "(modifiers=" + modifier.modifier + "); };\n";
    text += "};\nxkb_symbols \"telvanta\" {\n";
    for (const NamedKey& key : m_named) {
        const bool letter = key.base >= XKB_KEY_a && key.base <= XKB_KEY_z;
        const char* type = key.shifted == 0 ? "ONE_LEVEL" : letter ? "ALPHABETIC" : "TWO_LEVEL";
        text += "  key " + KeyName(key.keycode) + " { type = \"" + type + "\", [ " + KeysymName(key.base) +
                (key.shifted != 0 ? ", " + KeysymName(key.shifted) : std::string()) + " ] };\n";
    }
    for (const SpareKey& spare : m_spares)
        if (spare.keysym != 0)
            text += "  key " + KeyName(spare.keycode) + " { type = \"ONE_LEVEL\", [ " + KeysymName(spare.keysym) +
                    " ] };\n";
    for (const ModifierKey& modifier : kModifierKeys)
        for (const NamedKey& key : m_named)
            if (key.base == modifier.keysym)
                text += "  modifier_map " + std::string(modifier.modifier) + " { " + KeyName(key.keycode) + " };\n";
    text += "};\n};\n";
    m_text = std::move(text);
    ++m_revision;
    if (m_pKeymap != nullptr) return;
    // Compiled once, to check our text and number the modifiers: the spare
    // keys that later keymaps add never change a modifier.
    m_pContext = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_ENVIRONMENT_NAMES | XKB_CONTEXT_NO_DEFAULT_INCLUDES));
    if (m_pContext == nullptr) return;
    m_pKeymap = xkb_keymap_new_from_string(m_pContext, m_text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (m_pKeymap == nullptr) return;
    // The modifier each modifier key sets, as the compiled keymap numbers them.
    for (const NamedKey& key : m_named)
        for (const ModifierKey& modifier : kModifierKeys) {
            if (modifier.keysym != key.base) continue;
            const xkb_mod_index_t index = xkb_keymap_mod_get_index(m_pKeymap, modifier.modifier);
            if (index == XKB_MOD_INVALID) continue;
            const uint32_t key0 = key.keycode - kXkbOffset;
            m_modifierMasks[key0] = 1u << index;
            m_lockingKeys[key0] = modifier.locks;
            m_modifierKeyList.push_back(key0);
        }
}

std::optional<uint32_t> WaylandKeymap::KeyForVirtualKey(uint8_t virtualKey) const {
    const uint32_t key = m_keyOfVirtualKey[virtualKey];
    if (key == 0) return std::nullopt;
    return key - 1;
}

std::optional<WaylandKeymap::Placement> WaylandKeymap::PlaceCharacter(char32_t character) const {
    const Keysym keysym = character == U'\n' ? XKB_KEY_Return : xkb_utf32_to_keysym(character);
    if (character == 0 || keysym == XKB_KEY_NoSymbol) return std::nullopt;
    for (const NamedKey& key : m_named) {
        if (key.base != keysym && key.shifted != keysym) continue;
        const std::optional<uint8_t> virtualKey = VirtualKeyForKeysym(key.base);
        if (!virtualKey) continue;
        return Placement{*virtualKey, key.base != keysym};
    }
    return std::nullopt;
}

std::optional<uint32_t> WaylandKeymap::KeyForSpareKeysym(Keysym keysym) {
    if (keysym == XKB_KEY_NoSymbol || m_spares.empty()) return std::nullopt;
    ++m_useCounter;
    for (SpareKey& spare : m_spares) {
        if (spare.keysym != keysym) continue;
        spare.lastUse = m_useCounter;
        return spare.keycode - kXkbOffset;
    }
    SpareKey& oldest = *std::min_element(m_spares.begin(), m_spares.end(),
                                         [](const SpareKey& a, const SpareKey& b) { return a.lastUse < b.lastUse; });
    oldest.keysym = keysym;
    oldest.lastUse = m_useCounter;
    Compile();
    return oldest.keycode - kXkbOffset;
}

bool WaylandKeymap::IsModifierKey(uint32_t key) const { return key < m_modifierMasks.size() && m_modifierMasks[key] != 0; }

// Kept by hand rather than by an xkb_state: every key entry passes here, and
// our keymap's modifier keys do nothing but set or lock one modifier each.
bool WaylandKeymap::UpdateKey(uint32_t key, bool down) {
    if (key >= m_modifierMasks.size() || m_modifierMasks[key] == 0 || m_heldKeys[key] == down) return false;
    m_heldKeys[key] = down;
    if (m_lockingKeys[key]) {
        if (!down) return false;
        m_locked ^= m_modifierMasks[key];
        return true;
    }
    const uint32_t before = m_depressed;
    m_depressed = 0;
    for (const uint32_t held : m_modifierKeyList)
        if (m_heldKeys[held] && !m_lockingKeys[held]) m_depressed |= m_modifierMasks[held];
    return m_depressed != before;
}

WaylandKeymap::Modifiers WaylandKeymap::CurrentModifiers() const { return {m_depressed, 0, m_locked, 0}; }

void WaylandKeymap::ResetState() {
    m_heldKeys.fill(false);
    m_depressed = 0;
    m_locked = 0;
}
