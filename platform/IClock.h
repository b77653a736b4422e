#pragma once
#include <cstdint>

// A local calendar time, as the link's clock-jump check compares them.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1 to 12
    int day = 1;    // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

class IClock {
public:
    virtual ~IClock() = default;
    virtual LocalTime Now() = 0;
    // Seconds since the epoch for a local time, daylight saving decided by the system.
    virtual int64_t ToCalendarSeconds(const LocalTime& time) = 0;
    // Holds the calling thread for `ms` milliseconds: the few pauses the phone
    // needs between frames. Through the clock so tests pass without waiting.
    virtual void SleepMs(int ms) = 0;
};
