#pragma once
// One desktop application the phone can control: its name, executable,
// program number, two key tables, and what the program has learnt about its
// running windows and icons.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commands/AppWindows.h"
#include "platform/IIconSource.h"
#include "settings/KeyTable.h"

// The text fields hold 256 and 32 UTF-16 units with their terminating zero.
inline constexpr std::size_t kMaxAppPathLength = 255;
inline constexpr std::size_t kMaxAppNameLength = 31;
// The program numbers applications may have; 1 names the system tables.
inline constexpr int32_t kFirstAppId = 2;
inline constexpr int32_t kLastAppId = 200;

// A start of the application that has not shown a result yet: while it is
// pending, the phone's frames for the application start nothing more.
struct PendingStart {
    bool active = false;
    uint32_t pid = 0;          // the process started
    uint64_t startedTick = 0;  // the program's tick count at the start
};

class CAppEntry {
public:
    // Texts are taken up to their first zero unit and cut to what the
    // stored fields can hold, so memory always matches the settings file.
    void SetPath(std::u16string_view text) { path = Cut(text, kMaxAppPathLength); }
    void SetName(std::u16string_view text) { name = Cut(text, kMaxAppNameLength); }

    KeyTable keys{};
    KeyTextTable keyTexts{};
    KeyTable keys2{};
    KeyTextTable keyTexts2{};
    int32_t id = 0;
    std::u16string path;
    std::u16string name;
    // Never stored: rebuilt by every search for the application's windows.
    AppWindows windows;
    // Never stored either.
    PendingStart pendingStart;
    // Owned by the entry; empty until the icons are first asked for.
    IconImage largeIcon;
    IconImage smallIcon;

private:
    static std::u16string Cut(std::u16string_view text, std::size_t maxLength) {
        text = text.substr(0, text.find(u'\0'));
        return std::u16string(text.substr(0, maxLength));
    }
};
