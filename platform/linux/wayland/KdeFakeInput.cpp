/*
 * Sends key, mouse and text requests to KWin through a shared WaylandConnection.
 * KeyboardLayoutKeys answers where a keysym sits on the seat's keymap, and the injector turns that
 * answer into evdev key requests. Each input call takes the connection's lock first and then asks
 * Ready(), because the private helpers rely on that lock being held and on the protocol being
 * there. Keys and text are only queued until Flush(), while buttons and pointer moves flush
 * themselves.
 */
#include "platform/linux/wayland/KdeFakeInput.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "fake-input-client-protocol.h"
#include "platform/linux/VirtualKeyMap.h"
#include "platform/linux/wayland/WaylandConnection.h"

namespace {

// xkb numbers keys 8 above the kernel's.
constexpr uint32_t kXkbOffset = 8;

// The answer depends on the modifiers held down in `state`. One key may give several keysyms at
// once, and a match with one of them is enough.
bool KeyHasSym(xkb_state* state, xkb_keycode_t keycode, xkb_keysym_t keysym) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_state_key_get_syms(state, keycode, &syms);
    for (int i = 0; i < count; ++i)
        if (syms[i] == keysym) return true;
    return false;
}

}  // namespace

// Without a context the keymap stays null too, and KeyOf() and Place() then find nothing instead
// of reaching xkbcommon.
KeyboardLayoutKeys::KeyboardLayoutKeys(const std::string& keymapText)
    : m_pContext(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)) {
    if (m_pContext == nullptr) return;
    // A keymap that does not compile falls back to US below, said nowhere
    // else; xkbcommon's own complaints about it would only fill the log.
    xkb_context_set_log_level(m_pContext, XKB_LOG_LEVEL_CRITICAL);
    if (!keymapText.empty())
        m_pKeymap = xkb_keymap_new_from_string(m_pContext, keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                               XKB_KEYMAP_COMPILE_NO_FLAGS);
    // An empty text arrives here as well, since no keymap was compiled for it.
    if (m_pKeymap == nullptr) {
        const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
        m_pKeymap = xkb_keymap_new_from_names(m_pContext, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
}

KeyboardLayoutKeys::~KeyboardLayoutKeys() {
    if (m_pKeymap != nullptr) xkb_keymap_unref(m_pKeymap);
    if (m_pContext != nullptr) xkb_context_unref(m_pContext);
}

// Looks at the first layout and its lowest level only, and the lowest keycode wins. The keymap
// must not be null; callers check that. On a US layout the letter a has xkb keycode 38, so 30 is
// returned.
std::optional<uint32_t> KeyboardLayoutKeys::FindUnmodified(xkb_keysym_t keysym) const {
    // Starting no lower than the offset keeps the unsigned subtraction below from wrapping around.
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_pKeymap), kXkbOffset);
    const xkb_keycode_t last = xkb_keymap_max_keycode(m_pKeymap);
    for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, 0, 0, &syms);
        for (int i = 0; i < count; ++i)
            if (syms[i] == keysym) return keycode - kXkbOffset;
    }
    return std::nullopt;
}

// The result does not say which level matched, so no modifiers come with it; Place() is the one
// that works those out.
std::optional<uint32_t> KeyboardLayoutKeys::KeyOf(xkb_keysym_t keysym) const {
    if (m_pKeymap == nullptr || keysym == XKB_KEY_NoSymbol) return std::nullopt;
    if (const std::optional<uint32_t> key = FindUnmodified(keysym)) return key;
    // A key that bears it on a higher level only (a symbol over a digit).
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_pKeymap), kXkbOffset);
    const xkb_keycode_t last = xkb_keymap_max_keycode(m_pKeymap);
    for (xkb_keycode_t keycode = first; keycode <= last; ++keycode) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_pKeymap, keycode, 0);
        // Level 0 was already searched by FindUnmodified().
        for (xkb_level_index_t level = 1; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_pKeymap, keycode, 0, level, &syms);
            for (int i = 0; i < count; ++i)
                if (syms[i] == keysym) return keycode - kXkbOffset;
        }
    }
    return std::nullopt;
}

