#pragma once
// Language strings for tests: string N is "S<N>", so a text on the screen
// or in a frame shows which string it came from.

#include <string>
#include <vector>

#include "core/TelvantaDlg.h"

namespace support {

inline std::vector<std::u16string> NumberedStrings() {
    std::vector<std::u16string> strings;
    for (int i = 0; i < kLanguageStringCount; ++i) {
        const std::string text = "S" + std::to_string(i);
        strings.emplace_back(text.begin(), text.end());
    }
    return strings;
}

}  // namespace support
