/*
 * Holds the fixed layout of an on-screen keyboard and mouse from which key names can be picked,
 * and turns its rows into display texts. Callers get the rows through the two span functions and
 * pass one back, with the current language strings, to obtain its name or tooltip. Nothing is
 * cached, so a text follows whichever language strings are passed in.
 */
#include "settings/KeyboardPicker.h"

#include <array>

namespace {

// The last four numbers of a row work as left, top, width and height on a grid: Tab starts at 0
// and is 6 wide, so Q starts at 6. Fixed names use the spelling KeyNameToCode matches without
// regard to case. PrintScreen gives 44, whereas the tooltip's Print Screen would match nothing and
// give 80, the code of its first letter. Letters and digits have no entry there and rely on that
// first-character rule, Q giving 81. A row with a language string leaves its fixed name empty.
const PickerKey kKeys[] = {
    {1233, u"Esc", 0, u"", 0, 0, 4, 4},
    {1234, u"F1", 0, u"", 8, 0, 4, 4},
    {1235, u"F2", 0, u"", 12, 0, 4, 4},
    {1236, u"F3", 0, u"", 16, 0, 4, 4},
    {1237, u"F4", 0, u"", 20, 0, 4, 4},
    {1238, u"F5", 0, u"", 26, 0, 4, 4},
    {1239, u"F6", 0, u"", 30, 0, 4, 4},
    {1240, u"F7", 0, u"", 34, 0, 4, 4},
    {1241, u"F8", 0, u"", 38, 0, 4, 4},
    {1242, u"F9", 0, u"", 44, 0, 4, 4},
    {1243, u"F10", 0, u"", 48, 0, 4, 4},
    {1244, u"F11", 0, u"", 52, 0, 4, 4},
    {1245, u"F12", 0, u"", 56, 0, 4, 4},
    {1246, u"PrintScreen", 0, u"Print Screen", 62, 0, 4, 4},
    {1247, u"ScrollLock", 0, u"Scroll Lock", 66, 0, 4, 4},
    {1248, u"Pause", 0, u"Break", 70, 0, 4, 4},
    {1254, u"`", 0, u"", 0, 6, 4, 4},
    {1255, u"1", 0, u"", 4, 6, 4, 4},
    {1256, u"2", 0, u"", 8, 6, 4, 4},
    {1257, u"3", 0, u"", 12, 6, 4, 4},
    {1258, u"4", 0, u"", 16, 6, 4, 4},
    {1259, u"5", 0, u"", 20, 6, 4, 4},
    {1260, u"6", 0, u"", 24, 6, 4, 4},
    {1261, u"7", 0, u"", 28, 6, 4, 4},
    {1262, u"8", 0, u"", 32, 6, 4, 4},
    {1263, u"9", 0, u"", 36, 6, 4, 4},
    {1264, u"0", 0, u"", 40, 6, 4, 4},
    {1270, u"-", 0, u"", 44, 6, 4, 4},
    {1292, u"=", 0, u"", 48, 6, 4, 4},
    {1268, u"\\", 0, u"", 52, 6, 4, 4},
    {1272, u"Backspace", 0, u"", 56, 6, 4, 4},
    {1273, u"Insert", 0, u"", 62, 6, 4, 4},
    {1274, u"Home", 0, u"", 66, 6, 4, 4},
    {1275, u"Page up", 0, u"", 70, 6, 4, 4},
    {1249, u"NumLock", 0, u"Num Lock", 76, 6, 4, 4},
    {1250, u"", 161, u"/", 80, 6, 4, 4},
    {1251, u"", 162, u"*", 84, 6, 4, 4},
    {1252, u"", 164, u"-", 88, 6, 4, 4},
    {1229, u"Tab", 0, u"", 0, 10, 6, 4},
    {1302, u"Q", 0, u"", 6, 10, 4, 4},
    {1303, u"W", 0, u"", 10, 10, 4, 4},
    {1304, u"E", 0, u"", 14, 10, 4, 4},
    {1305, u"R", 0, u"", 18, 10, 4, 4},
    {1306, u"T", 0, u"", 22, 10, 4, 4},
    {1307, u"Y", 0, u"", 26, 10, 4, 4},
    {1308, u"U", 0, u"", 30, 10, 4, 4},
    {1309, u"I", 0, u"", 34, 10, 4, 4},
    {1310, u"O", 0, u"", 38, 10, 4, 4},
    {1311, u"P", 0, u"", 42, 10, 4, 4},
    {1293, u"[", 0, u"", 46, 10, 4, 4},
    {1294, u"]", 0, u"", 50, 10, 4, 4},
    {1226, u"Enter", 0, u"", 54, 10, 6, 4},
    {1276, u"Delete", 0, u"", 62, 10, 4, 4},
    {1277, u"End", 0, u"", 66, 10, 4, 4},
    {1278, u"Page down", 0, u"", 70, 10, 4, 4},
    {1286, u"NumPad 7", 0, u"7", 76, 10, 4, 4},
    {1287, u"NumPad 8", 0, u"8", 80, 10, 4, 4},
    {1288, u"NumPad 9", 0, u"9", 84, 10, 4, 4},
    {1231, u"", 163, u"+", 88, 10, 4, 8},
    {1228, u"CapsLock", 0, u"Caps Lock", 0, 14, 10, 4},
    {1312, u"A", 0, u"", 10, 14, 4, 4},
    {1313, u"S", 0, u"", 14, 14, 4, 4},
    {1314, u"D", 0, u"", 18, 14, 4, 4},
    {1315, u"F", 0, u"", 22, 14, 4, 4},
    {1316, u"G", 0, u"", 26, 14, 4, 4},
    {1317, u"H", 0, u"", 30, 14, 4, 4},
    {1318, u"J", 0, u"", 34, 14, 4, 4},
    {1319, u"K", 0, u"", 38, 14, 4, 4},
    {1320, u"L", 0, u"", 42, 14, 4, 4},
    {1266, u";", 0, u"", 46, 14, 4, 4},
    {1267, u"'", 0, u"", 50, 14, 4, 4},
    {1227, u"Enter", 0, u"", 54, 14, 6, 4},
    {1289, u"NumPad 4", 0, u"4", 76, 14, 4, 4},
    {1290, u"NumPad 5", 0, u"5", 80, 14, 4, 4},
    {1291, u"NumPad 6", 0, u"6", 84, 14, 4, 4},
    {1225, u"", 52, u"", 0, 18, 9, 4},
    {1321, u"Z", 0, u"", 9, 18, 4, 4},
    {1322, u"X", 0, u"", 13, 18, 4, 4},
    {1323, u"C", 0, u"", 17, 18, 4, 4},
    {1324, u"V", 0, u"", 21, 18, 4, 4},
    {1325, u"B", 0, u"", 25, 18, 4, 4},
    {1326, u"N", 0, u"", 29, 18, 4, 4},
    {1327, u"M", 0, u"", 33, 18, 4, 4},
    {1328, u",", 0, u"", 37, 18, 4, 4},
    {1265, u".", 0, u"", 41, 18, 4, 4},
    {1269, u"/", 0, u"", 45, 18, 4, 4},
    {1224, u"", 53, u"", 49, 18, 11, 4},
    {1279, u"", 58, u"", 66, 18, 4, 4},
    {1283, u"NumPad 1", 0, u"1", 76, 18, 4, 4},
    {1284, u"NumPad 2", 0, u"2", 80, 18, 4, 4},
    {1285, u"NumPad 3", 0, u"3", 84, 18, 4, 4},
    {1232, u"Enter", 0, u"", 88, 18, 4, 8},
    {1271, u"", 54, u"", 0, 22, 5, 4},
    {1295, u"Windows key", 0, u"", 5, 22, 5, 4},
    {1296, u"", 56, u"", 10, 22, 5, 4},
    {1297, u"Space", 0, u"", 15, 22, 25, 4},
    {1299, u"", 57, u"", 40, 22, 5, 4},
    {1300, u"Windows key", 0, u"", 45, 22, 5, 4},
    {1301, u"Applications key", 0, u"", 50, 22, 5, 4},
    {1298, u"", 55, u"", 55, 22, 5, 4},
    {1280, u"", 60, u"", 62, 22, 4, 4},
    {1281, u"", 59, u"", 66, 22, 4, 4},
    {1282, u"", 61, u"", 70, 22, 4, 4},
    {1230, u"NumPad 0", 0, u"0", 76, 22, 8, 4},
    {1253, u"", 165, u",", 84, 22, 4, 4},
};
// Counts rows, not distinct names: Enter has three rows, two of them stacked in the main block,
// and Windows key has two. A name therefore does not identify a row, but the leading number, from
// 1224 to 1328, does. Adding or removing a row means changing the count here.
static_assert(std::size(kKeys) == 105, "one picture per key of the drawn keyboard");

// The mouse body in the middle, the movement arrows around it, the clicks
// and the button states beside it.
const PickerMouseEvent kMouseEvents[] = {
    {1336, 350, 39}, {1337, 351, 41}, {1338, 352, 40}, {1339, 349, 0},
    {1340, 344, 47}, {1341, 341, 48}, {1342, 342, 49}, {1343, 343, 50},
    {1344, 347, 43}, {1345, 345, 44}, {1346, 348, 45}, {1347, 346, 46},
};

// Number 0 means no string, so the text at index 0 is never returned. A number beyond the end, as
// with a shorter language table, gives an empty text instead of reading outside the vector.
std::u16string StringOf(int number, const std::vector<std::u16string>& strings) {
    if (number <= 0 || static_cast<std::size_t>(number) >= strings.size()) return {};
    return strings[static_cast<std::size_t>(number)];
}

}  // namespace

