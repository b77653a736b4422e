// The keyboard event picker's table: every picture returns a name that
// converts to the code of the key it shows, the drawn keys do not overlap
// and have the size of their artwork, and language-string names follow the
// language.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/TextCodec.h"
#include "settings/KeyNames.h"
#include "settings/KeyTable.h"
#include "settings/KeyTestLanguage.h"
#include "settings/KeyboardPicker.h"

namespace {

const std::vector<std::u16string> kStrings = MakeKeyTestLanguage();

const PickerKey& Key(int control) {
    for (const PickerKey& key : PickerKeys()) {
        if (key.control == control) return key;
    }
    ADD_FAILURE() << "no picture " << control;
    return PickerKeys()[0];
}

int32_t CodeOf(int control) { return KeyNameToCode(PickerKeyName(Key(control), kStrings), kStrings); }

}  // namespace

TEST(KeyboardPicker, EveryKeyPictureNamesItsOwnKey) {
    // Pictures that share a key: both Windows keys and all three Enters.
    EXPECT_EQ(PickerKeyName(Key(1295), kStrings), u"Windows key");
    EXPECT_EQ(PickerKeyName(Key(1300), kStrings), u"Windows key");
    for (const int enter : {1226, 1227, 1232}) EXPECT_EQ(PickerKeyName(Key(enter), kStrings), u"Enter");

    // Codes a misspelt name would miss: it would fall back to its first
    // character and collide with that letter's key.
    const std::map<int, int32_t> expected = {
        {1233, 0x1B}, {1246, 0x2C}, {1247, 0x91}, {1248, 0x13}, {1254, 192}, {1270, 189},
        {1292, 187},  {1268, 220},  {1272, 0x08}, {1273, 0x2D}, {1275, 0x21}, {1278, 0x22},
        {1228, 0x14}, {1266, 186},  {1267, 222},  {1328, 188},  {1265, 190},  {1269, 191},
        {1297, 0x20}, {1301, 0x5D}, {1249, 0x90}, {1230, 0x60}, {1288, 0x69}, {1302, 'Q'},
        {1245, 0x7B}, {1225, 0xA0}, {1224, 0xA1}, {1271, 0xA2}, {1298, 0xA3}, {1296, 0xA4},
        {1299, 0xA5}, {1279, 0x26}, {1281, 0x28}, {1250, 0x6F}, {1251, 0x6A}, {1252, 0x6D},
        {1231, 0x6B}, {1253, 0x6E}, {1295, 0x5B},
    };
    for (const auto& [control, code] : expected) EXPECT_EQ(CodeOf(control), code) << control;

    std::map<int32_t, std::vector<int>> byCode;
    for (const PickerKey& key : PickerKeys()) byCode[CodeOf(key.control)].push_back(key.control);
    for (const auto& [code, controls] : byCode) {
        if (code == 0x0D || controls == std::vector<int>{1295, 1300}) continue;
        EXPECT_EQ(controls.size(), 1u) << "pictures " << controls[0] << " and " << controls[1]
                                       << " both give code " << code;
    }
    EXPECT_EQ(byCode.size(), 105u - 2u - 1u);
}

TEST(KeyboardPicker, MouseEventsAndTheLanguageInForce) {
    std::map<int, int32_t> codes;
    for (const PickerMouseEvent& event : PickerMouseEvents()) {
        codes[event.control] = KeyNameToCode(PickerMouseName(event, kStrings), kStrings);
    }
    EXPECT_EQ(codes[1339], 0);  // the body returns nothing
    EXPECT_EQ(codes[1336], kCodeLeftClick);
    EXPECT_EQ(codes[1337], kCodeMiddleClick);
    EXPECT_EQ(codes[1338], kCodeRightClick);
    EXPECT_EQ(codes[1340], kCodeCursorUp);
    EXPECT_EQ(codes[1341], kCodeCursorDown);
    EXPECT_EQ(codes[1342], kCodeCursorLeft);
    EXPECT_EQ(codes[1343], kCodeCursorRight);
    EXPECT_EQ(codes[1344], kCodeLeftButtonDown);
    EXPECT_EQ(codes[1345], kCodeLeftButtonUp);
    EXPECT_EQ(codes[1346], kCodeRightButtonDown);
    EXPECT_EQ(codes[1347], kCodeRightButtonUp);

    // Names and tooltips come from the strings of the moment.
    std::vector<std::u16string> polish = kStrings;
    polish[52] = u"Lewy Shift";
    polish[39] = u"Lewy klik";
    EXPECT_EQ(PickerKeyName(Key(1225), polish), u"Lewy Shift");
    EXPECT_EQ(PickerKeyTooltip(Key(1225), polish), u"Lewy Shift");
    EXPECT_EQ(PickerMouseName(PickerMouseEvents()[0], polish), u"Lewy klik");
    EXPECT_EQ(PickerKeyTooltip(Key(1288), polish), u"9");
    EXPECT_EQ(PickerKeyTooltip(Key(1248), polish), u"Break");
}

TEST(KeyboardPicker, KeysDoNotOverlapAndMatchTheirArtwork) {
    const auto overlap = [](const PickerKey& a, const PickerKey& b) {
        return a.x4 < b.x4 + b.width4 && b.x4 < a.x4 + a.width4 && a.y4 < b.y4 + b.height4 &&
               b.y4 < a.y4 + a.height4;
    };
    const auto keys = PickerKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        for (std::size_t j = i + 1; j < keys.size(); ++j) {
            EXPECT_FALSE(overlap(keys[i], keys[j])) << keys[i].control << " " << keys[j].control;
        }
    }
    // The artwork: 26 pixels a key unit, two of them the gap, except where the
    // upper part of the main Enter meets its lower part.
    for (const PickerKey& key : keys) {
        const auto path = std::filesystem::path(TELVANTA_SOURCE_DIR) / "resources" / "KeyPictures" /
                          "keyboard" / (std::to_string(key.control) + ".png");
        std::ifstream in(path, std::ios::binary);
        unsigned char header[24] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        ASSERT_TRUE(in) << path;
        const auto be32 = [&header](int at) {
            return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
        };
        EXPECT_EQ(be32(16), (key.width4 * 26 + 2) / 4 - 2) << key.control;
        EXPECT_EQ(be32(20), (key.height4 * 26 + 2) / 4 - (key.control == 1226 ? 0 : 2)) << key.control;
    }
}
