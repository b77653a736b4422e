/*
 * Gives tests a clock, message boxes and icons that they steer and then inspect. The clock is one
 * millisecond count, turned into calendar fields and back in UTC. Calls on the user interface
 * leave their traces in public fields, and icon lookups are answered from a list the test fills.
 */
#include "platform/fake/FakePlatform.h"

#include <algorithm>
#include <ctime>

#include "platform/LocalTimeParts.h"

LocalTime FakeClock::Now() {
    // Kept in UTC so the simulated time has no daylight-saving steps.
    const std::time_t seconds = static_cast<std::time_t>(m_epochMs / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return LocalTimeFromParts(parts, static_cast<int>(m_epochMs % 1000));
}

// timegm undoes gmtime_r, so a time from Now returns to the same second, its milliseconds dropped.
int64_t FakeClock::ToCalendarSeconds(const LocalTime& time) {
    std::tm parts = PartsFromLocalTime(time);
    return static_cast<int64_t>(timegm(&parts));
}

MessageAnswer FakeUserInterface::ShowMessageBox(const std::u16string& text,
                                                const std::u16string& caption, MessageIcon icon,
                                                MessageButtons buttons) {
    boxes.push_back(Box{text, caption, icon, buttons});
    // The box is already recorded and no answer taken yet, so the hook can inspect it and still
    // queue a reply.
    if (whileBoxOpen) whileBoxOpen();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    if (answers.empty()) return MessageAnswer::Yes;
    const MessageAnswer answer = answers.front();
    answers.erase(answers.begin());
    return answer;
}

void FakeUserInterface::SetTrayState(int state) {
    if (state == trayState) return;
    trayState = state;
    trayStates.push_back(state);
}

void FakeUserInterface::ShowText(const std::u16string& text) {
    shownTexts.push_back(text);
    messageShown = true;
}

void FakeUserInterface::HideMessage() {
    ++hideMessageCalls;
    messageShown = false;
}

bool FakeIconSource::LoadExecutableIcons(const std::u16string& executablePath,
                                         IconImage& large32, IconImage& small16) {
    requests.push_back(executablePath);
    // The first entry with the exact path wins; on a miss both outputs keep their old contents.
    for (const auto& [path, icons] : iconsByPath) {
        if (path != executablePath) continue;
        large32 = icons.large32;
        small16 = icons.small16;
        return true;
    }
    return false;
}

bool FakeIconSource::LoadProgramIcons(IconImage& large32, IconImage& small16) {
    // One filled size is enough for success; the other is then handed out empty.
    if (programIcons.large32.IsEmpty() && programIcons.small16.IsEmpty()) return false;
    large32 = programIcons.large32;
    small16 = programIcons.small16;
    return true;
}

IconImage FakeIconSource::SolidIcon(int size, std::array<uint8_t, 4> bgra) {
    IconImage icon;
    icon.size = size;
    // The first pixel, then the pixels so far copied after themselves: every
    // fake platform makes two of these, and the fuzz targets make one per input.
    const std::size_t total = static_cast<std::size_t>(std::max(size, 0)) * static_cast<std::size_t>(std::max(size, 0)) * 4;
    icon.bgra.resize(total);
    if (total == 0) return icon;
    std::copy(bgra.begin(), bgra.end(), icon.bgra.begin());
    // Each pass doubles the filled part, the last cut to fit: size 3 needs 36 bytes, filled to 4,
    // 8, 16, 32, then 4 more.
    for (std::size_t done = bgra.size(); done < total; done *= 2) {
        std::copy_n(icon.bgra.begin(), std::min(done, total - done), icon.bgra.begin() + static_cast<std::ptrdiff_t>(done));
    }
    return icon;
}