// Results are remembered per keysym, failures included, so a character the layout lacks is
// searched for once. The cache never goes stale because the keymap of an object does not change:
// Layout() builds a new object for a new keymap.
std::optional<KeyboardLayoutKeys::Placement> KeyboardLayoutKeys::Place(xkb_keysym_t keysym) {
    if (m_pKeymap == nullptr || keysym == XKB_KEY_NoSymbol) return std::nullopt;
    const auto known = m_placed.find(keysym);
    if (known != m_placed.end()) return known->second;
    // The modifier keys are tried as the compositor will see them: held
    // down in a state of this keymap, fewest first.
    const std::optional<uint32_t> shift = FindUnmodified(XKB_KEY_Shift_L);
    const std::optional<uint32_t> third = FindUnmodified(XKB_KEY_ISO_Level3_Shift);
    // Zero marks an unused place. The empty pair comes first, so a character that needs no
    // modifier is never given one.
    std::vector<std::array<uint32_t, 2>> combinations{{0, 0}};
    if (shift) combinations.push_back({*shift, 0});
    if (third) combinations.push_back({*third, 0});
    if (shift && third) combinations.push_back({*shift, *third});
    std::optional<Placement> placement;
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(m_pKeymap), kXkbOffset);
    const xkb_keycode_t last = xkb_keymap_max_keycode(m_pKeymap);
    for (const std::array<uint32_t, 2>& held : combinations) {
        // Each combination gets a fresh state, or modifiers pressed for the previous one would
        // still count as held.
        xkb_state* state = xkb_state_new(m_pKeymap);
        if (state == nullptr) break;
        for (uint32_t key : held)
            if (key != 0) xkb_state_update_key(state, key + kXkbOffset, XKB_KEY_DOWN);
        // For an exclamation mark on a US layout the pass without modifiers finds nothing; the
        // pass with Shift (key 42) finds it on keycode 10, which gives key 2 with modifiers 42 and
        // 0.
        for (xkb_keycode_t keycode = first; keycode <= last && !placement; ++keycode)
            if (KeyHasSym(state, keycode, keysym)) placement = Placement{keycode - kXkbOffset, held};
        xkb_state_unref(state);
        if (placement) break;
    }
    m_placed.emplace(keysym, placement);
    return placement;
}

// ---------------------------------------------------------------------------

KdeFakeInputInjector::KdeFakeInputInjector(WaylandConnection& connection) : m_connection(connection) {}

KdeFakeInputInjector::~KdeFakeInputInjector() = default;

// Call with the connection's lock held, before any request is sent. It also forgets held keys when
// the connection was replaced, since those presses belonged to the old one.
bool KdeFakeInputInjector::Ready() {
    if (!m_connection.IsOpen() || !m_connection.HasFakeInput()) return false;
    // A new connection starts with no key held.
    if (m_generation != m_connection.Generation()) {
        m_generation = m_connection.Generation();
        m_heldKeys.fill(0);
    }
    return true;
}

// The reference is good only until the seat's keymap changes, so fetch it anew for each use and
// keep the lock meanwhile.
KeyboardLayoutKeys& KdeFakeInputInjector::Layout() {
    // The user may switch layouts: KWin then sends its keymap again.
    if (m_pLayout == nullptr || m_layoutRevision != m_connection.SeatKeymapRevision()) {
        m_layoutRevision = m_connection.SeatKeymapRevision();
        m_pLayout = std::make_unique<KeyboardLayoutKeys>(m_connection.SeatKeymap());
    }
    return *m_pLayout;
}

