// A media player with a track list, for the media-player plug-in's tests:
// mpv, the real player the tests drive, offers no MPRIS track list, and
// Debian has no small player that does. It owns
// "org.mpris.MediaPlayer2.fakelist" and serves the MPRIS properties the
// plug-in reads, the track list of COUNT tracks "/track/1" to "/track/COUNT"
// titled "Track N" by "Artist N", GetTracksMetadata and GoTo (which makes
// that track the current one). The current track starts as CURRENT.
//
// It prints "ready" on standard output once the name is owned, and ends by
// itself after 30 seconds in case the test that started it has gone.
//
// usage: fake_mpris_tracklist BUS_ADDRESS COUNT CURRENT

#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kName = "org.mpris.MediaPlayer2.fakelist";
// In microseconds, the unit of both NowUs() and the time-out of sd_bus_wait(), so main can mix the
// three without converting.
constexpr uint64_t kLifetimeUs = 30'000'000;

// The state every call is answered from. It lives in main and reaches OnCall as the userdata
// pointer, so a GoTo shows in the next Metadata read. Tracks count from 1, which leaves 0 free to
// mean "no such track".
struct Player {
    int count = 0;
    int current = 1;
};

// The null test matters because a D-Bus method call may leave out its interface, and strcmp must
// not be given null.
bool Is(const char* value, const char* expected) {
    return value != nullptr && std::strcmp(value, expected) == 0;
}

std::string TrackId(int number) { return "/track/" + std::to_string(number); }

