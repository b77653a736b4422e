#pragma once
// Which device file stands behind "COM<n>": the lines of "comports.cfg" in the
// program folder first, then a fixed rule that spreads the numbers over the
// usual kinds of serial devices.

#include <map>
#include <optional>
#include <string>
#include <string_view>

class ComPortMap {
public:
    // Reads the text of "comports.cfg": lines "COM7=/dev/rfcomm0", blanks around
    // the parts allowed, "#" starting a comment (a whole line, or the rest of a
    // line after a blank), blank lines skipped. A line that does not fit is
    // ignored; a number named twice takes its last line.
    static ComPortMap Parse(std::string_view text);

    // The device for a COM number, or nothing when neither the file nor the
    // rule knows the number.
    std::optional<std::string> DeviceFor(int comNumber) const;

    const std::map<int, std::string>& Overrides() const { return m_overrides; }

private:
    std::map<int, std::string> m_overrides;
};

// COM1-64 -> /dev/ttyS0-63, COM65-128 -> /dev/ttyUSB0-63,
// COM129-192 -> /dev/ttyACM0-63, COM193-256 -> /dev/rfcomm0-63.
std::optional<std::string> DefaultComDevice(int comNumber);
