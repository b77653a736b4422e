#pragma once
// The local wall-clock time, as the link's clock-jump check reads it.
//
// The tick asks for the time ten times a second. The C library's mktime
// looks at /etc/localtime on every call to see whether the zone changed;
// this clock reads the zone once and again only when the file (or the zone
// file it links to) has been changed, which the system tells through inotify.

#include <atomic>

#include "platform/IClock.h"

class LinuxClock : public IClock {
public:
    LinuxClock();
    ~LinuxClock() override;
    LinuxClock(const LinuxClock&) = delete;
    LinuxClock& operator=(const LinuxClock&) = delete;

    LocalTime Now() override;
    // As mktime with daylight saving decided by the system: a local time that
    // occurs twice (the hour the clocks go back) is taken at its first
    // occurrence, one that does not occur (the hour they go forward) with
    // the offset in force before it.
    int64_t ToCalendarSeconds(const LocalTime& time) override;
    void SleepMs(int ms) override;
    // Readable when the time zone may have changed; -1 without a watch.
    int ZoneWatchDescriptor() const { return m_zoneWatch; }
    // For a loop that sleeps on the watch: after FollowZoneWatchByReadiness,
    // Now() reads the watch only when ZoneWatchReadable has been called
    // since its last read, instead of at every call.
    void FollowZoneWatchByReadiness() { m_bByReadiness.store(true); }
    void ZoneWatchReadable() { m_bZoneWatchReadable.store(true); }

private:
    // Reads the zone again when the watch says it may have changed; one
    // read of the watch, which returns at once, per call of Now() (or per
    // readiness told, when a loop follows the watch).
    void FollowZoneChanges();
    void WatchZoneFiles();

    int m_zoneWatch = -1;
    std::atomic<bool> m_bByReadiness{false};
    std::atomic<bool> m_bZoneWatchReadable{true};
};
