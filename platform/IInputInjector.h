#pragma once
// Synthetic keyboard and mouse input for the desktop. Keys are named by the
// virtual-key codes the key tables store; the backend owns the one table that
// turns them into keys of the current layout.

#include <cstdint>

enum class MouseButton { Left, Right, Middle };

struct CursorPosition {
    int x = 0;
    int y = 0;
    bool operator==(const CursorPosition&) const = default;
};

// MapCharacter's answer when no key of the layout produces the character.
inline constexpr uint16_t kNoKeyForCharacter = 0xFFFF;
// Shift-state bits in the high byte of MapCharacter's answer.
inline constexpr uint16_t kShiftStateShift = 1;
inline constexpr uint16_t kShiftStateCtrl = 2;
inline constexpr uint16_t kShiftStateAlt = 4;

// Cursor calls may come from the fluid-move worker thread as well as the
// user-interface thread; implementations make those two safe.
class IInputInjector {
public:
    virtual ~IInputInjector() = default;

    // A key press or release by virtual-key code (the code's low byte).
    virtual void SendKey(uint8_t virtualKey, bool down) = 0;
    // A button press or release wherever the cursor is.
    virtual void SendButton(MouseButton button, bool down) = 0;
    virtual CursorPosition GetCursor() = 0;
    virtual void SetCursor(CursorPosition position) = 0;
    // The key of the current layout that types `unit`: virtual-key code in
    // the low byte, shift state in the high byte; kNoKeyForCharacter if none.
    virtual uint16_t MapCharacter(char16_t unit) = 0;
    // Types a character that no key of the layout produces (through a key
    // remapped for that one press and restored after).
    virtual void TypeUnmappedCharacter(char32_t codePoint) = 0;
    // Sends what was queued; called once at the end of every entry and text.
    virtual void Flush() = 0;
};
