/*
 * Builds a table of overrides from configuration text and answers lookups from it, with arithmetic
 * as the fallback. Parse works on views into the caller's text and copies only the device names it
 * keeps, so the map doesn't depend on that text afterwards. Lookups only form a name; whether the
 * device exists is not checked here.
 */
#include "platform/linux/ComPortMap.h"

#include <array>
#include <charconv>

namespace {

constexpr int kDevicesPerKind = 64;
// The order is part of the rule: a kind's position times 64 is the number just before its first
// COM number, so inserting one in the middle renumbers those after it.
constexpr std::array<std::string_view, 4> kDeviceKinds{"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM", "/dev/rfcomm"};

// "\r" counts as a blank, so files with CRLF line ends parse the same.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Cuts a comment off: "#" at the start, or "#" after a blank. A "#" inside a
// word belongs to it, so a device name may still contain one.
std::string_view StripComment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) return line.substr(0, i);
    }
    return line;
}

bool StartsWithComIgnoringCase(std::string_view key) {
    if (key.size() < 3) return false;
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
    return lower(key[0]) == 'c' && lower(key[1]) == 'o' && lower(key[2]) == 'm';
}

// "COM<digits>" and nothing else, a positive number that fits an int.
std::optional<int> ParseComKey(std::string_view key) {
    if (!StartsWithComIgnoringCase(key)) return std::nullopt;
    const std::string_view digits = key.substr(3);
    if (digits.empty()) return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Overflow sets the error and "COM7x" stops short of the end. "COM-7" does parse, so the sign
    // needs its own test; "COM007" is accepted as 7.
    if (error != std::errc() || end != digits.data() + digits.size() || number <= 0) return std::nullopt;
    return number;
}

}  // namespace

ComPortMap ComPortMap::Parse(std::string_view text) {
    ComPortMap map;
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        const std::string_view rawLine = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);

        const std::string_view line = Trim(StripComment(rawLine));
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::optional<int> number = ParseComKey(Trim(line.substr(0, equals)));
        const std::string_view device = Trim(line.substr(equals + 1));
        // A zero byte would silently cut the name when it reaches the system.
        if (!number || device.empty() || device.find('\0') != std::string_view::npos) continue;
        map.m_overrides[*number] = std::string(device);
    }
    return map;
}

std::optional<std::string> ComPortMap::DeviceFor(int comNumber) const {
    // Overrides are looked up before any range check, so the file can also name numbers above 256.
    const auto it = m_overrides.find(comNumber);
    if (it != m_overrides.end()) return it->second;
    return DefaultComDevice(comNumber);
}

std::optional<std::string> DefaultComDevice(int comNumber) {
    if (comNumber < 1 || comNumber > kDevicesPerKind * static_cast<int>(kDeviceKinds.size())) return std::nullopt;
    // Counting from zero makes the division work: COM130 gives index 129, kind 129 / 64 = 2 and
    // unit 129 % 64 = 1, so "/dev/ttyACM1".
    const int index = comNumber - 1;
    return std::string(kDeviceKinds[static_cast<std::size_t>(index / kDevicesPerKind)]) +
           std::to_string(index % kDevicesPerKind);
}
