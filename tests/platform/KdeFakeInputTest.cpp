// Where KWin's input protocol finds keys and characters: on the keymap of
// the user's layout, pressed back through xkbcommon to see that each
// placement types what it was found for.

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>

#include "platform/linux/wayland/KdeFakeInput.h"

namespace {

// The keymap text a compositor would send for `layout`.
std::string KeymapText(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string result = text != nullptr ? text : "";
    free(text);
    if (keymap != nullptr) xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return result;
}

// What the compositor types for a placement: its modifiers held, then the key.
std::string Typed(const std::string& keymapText, const KeyboardLayoutKeys::Placement& place) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = xkb_keymap_new_from_string(context, keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state = xkb_state_new(keymap);
    for (uint32_t modifier : place.modifiers)
        if (modifier != 0) xkb_state_update_key(state, modifier + 8, XKB_KEY_DOWN);
    char utf8[16] = {};
    xkb_state_key_get_utf8(state, place.key + 8, utf8, sizeof utf8);
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return utf8;
}

TEST(KdeFakeInputTest, CharactersArePlacedOnTheUsersLayoutWithTheModifiersTheyNeed) {
    struct Case {
        const char* layout;
        char32_t character;
        const char* expected;  // nullptr: not on that layout
    };
    const Case cases[] = {
        {"us", U'a', "a"},      {"us", U'A', "A"},      {"us", U'!', "!"},       {"us", U'ą', nullptr},
        {"pl", U'ą', "ą"},      {"pl", U'Ż', "Ż"},      {"pl", U'€', "€"},       {"pl", U'@', "@"},
        {"pl", U'α', nullptr},  {"de", U'ß', "ß"},      {"de", U'z', "z"},       {"de", U'€', "€"},
        {"gr", U'α', "α"},      {"gr", U'ω', "ω"},
    };
    for (const Case& c : cases) {
        const std::string keymap = KeymapText(c.layout);
        ASSERT_FALSE(keymap.empty()) << c.layout;
        KeyboardLayoutKeys keys(keymap);
        ASSERT_TRUE(keys.IsValid());
        const auto place = keys.Place(xkb_utf32_to_keysym(c.character));
        const std::string what = std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.character));
        if (c.expected == nullptr) {
            EXPECT_FALSE(place) << what;
            continue;
        }
        ASSERT_TRUE(place) << what;
        EXPECT_EQ(Typed(keymap, *place), c.expected) << what;
        // Asked again, the same answer (it is kept).
        const auto again = keys.Place(xkb_utf32_to_keysym(c.character));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->key, place->key);
    }
}

TEST(KdeFakeInputTest, KeysAreFoundByKeysymOnTheLayout) {
    KeyboardLayoutKeys de(KeymapText("de"));
    // On a German layout z and y trade places.
    EXPECT_EQ(de.KeyOf(XKB_KEY_z), std::optional<uint32_t>(KEY_Y));
    EXPECT_EQ(de.KeyOf(XKB_KEY_F1), std::optional<uint32_t>(KEY_F1));
    EXPECT_EQ(de.KeyOf(XKB_KEY_Return), std::optional<uint32_t>(KEY_ENTER));
    EXPECT_EQ(de.KeyOf(XKB_KEY_NoSymbol), std::nullopt);
    EXPECT_EQ(de.KeyOf(XKB_KEY_Greek_alpha), std::nullopt);
}

TEST(KdeFakeInputTest, AKeymapThatDoesNotCompileFallsBackToUs) {
    for (const std::string& text : {std::string(), std::string("xkb_keymap { this is not one"), std::string("\x01\xff")}) {
        KeyboardLayoutKeys keys(text);
        ASSERT_TRUE(keys.IsValid());
        EXPECT_EQ(keys.KeyOf(XKB_KEY_z), std::optional<uint32_t>(KEY_Z));
    }
}

}  // namespace
