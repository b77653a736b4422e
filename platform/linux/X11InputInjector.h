#pragma once
// Keyboard and mouse input through the XTest extension. Virtual-key codes go
// through the one table of VirtualKeyMap to keysyms and then to the keys of
// the layout the server uses now (read with xkbcommon from the core keyboard).
// Key events are queued and sent by Flush, once per entry.

#include <xcb/xcb.h>

#include <cstdint>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/IInputInjector.h"
#include "platform/linux/VirtualKeyMap.h"

class X11Connection;
class X11KeyboardLayout;

class X11InputInjector : public IInputInjector {
public:
    explicit X11InputInjector(X11Connection& connection);
    ~X11InputInjector() override;
    X11InputInjector(const X11InputInjector&) = delete;
    X11InputInjector& operator=(const X11InputInjector&) = delete;

    // False without a server, XTest or XKB; every operation is then a no-op.
    bool IsUsable() const;

    void SendKey(uint8_t virtualKey, bool down) override;
    void SendButton(MouseButton button, bool down) override;
    CursorPosition GetCursor() override;
    void SetCursor(CursorPosition position) override;
    uint16_t MapCharacter(char16_t unit) override;
    void TypeUnmappedCharacter(char32_t codePoint) override;
    void Flush() override;

private:
    // A keycode without keysyms, lent to one keysym at a time.
    struct SpareKey {
        xcb_keycode_t keycode = 0;
        Keysym keysym = 0;  // 0 while it is free
    };

    void BeginEntry();
    void RefreshLayout();
    void AdoptSpareKeys();
    xcb_keycode_t KeycodeForVirtualKey(uint8_t virtualKey);
    xcb_keycode_t BaseKeycodeForVirtualKey(uint8_t virtualKey) const;
    xcb_keycode_t LendSpareKey(Keysym keysym);
    void RemapKey(xcb_keycode_t keycode, Keysym keysym);
    void RestoreSpareKeys();
    void ClearKeys(std::vector<xcb_keycode_t> keycodes);
    void ReleaseHeldKeys();
    void FakeKey(xcb_keycode_t keycode, bool down);

    X11Connection& m_connection;
    std::mutex m_mutex;  // the keyboard state below
    std::unique_ptr<X11KeyboardLayout> m_pLayout;
    uint64_t m_layoutGeneration = 0;
    uint64_t m_stateGeneration = 0;
    bool m_bInEntry = false;
    std::vector<SpareKey> m_spareKeys;
    bool m_bSpareKeysLent = false;
    // The keycode each held virtual key went down on, so that it comes up on
    // the same key even if the layout changed in between.
    // 0 for a key not held.
    std::array<xcb_keycode_t, 256> m_heldKeys{};
};
