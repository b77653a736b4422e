#pragma once
// Keys, text and the mouse on KDE Plasma through KWin's own input protocol
// (org_kde_kwin_fake_input), which KWin offers only to programs whose
// installed desktop entry lists it (X-KDE-Wayland-Interfaces).
//
// KWin reads the keys we send through the user's keyboard layout, not a
// keymap of ours, so keys and characters are looked up in the keymap the
// compositor sends its seat's keyboards (a US layout until it has come). A
// character that layout has no key for cannot be typed this way: that is
// said once, and the character skipped.

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/IInputInjector.h"

class WaylandConnection;

// Where the keys are on one keymap, as the keys KWin takes count them
// (evdev numbers).
class KeyboardLayoutKeys {
public:
    // An empty text is a US layout.
    explicit KeyboardLayoutKeys(const std::string& keymapText);
    ~KeyboardLayoutKeys();
    KeyboardLayoutKeys(const KeyboardLayoutKeys&) = delete;
    KeyboardLayoutKeys& operator=(const KeyboardLayoutKeys&) = delete;

    bool IsValid() const { return m_pKeymap != nullptr; }
    // The key that bears `keysym`, unmodified where one does.
    std::optional<uint32_t> KeyOf(xkb_keysym_t keysym) const;
    // The key that types `keysym` and the modifier keys to hold for it
    // (Shift, the third-level key or both); none when the layout has none.
    struct Placement {
        uint32_t key = 0;
        std::array<uint32_t, 2> modifiers{};  // 0 where unused
    };
    std::optional<Placement> Place(xkb_keysym_t keysym);

private:
    std::optional<uint32_t> FindUnmodified(xkb_keysym_t keysym) const;

    xkb_context* m_pContext = nullptr;
    xkb_keymap* m_pKeymap = nullptr;
    std::map<xkb_keysym_t, std::optional<Placement>> m_placed;
};

class KdeFakeInputInjector : public IInputInjector {
public:
    explicit KdeFakeInputInjector(WaylandConnection& connection);
    ~KdeFakeInputInjector() override;

    void SendKey(uint8_t virtualKey, bool down) override;
    void SendButton(MouseButton button, bool down) override;
    CursorPosition GetCursor() override;
    void SetCursor(CursorPosition position) override;
    // No character is placed on a virtual key: each goes through
    // TypeUnmappedCharacter, which finds it on the user's layout.
    uint16_t MapCharacter(char16_t unit) override;
    void TypeUnmappedCharacter(char32_t codePoint) override;
    void Flush() override;

private:
    bool Ready();
    KeyboardLayoutKeys& Layout();
    void Key(uint32_t key, bool down);

    WaylandConnection& m_connection;
    std::unique_ptr<KeyboardLayoutKeys> m_pLayout;
    uint64_t m_layoutRevision = 0;
    // The key each held virtual key went down on, plus one; 0 when not held.
    std::array<uint32_t, 256> m_heldKeys{};
    uint64_t m_generation = 0;
    bool m_bSaidUntypeable = false;
    CursorPosition m_cursor;
};