// A request newer than the bound protocol version would be a protocol error, which ends the
// Wayland connection, so the key is dropped instead.
void KdeFakeInputInjector::Key(uint32_t key, bool down) {
    org_kde_kwin_fake_input* input = m_connection.FakeInput();
    if (org_kde_kwin_fake_input_get_version(input) < ORG_KDE_KWIN_FAKE_INPUT_KEYBOARD_KEY_SINCE_VERSION) return;
    org_kde_kwin_fake_input_keyboard_key(input, key,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void KdeFakeInputInjector::SendKey(uint8_t virtualKey, bool down) {
    auto lock = m_connection.Lock();
    if (!Ready()) return;
    // The release goes to the key that was pressed, even if the layout has changed in between; a
    // fresh lookup could leave the old key stuck down. Key 30 is stored as 31 and released as 30.
    if (!down && m_heldKeys[virtualKey] != 0) {
        Key(m_heldKeys[virtualKey] - 1, false);
        m_heldKeys[virtualKey] = 0;
        return;
    }
    // The first keysym that the layout has a key for wins. A release with no remembered press also
    // comes this way and is still sent.
    for (Keysym keysym : KeysymsForVirtualKey(virtualKey)) {
        const std::optional<uint32_t> key = Layout().KeyOf(keysym);
        if (!key) continue;
        if (down) m_heldKeys[virtualKey] = *key + 1;
        Key(*key, down);
        return;
    }
}

void KdeFakeInputInjector::SendButton(MouseButton button, bool down) {
    auto lock = m_connection.Lock();
    if (!Ready()) return;
    const uint32_t code = button == MouseButton::Left ? BTN_LEFT : button == MouseButton::Middle ? BTN_MIDDLE : BTN_RIGHT;
    org_kde_kwin_fake_input_button(m_connection.FakeInput(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    m_connection.Flush();
}

// This is the last position asked for through SetCursor(), not one read back from the compositor.
CursorPosition KdeFakeInputInjector::GetCursor() {
    auto lock = m_connection.Lock();
    return m_cursor;
}

// The protocol request is relative, so the difference to the stored position is sent: from 100,50
// to 110,45 goes out as 10,-5.
void KdeFakeInputInjector::SetCursor(CursorPosition position) {
    auto lock = m_connection.Lock();
    const CursorPosition from = m_cursor;
    m_cursor = position;
    if (!Ready()) return;
    org_kde_kwin_fake_input_pointer_motion(m_connection.FakeInput(), wl_fixed_from_int(position.x - from.x),
                                           wl_fixed_from_int(position.y - from.y));
    // The fluid-move worker never calls Flush; each of its steps must show.
    m_connection.Flush();
}

uint16_t KdeFakeInputInjector::MapCharacter(char16_t) { return kNoKeyForCharacter; }

void KdeFakeInputInjector::TypeUnmappedCharacter(char32_t codePoint) {
    auto lock = m_connection.Lock();
    if (codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return;
    if (!Ready()) return;
    // A line feed is mapped by hand because xkbcommon would turn it into the Linefeed keysym
    // rather than Return.
    const xkb_keysym_t keysym = codePoint == U'\n' ? XKB_KEY_Return : xkb_utf32_to_keysym(codePoint);
    const std::optional<KeyboardLayoutKeys::Placement> place = Layout().Place(keysym);
    if (!place) {
        if (!m_bSaidUntypeable) {
            m_bSaidUntypeable = true;
            std::fprintf(stderr,
                         "telvanta: warning: the character U+%04X is not on this desktop's keyboard layout; KDE's "
                         "input protocol types only the characters of the layout, so such characters are skipped\n",
                         static_cast<unsigned>(codePoint));
        }
        return;
    }
    // Modifiers go down before the key and come up after it in reverse order, all under one lock,
    // so no other key sent through this class falls between them. They are not entered in
    // m_heldKeys, as none stays down.
    for (uint32_t modifier : place->modifiers)
        if (modifier != 0) Key(modifier, true);
    Key(place->key, true);
    Key(place->key, false);
    for (auto modifier = place->modifiers.rbegin(); modifier != place->modifiers.rend(); ++modifier)
        if (*modifier != 0) Key(*modifier, false);
}

void KdeFakeInputInjector::Flush() {
    auto lock = m_connection.Lock();
    m_connection.Flush();
}
