#include "platform/linux/LinuxClock.h"

#include "platform/LocalTimeParts.h"

#include <chrono>
#include <ctime>
#include <thread>

LocalTime LinuxClock::Now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return LocalTimeFromParts(parts, static_cast<int>(now.tv_nsec / 1'000'000));
}

int64_t LinuxClock::ToCalendarSeconds(const LocalTime& time) {
    std::tm parts = PartsFromLocalTime(time);
    // Let the system decide whether daylight saving was in force then, so a
    // time read in summer and one read in winter compare correctly.
    parts.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&parts));
}

void LinuxClock::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
