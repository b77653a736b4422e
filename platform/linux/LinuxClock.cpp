#include "platform/linux/LinuxClock.h"

#include "platform/LocalTimeParts.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

namespace {

constexpr const char* kZoneFolder = "/etc";
constexpr const char* kZoneLink = "/etc/localtime";
constexpr const char* kZoneName = "localtime";
constexpr int64_t kDaySeconds = 24 * 60 * 60;

// The zone's offset from UTC at `t`, in seconds east. localtime_r reads
// the zone that tzset last loaded and looks at no file.
int64_t OffsetAt(int64_t t) {
    const time_t at = static_cast<time_t>(t);
    std::tm parts{};
    if (localtime_r(&at, &parts) == nullptr) return 0;
    return parts.tm_gmtoff;
}

}  // namespace

LinuxClock::LinuxClock() {
    tzset();
    m_zoneWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    WatchZoneFiles();
}

LinuxClock::~LinuxClock() {
    if (m_zoneWatch >= 0) close(m_zoneWatch);
}

void LinuxClock::WatchZoneFiles() {
    if (m_zoneWatch < 0) return;
    // The link is replaced when the zone is set (timedatectl renames a new
    // one over it), and the file it names is rewritten when the zone data
    // is updated; both are watched. A watch added twice is the same watch.
    inotify_add_watch(m_zoneWatch, kZoneFolder, IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB);
    inotify_add_watch(m_zoneWatch, kZoneLink,
                      IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW);
    if (char* target = realpath(kZoneLink, nullptr)) {
        inotify_add_watch(m_zoneWatch, target, IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF);
        std::free(target);
    }
}

void LinuxClock::FollowZoneChanges() {
    if (m_zoneWatch < 0) return;
    if (m_bByReadiness.load() && !m_bZoneWatchReadable.exchange(false)) return;
    bool bChanged = false;
    alignas(inotify_event) char events[4096];
    for (;;) {
        const ssize_t got = read(m_zoneWatch, events, sizeof events);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            // Of the folder's events only those of the link itself count;
            // an overflowed queue may have lost one of them.
            const bool bFolderEvent = event->len > 0;
            if (!bFolderEvent || std::string_view(event->name) == kZoneName || (event->mask & IN_Q_OVERFLOW)) {
                bChanged = true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (!bChanged) return;
    tzset();
    // The link may now name another zone file, whose changes are what count.
    WatchZoneFiles();
}

LocalTime LinuxClock::Now() {
    FollowZoneChanges();
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    localtime_r(&now.tv_sec, &parts);
    return LocalTimeFromParts(parts, static_cast<int>(now.tv_nsec / 1'000'000));
}

int64_t LinuxClock::ToCalendarSeconds(const LocalTime& time) {
    // The zone is the one Now() last looked at: the tick reads the time
    // first, then converts it and the previous tick's.
    std::tm parts = PartsFromLocalTime(time);
    // The local time's fields read as if they were UTC; the zone's offset
    // then says which instant shows them. An offset changes at most once
    // around one moment, so the offsets a day before and a day after are
    // the only candidates.
    const int64_t asUtc = static_cast<int64_t>(timegm(&parts));
    const int64_t offsetBefore = OffsetAt(asUtc - kDaySeconds);
    const int64_t offsetAfter = OffsetAt(asUtc + kDaySeconds);
    const int64_t early = asUtc - std::max(offsetBefore, offsetAfter);
    const int64_t late = asUtc - std::min(offsetBefore, offsetAfter);
    const auto shows = [asUtc](int64_t t) { return t + OffsetAt(t) == asUtc; };
    // Shown twice: the first time, as the system's own conversion takes it
    // when it is asked tick after tick.
    if (shows(early)) return early;
    if (shows(late)) return late;
    // Never shown (skipped when the clocks went forward).
    return asUtc - offsetBefore;
}

void LinuxClock::SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
