/*
 * Turns COM numbers into Linux device paths and checks the result against tables. A fixed rule
 * gives 64 numbers to each of four device kinds, and lines of text can override it for single
 * numbers. The first test reaches the rule both directly and through a parsed map, whose DeviceFor
 * falls back on it when no line names the number. nullopt stands for a number that has no device.
 */
#include "platform/linux/ComPortMap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct RuleCase {
    int comNumber;
    std::optional<std::string> device;
};

TEST(ComPortMapTest, RuleSpreadsNumbersOverTheDeviceKinds) {
    // The cases sit on both ends of each block of 64: 65 opens the ttyUSB block and gives index 0,
    // and 128 closes it with 128 - 65 = 63.
    const RuleCase cases[] = {
        {1, "/dev/ttyS0"},      {64, "/dev/ttyS63"},     {65, "/dev/ttyUSB0"},   {128, "/dev/ttyUSB63"},
        {129, "/dev/ttyACM0"},  {192, "/dev/ttyACM63"},  {193, "/dev/rfcomm0"},  {256, "/dev/rfcomm63"},
        {0, std::nullopt},      {-1, std::nullopt},      {257, std::nullopt},
    };
    const ComPortMap empty = ComPortMap::Parse("");
    for (const RuleCase& c : cases) {
        EXPECT_EQ(DefaultComDevice(c.comNumber), c.device) << "COM" << c.comNumber;
        EXPECT_EQ(empty.DeviceFor(c.comNumber), c.device) << "COM" << c.comNumber;
    }
}

struct FileCase {
    const char* what;
    const char* text;
    int comNumber;
    std::optional<std::string> device;
};

TEST(ComPortMapTest, FileLinesOverrideTheRule) {
    const FileCase cases[] = {
        {"plain line", "COM7=/dev/rfcomm0\n", 7, "/dev/rfcomm0"},
        {"blanks and CR LF", "  COM7 \t=  /dev/rfcomm0 \r\n", 7, "/dev/rfcomm0"},
        {"lower-case name", "com7=/dev/rfcomm0", 7, "/dev/rfcomm0"},
        {"number beyond the rule", "COM300=/dev/ttyUSB5", 300, "/dev/ttyUSB5"},
        {"others keep the rule", "COM7=/dev/rfcomm0", 8, "/dev/ttyS7"},
        {"last line wins", "COM7=/dev/a\nCOM7=/dev/b\n", 7, "/dev/b"},
        {"no final newline after a comment", "# phone\nCOM2=/dev/ttyACM3", 2, "/dev/ttyACM3"},
        {"comment after a blank", "COM7=/dev/rfcomm0  # the phone", 7, "/dev/rfcomm0"},
        {"hash inside a name", "COM7=/dev/serial#1", 7, "/dev/serial#1"},
        {"commented out", "#COM7=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"indented comment", "   # COM7=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"no equals sign", "COM7 /dev/rfcomm0", 7, "/dev/ttyS6"},
        {"empty device", "COM7=", 7, "/dev/ttyS6"},
        {"no number", "COM=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"junk after the number", "COM7x=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"zero", "COM0=/dev/rfcomm0", 0, std::nullopt},
        {"negative", "COM-3=/dev/rfcomm0", -3, std::nullopt},
        {"number too large", "COM99999999999=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"other key", "PORT7=/dev/rfcomm0", 7, "/dev/ttyS6"},
        {"bad line does not stop the reading", "garbage\n=\nCOM7=/dev/rfcomm0", 7, "/dev/rfcomm0"},
    };
    for (const FileCase& c : cases) {
        EXPECT_EQ(ComPortMap::Parse(c.text).DeviceFor(c.comNumber), c.device) << c.what;
    }
}

TEST(ComPortMapTest, ZeroByteInsideANameIsRefused) {
    const char raw[] = "COM7=/dev/tty\0S1\nCOM8=/dev/ok";
    // The length is passed because a string built from the bare pointer would end at the zero
    // byte. sizeof also counts the literal's terminator, hence the minus 1.
    const std::string text(raw, sizeof raw - 1);
    const ComPortMap map = ComPortMap::Parse(text);
    // The refused line leaves COM7 to the rule, index 7 - 1 = 6, and the line after it is still
    // read.
    EXPECT_EQ(map.DeviceFor(7), "/dev/ttyS6");
    EXPECT_EQ(map.DeviceFor(8), "/dev/ok");
}

}  // namespace
