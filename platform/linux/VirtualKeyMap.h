#pragma once
// The one translation between the virtual-key codes the key tables store and
// X keysyms. Codes name keys, not characters: each maps to the keysym the key
// shows without modifiers on a US keyboard ("a" for 65, "semicolon" for 186),
// and the keyboard backend finds whichever key of the current layout bears it.

#include <cstdint>
#include <optional>
#include <span>

using Keysym = uint32_t;

// The keysyms of a virtual-key code, the preferred one first; empty for a code
// that names no key.
std::span<const Keysym> KeysymsForVirtualKey(uint8_t virtualKey);

// The virtual-key code of the key whose unmodified keysym is `keysym`; none
// when no code names such a key.
std::optional<uint8_t> VirtualKeyForKeysym(Keysym keysym);
