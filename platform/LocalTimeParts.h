#pragma once
// Converting between LocalTime and the C library's broken-down time, for the
// clocks that read the time through it.

#include <ctime>

#include "platform/IClock.h"

inline LocalTime LocalTimeFromParts(const std::tm& parts, int millisecond) {
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                     parts.tm_min,         parts.tm_sec,     millisecond};
}

// The broken-down form of `time`; whether daylight saving applies is left to
// the caller (tm_isdst is 0).
inline std::tm PartsFromLocalTime(const LocalTime& time) {
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    return parts;
}