// The span views a constant table with static storage, so it stays valid while the program runs.
// Rows come in table order, from the top of the keyboard down.
std::span<const PickerKey> PickerKeys() { return kKeys; }
std::span<const PickerMouseEvent> PickerMouseEvents() { return kMouseEvents; }

// The language string decides alone when its number is set: if the table lacks it, the name is
// empty and the fixed name is not tried. The left Shift row uses string 52, which KeyNameToCode
// turns into 160 provided no earlier candidate has the same text.
std::u16string PickerKeyName(const PickerKey& key, const std::vector<std::u16string>& strings) {
    if (key.languageString != 0) return StringOf(key.languageString, strings);
    return std::u16string(key.fixedName);
}

// The tooltip is for display only and may differ from the name: NumPad 7 shows 7, and the row of
// string 161 shows / in every language. Rows without a tooltip, such as Esc, show their name.
std::u16string PickerKeyTooltip(const PickerKey& key, const std::vector<std::u16string>& strings) {
    if (!key.tooltip.empty()) return std::u16string(key.tooltip);
    return PickerKeyName(key, strings);
}

// Mouse rows have no fixed name to fall back on. Row 1336 takes string 39, the one KeyNameToCode
// maps to a left click; row 1339 has string number 0 and so an empty name, which a caller must be
// ready for.
std::u16string PickerMouseName(const PickerMouseEvent& event, const std::vector<std::u16string>& strings) {
    return StringOf(event.languageString, strings);
}
