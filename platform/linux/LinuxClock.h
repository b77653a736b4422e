#pragma once
// The local wall-clock time, as the link's clock-jump check reads it.

#include "platform/IClock.h"

class LinuxClock : public IClock {
public:
    LocalTime Now() override;
    int64_t ToCalendarSeconds(const LocalTime& time) override;
    void SleepMs(int ms) override;
};