// One track's metadata dictionary, a{sv}.
int AppendMetadata(sd_bus_message* m, int number) {
    const std::string id = TrackId(number);
    const std::string title = "Track " + std::to_string(number);
    const std::string artist = "Artist " + std::to_string(number);
    // Each step runs only if the one before it succeeded, so the first negative error code is what
    // the caller gets.
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mpris:trackid", "o", id.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "xesam:title", "s", title.c_str());
    // An array argument is passed as its element count and then the elements, here 1 and a single
    // artist.
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "xesam:artist", "as", 1, artist.c_str());
    // The type must be 64 bits wide, because "x" makes the variadic call read an int64_t. MPRIS
    // lengths are in microseconds, so this is 200 seconds.
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "mpris:length", "x", int64_t{200'000'000});
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Answers Properties.Get. The value has to travel inside a variant, so each branch appends a "v"
// holding the property's own type.
int ReplyProperty(sd_bus_message* call, const Player& player, const char* interface,
                  const char* property) {
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(call, &reply);
    if (r < 0) return r;
    bool bKnown = true;
    if (Is(interface, "org.mpris.MediaPlayer2") && Is(property, "HasTrackList")) {
        r = sd_bus_message_append(reply, "v", "b", 1);
    } else if (Is(interface, "org.mpris.MediaPlayer2.Player") && Is(property, "PlaybackStatus")) {
        r = sd_bus_message_append(reply, "v", "s", "Playing");
    } else if (Is(interface, "org.mpris.MediaPlayer2.Player") && Is(property, "Metadata")) {
        r = sd_bus_message_open_container(reply, 'v', "a{sv}");
        if (r >= 0) r = AppendMetadata(reply, player.current);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    } else if (Is(interface, "org.mpris.MediaPlayer2.TrackList") && Is(property, "Tracks")) {
        r = sd_bus_message_open_container(reply, 'v', "ao");
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "o");
        // The loop stops at the first failed append. A count of 0 leaves a valid empty array.
        for (int n = 1; r >= 0 && n <= player.count; ++n) {
            r = sd_bus_message_append_basic(reply, 'o', TrackId(n).c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_message_close_container(reply);
    } else {
        bKnown = false;
    }
    if (!bKnown) {
        // The half-built reply is dropped unsent, as the caller gets an error message in its
        // place.
        sd_bus_message_unref(reply);
        return sd_bus_reply_method_errorf(call, "org.freedesktop.DBus.Error.UnknownProperty",
                                          "not a property of this player");
    }
    // With a null bus, the message goes out on the connection it was created for.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// The number of a track id, 0 when it is none of ours.
int TrackNumber(const char* id, const Player& player) {
    if (id == nullptr || std::strncmp(id, "/track/", 7) != 0) return 0;
    const int number = std::atoi(id + 7);
    // With a count of 5, "/track/3" gives 3 and "/track/9" gives 0. Text without a leading number
    // also ends as 0, since atoi returns 0 for it.
    return number >= 1 && number <= player.count ? number : 0;
}

int ReplyTracksMetadata(sd_bus_message* call, const Player& player) {
    // The ids can be read only after stepping into the array that holds them.
    int r = sd_bus_message_enter_container(call, 'a', "o");
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "a{sv}");
    const char* id = nullptr;
    // The read returns 0 at the end of the array, which ends the loop.
    while (r >= 0 && sd_bus_message_read_basic(call, 'o', &id) > 0) {
        const int number = TrackNumber(id, player);
        // An id that is none of ours is skipped, so the reply can hold fewer dictionaries than ids
        // were asked for.
        if (number > 0) r = AppendMetadata(reply, number);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// Returning 0 leaves a message unhandled, and a negative code makes sd-bus answer the call with
// the matching error.
int OnCall(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    Player& player = *static_cast<Player*>(userdata);
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
    const char* interface = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    if (Is(interface, "org.freedesktop.DBus.Properties") && Is(member, "Get")) {
        const char* propertyInterface = nullptr;
        const char* property = nullptr;
        if (sd_bus_message_read(message, "ss", &propertyInterface, &property) < 0) return -EINVAL;
        return ReplyProperty(message, player, propertyInterface, property);
    }
    if (Is(interface, "org.mpris.MediaPlayer2.TrackList") && Is(member, "GetTracksMetadata")) {
        return ReplyTracksMetadata(message, player);
    }
    if (Is(interface, "org.mpris.MediaPlayer2.TrackList") && Is(member, "GoTo")) {
        const char* id = nullptr;
        if (sd_bus_message_read(message, "o", &id) < 0) return -EINVAL;
        // An unknown id keeps the current track, yet the caller still gets the normal empty reply.
        // No change signal is sent, so a client sees the new track only by reading Metadata again.
        if (const int number = TrackNumber(id, player)) player.current = number;
        return sd_bus_reply_method_return(message, nullptr);
    }
    return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownMethod",
                                      "not a call this player knows");
}

// The monotonic clock keeps the lifetime unaffected by changes to the system time. 2 s and
// 500,000,000 ns give 2,500,000.
uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: fake_mpris_tracklist BUS_ADDRESS COUNT CURRENT\n", stderr);
        return 2;
    }
    Player player;
    player.count = std::atoi(argv[2]);
    player.current = std::atoi(argv[3]);

    sd_bus* bus = nullptr;
    int result = sd_bus_new(&bus);
    if (result >= 0) result = sd_bus_set_address(bus, argv[1]);
    // Makes sd_bus_start() introduce this connection to the bus daemon, without which it could not
    // own a name. Like the address, it must be set before the start.
    if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = sd_bus_start(bus);
    // The object is registered before the name is requested, so whoever sees the name finds the
    // player already answering.
    if (result >= 0) result = sd_bus_add_object(bus, nullptr, kPath, OnCall, &player);
    // With flags 0 the request fails instead of queueing when the name already has an owner, so a
    // second copy exits with status 1.
    if (result >= 0) result = sd_bus_request_name(bus, kName, 0);
    if (result < 0) {
        std::fprintf(stderr, "fake_mpris_tracklist: cannot serve on %s: %s\n", argv[1],
                     std::strerror(-result));
        return 1;
    }
    std::puts("ready");
    // Standard output is fully buffered when it goes to a pipe, so without the flush a waiting
    // test would not see the line.
    std::fflush(stdout);

    const uint64_t end = NowUs() + kLifetimeUs;
    for (uint64_t now = NowUs(); now < end; now = NowUs()) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0) break;
        // Something was handled and more may be queued, so the queue is emptied before sleeping.
        if (result > 0) continue;
        // The loop condition guarantees now < end, so the unsigned difference cannot wrap, and the
        // wait ends no later than the lifetime needs.
        if (sd_bus_wait(bus, end - now) < 0) break;
    }
    // Sends replies still queued before it closes the connection and gives up the last reference.
    sd_bus_flush_close_unref(bus);
    return 0;
}
