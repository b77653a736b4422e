#pragma once
// The keyboard the program types with on Wayland. A virtual keyboard brings
// its own keymap, so the layout is ours, not the user's: a US layout for the
// keys the key tables name, plus spare keys that are given, one by one, the
// characters no US key produces. Any character the phone sends is typed
// that way, whatever layout the user has.

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/VirtualKeyMap.h"

class WaylandKeymap {
public:
    WaylandKeymap();
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // The keymap text as it is uploaded; it changes when a spare key is given
    // a new character (see Revision).
    const std::string& Text() const { return m_text; }
    // Counts the changes of Text(); a keymap uploaded under an older count
    // is out of date.
    uint64_t Revision() const { return m_revision; }
    // False when xkbcommon refused our own text (it never should).
    bool IsValid() const { return m_pKeymap != nullptr; }

    // The key (evdev numbering, as the protocol counts them) a virtual-key
    // code is typed with; none for a code that names no key.
    std::optional<uint32_t> KeyForVirtualKey(uint8_t virtualKey) const;
    // The virtual-key code and whether Shift is needed for a character the
    // US keys type; none for any other character.
    struct Placement {
        uint8_t virtualKey = 0;
        bool shift = false;
    };
    std::optional<Placement> PlaceCharacter(char32_t character) const;
    // A spare key that types `keysym`: one that has it already, else the
    // one given a character longest ago, whose keymap then changes.
    // None only if the keysym is NoSymbol.
    std::optional<uint32_t> KeyForSpareKeysym(Keysym keysym);

    // A key that sets or locks a modifier (Shift, Ctrl, Alt, the logo keys,
    // Caps Lock, Num Lock).
    bool IsModifierKey(uint32_t key) const;
    // Keeps the modifier state our own keys make; true when a key changed it.
    bool UpdateKey(uint32_t key, bool down);
    struct Modifiers {
        uint32_t depressed = 0;
        uint32_t latched = 0;
        uint32_t locked = 0;
        uint32_t group = 0;
    };
    Modifiers CurrentModifiers() const;
    // Forgets every held key (a new connection starts with none).
    void ResetState();

    // How many spare keys there are: more characters than this in one
    // text reuse the oldest.
    std::size_t SpareKeyCount() const { return m_spares.size(); }

private:
    struct NamedKey {
        uint32_t keycode = 0;  // xkb numbering (evdev + 8)
        Keysym base = 0;
        Keysym shifted = 0;    // 0 for a key with one level
    };
    struct SpareKey {
        uint32_t keycode = 0;
        Keysym keysym = 0;     // 0 while it has none
        uint64_t lastUse = 0;
    };

    void BuildNamedKeys();
    void Compile();

    std::vector<NamedKey> m_named;
    // Looked up on every key: the key of each virtual-key code (plus one, 0
    // for none), and which keys are modifiers.
    std::array<uint32_t, 256> m_keyOfVirtualKey{};

    std::vector<SpareKey> m_spares;
    uint64_t m_useCounter = 0;
    std::string m_text;
    uint64_t m_revision = 0;
    xkb_context* m_pContext = nullptr;
    xkb_keymap* m_pKeymap = nullptr;
    std::array<uint32_t, 256> m_modifierMasks{};
    std::array<bool, 256> m_lockingKeys{};
    std::array<bool, 256> m_heldKeys{};
    std::vector<uint32_t> m_modifierKeyList;
    uint32_t m_depressed = 0;
    uint32_t m_locked = 0;
};
