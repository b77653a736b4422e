#pragma once
// Keyboard and mouse input on a wlroots compositor: the session's virtual
// keyboard, with our own keymap (WaylandKeymap), and its virtual pointer.
//
// No Wayland client can read the global pointer position, so the position
// answered is the one the program last set itself, counted from where the
// pointer was when the program started (0, 0); a move goes to the
// compositor as the relative motion between the two.

#include <array>
#include <cstdint>

#include "platform/IInputInjector.h"

class WaylandConnection;

class WaylandInputInjector : public IInputInjector {
public:
    explicit WaylandInputInjector(WaylandConnection& connection) : m_connection(connection) {}

    void SendKey(uint8_t virtualKey, bool down) override;
    void SendButton(MouseButton button, bool down) override;
    CursorPosition GetCursor() override;
    void SetCursor(CursorPosition position) override;
    uint16_t MapCharacter(char16_t unit) override;
    void TypeUnmappedCharacter(char32_t codePoint) override;
    void Flush() override;

private:
    bool KeyboardReady();
    void Key(uint32_t key, bool down);
    void SendModifiers();

    WaylandConnection& m_connection;
    // The key each held virtual key went down on, plus one; 0 when not held.
    std::array<uint32_t, 256> m_heldKeys{};
    uint64_t m_generation = 0;
    bool m_bModifiersPending = false;
    bool m_bInEntry = false;
    uint32_t m_entryTime = 0;
    CursorPosition m_cursor;
};
