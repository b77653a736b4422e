#pragma once
// The three records a plug-in library exchanges with us, as bytes. The
// library hands back whatever it likes, so every field is read at its fixed
// offset from a buffer of the record's full size, and nothing a plug-in
// writes (a text without its zero, a list count out of range) can make a
// read leave the buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plugins/sdk/PluginRecordBytes.h"

inline constexpr std::size_t kPluginMaxItems = 41;

inline constexpr uint32_t kPluginRequestRelease = 1;
inline constexpr uint32_t kPluginRequestCommand = 2;

// What Plugin_Info told: the part the library fills. Each text stops at its
// first zero unit, or at the end of its field when the library left none.
struct PluginInfoFields {
    uint8_t id = 0;
    std::u16string name;         // at most 31 units
    std::u16string description;  // at most 99
    std::u16string remark;       // at most 99
    std::u16string appPath;      // at most 254
};

struct PluginRequestFields {
    uint32_t kind = 0;
    uint8_t prog = 0;
    uint8_t command = 0;
    uint8_t param = 0;
    uint8_t param2 = 0;
    uint32_t window = 0;
};

struct PluginListItemFields {
    int32_t number = 0;
    std::u16string text;  // at most 127 units
};

struct PluginResultFields {
    bool handled = false;  // the handled byte was exactly 1
    std::array<uint8_t, 3> values{};
    std::u16string text;  // at most 127 units
    // The items the count covers, at most 41; a negative count gives none.
    std::vector<PluginListItemFields> items;
};

// Pure conversions; any byte pattern is a valid input.
PluginInfoFields ParsePluginInfo(std::span<const uint8_t, kPluginInfoSize> bytes);
PluginResultFields ParsePluginResult(std::span<const uint8_t, kPluginResultSize> bytes);
PluginRequestBytes EncodePluginRequest(const PluginRequestFields& request);
