// The clock of the tick converts local times to calendar seconds without the
// C library's mktime, which looks at /etc/localtime on every call; it must
// still give what mktime gives, the hours around daylight-saving changes
// included.

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/LocalTimeParts.h"
#include "platform/linux/LinuxClock.h"
#include "support/ScopedEnvironment.h"

namespace {

// mktime with daylight saving left to the system, as the clock used to do.
int64_t SystemConversion(const LocalTime& time) {
    std::tm parts = PartsFromLocalTime(time);
    parts.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&parts));
}

TEST(LinuxClockTest, CalendarSecondsAreWhatTheSystemsConversionGivesInEveryZone) {
    // Zones with the usual changes, with half-hour ones, south of the
    // equator, and without any.
    const char* const zones[] = {"Europe/Warsaw",       "America/New_York", "Australia/Lord_Howe",
                                 "America/Santiago",    "Asia/Kolkata",     "UTC"};
    LinuxClock clock;
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        if (!std::filesystem::exists(std::string("/usr/share/zoneinfo/") + zone)) {
            GTEST_SKIP() << "no time zone data";
        }
        support::ScopedEnvironment tz("TZ", zone);
        tzset();
        // Every 10 minutes of 2023 and 2024, as the clock reads them tick
        // after tick, the repeated hour of autumn included ...
        int mismatches = 0;
        for (time_t t = 1672531200; t < 1672531200 + 2 * 365 * 86400; t += 600) {
            std::tm parts{};
            localtime_r(&t, &parts);
            const LocalTime local = LocalTimeFromParts(parts, 0);
            if (clock.ToCalendarSeconds(local) != SystemConversion(local) && ++mismatches < 5) {
                ADD_FAILURE() << "local time of " << t;
            }
        }
        // ... and a grid of local times, with the hour that spring skips.
        for (int day = 0; day < 730; ++day) {
            for (int minute = 0; minute < 24 * 60; minute += 15) {
                const LocalTime local{2023, 1, 1 + day, minute / 60, minute % 60, 0, 0};
                if (clock.ToCalendarSeconds(local) != SystemConversion(local) && ++mismatches < 5) {
                    ADD_FAILURE() << "day " << day << " minute " << minute;
                }
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    tzset();  // the zone put back
}

}  // namespace
