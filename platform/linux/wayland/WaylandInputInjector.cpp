#include "platform/linux/wayland/WaylandInputInjector.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/linux/wayland/WaylandConnection.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

constexpr bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

bool WaylandInputInjector::KeyboardReady() {
    if (!m_connection.IsOpen() || !m_connection.HasVirtualKeyboard()) return false;
    // A new connection starts with no key held.
    if (m_generation != m_connection.Generation()) {
        m_generation = m_connection.Generation();
        m_heldKeys.fill(0);
        m_bModifiersPending = false;
    }
    m_connection.EnsureKeymap();
    return true;
}

void WaylandInputInjector::Key(uint32_t key, bool down) {
    zwp_virtual_keyboard_v1* keyboard = m_connection.VirtualKeyboard();
    WaylandKeymap& keymap = m_connection.Keymap();
    // The compositor takes the modifier state from us, not from the keys.
    // It must have it before any other key; the modifier keys of an entry
    // (Ctrl, then Shift) share one notice.
    const bool modifier = keymap.IsModifierKey(key);
    if (!modifier) SendModifiers();
    // One time stamp for the keys of one entry, as a keyboard's are for keys
    // pressed together.
    if (!m_bInEntry) {
        m_entryTime = m_connection.Now();
        m_bInEntry = true;
    }
    zwp_virtual_keyboard_v1_key(keyboard, m_entryTime, key,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // Only modifier keys have actions in our keymap.
    if (modifier && keymap.UpdateKey(key, down)) m_bModifiersPending = true;
}

void WaylandInputInjector::SendModifiers() {
    if (!m_bModifiersPending || !m_connection.IsOpen() || m_connection.VirtualKeyboard() == nullptr) return;
    m_bModifiersPending = false;
    const WaylandKeymap::Modifiers mods = m_connection.Keymap().CurrentModifiers();
    zwp_virtual_keyboard_v1_modifiers(m_connection.VirtualKeyboard(), mods.depressed, mods.latched, mods.locked,
                                      mods.group);
}

void WaylandInputInjector::SendKey(uint8_t virtualKey, bool down) {
    auto lock = m_connection.Lock();
    if (!KeyboardReady()) return;
    if (down) {
        const std::optional<uint32_t> key = m_connection.Keymap().KeyForVirtualKey(virtualKey);
        if (!key) return;
        m_heldKeys[virtualKey] = *key + 1;
        Key(*key, true);
        return;
    }
    if (m_heldKeys[virtualKey] != 0) {
        Key(m_heldKeys[virtualKey] - 1, false);
        m_heldKeys[virtualKey] = 0;
    } else if (const std::optional<uint32_t> key = m_connection.Keymap().KeyForVirtualKey(virtualKey)) {
        Key(*key, false);
    }
}

void WaylandInputInjector::SendButton(MouseButton button, bool down) {
    auto lock = m_connection.Lock();
    if (!m_connection.IsOpen() || !m_connection.HasVirtualPointer()) return;
    const uint32_t code = button == MouseButton::Left ? BTN_LEFT : button == MouseButton::Middle ? BTN_MIDDLE : BTN_RIGHT;
    zwlr_virtual_pointer_v1* pointer = m_connection.VirtualPointer();
    zwlr_virtual_pointer_v1_button(pointer, m_connection.Now(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    m_connection.Flush();
}

CursorPosition WaylandInputInjector::GetCursor() {
    auto lock = m_connection.Lock();
    return m_cursor;
}

void WaylandInputInjector::SetCursor(CursorPosition position) {
    auto lock = m_connection.Lock();
    const CursorPosition from = m_cursor;
    m_cursor = position;
    if (!m_connection.IsOpen() || !m_connection.HasVirtualPointer()) return;
    zwlr_virtual_pointer_v1* pointer = m_connection.VirtualPointer();
    zwlr_virtual_pointer_v1_motion(pointer, m_connection.Now(), wl_fixed_from_int(position.x - from.x),
                                   wl_fixed_from_int(position.y - from.y));
    zwlr_virtual_pointer_v1_frame(pointer);
    // The fluid-move worker never calls Flush; each of its steps must show.
    m_connection.Flush();
}

uint16_t WaylandInputInjector::MapCharacter(char16_t unit) {
    auto lock = m_connection.Lock();
    if (!m_connection.IsOpen() || !m_connection.HasVirtualKeyboard()) return kNoKeyForCharacter;
    const std::optional<WaylandKeymap::Placement> place = m_connection.Keymap().PlaceCharacter(unit);
    if (!place) return kNoKeyForCharacter;
    return static_cast<uint16_t>(place->virtualKey | (place->shift ? kShiftStateShift << 8 : 0));
}

void WaylandInputInjector::TypeUnmappedCharacter(char32_t codePoint) {
    auto lock = m_connection.Lock();
    if (codePoint == 0 || codePoint > 0x10FFFF || IsSurrogate(codePoint)) return;
    if (!KeyboardReady()) return;
    const xkb_keysym_t keysym = codePoint == U'\n' ? XKB_KEY_Return : xkb_utf32_to_keysym(codePoint);
    const std::optional<uint32_t> key = m_connection.Keymap().KeyForSpareKeysym(keysym);
    if (!key) return;
    // A spare key given a new character changes the keymap: it goes first.
    m_connection.EnsureKeymap();
    Key(*key, true);
    Key(*key, false);
}

void WaylandInputInjector::Flush() {
    auto lock = m_connection.Lock();
    SendModifiers();
    m_bInEntry = false;
    m_connection.Flush();
}
