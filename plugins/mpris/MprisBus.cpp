/*
 * Talks to media players over the user's D-Bus session through the MPRIS interfaces, using sd-bus.
 * FindPlayer() turns the wanted player into a bus name, and the other calls take that name to
 * control the player or read its state. They share one connection, m_bus, which is opened on first
 * use; Check() looks at the result of each request and drops the connection when it is lost, so
 * that the next call opens a new one. Failures come back as false or nullopt, and a timeout is
 * also noted in m_bTimedOut. Replies are copied into strings and TrackInfo before their messages
 * are freed.
 */
#include "MprisBus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

namespace {

constexpr char kMprisPrefix[] = "org.mpris.MediaPlayer2.";
constexpr char kObjectPath[] = "/org/mpris/MediaPlayer2";
constexpr char kPlayerInterface[] = "org.mpris.MediaPlayer2.Player";
constexpr char kTrackListInterface[] = "org.mpris.MediaPlayer2.TrackList";
constexpr char kBusService[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";

// Frees what sd-bus handed out when the scope ends.
struct Reply {
    sd_bus_message* message = nullptr;
    sd_bus_error error{};
    // Both calls accept the empty starting values, so a Reply that was never filled can go out of
    // scope on an early return. Strings read from the message point into it and must be copied
    // before this runs.
    ~Reply() {
        sd_bus_message_unref(message);
        sd_bus_error_free(&error);
    }
};

// sd-bus allocates the array and each string in it separately, and the caller has to free both.
// Null is accepted because a failed read leaves the callers' pointer null.
void FreeStrv(char** strv) {
    if (strv == nullptr) return;
    for (char** s = strv; *s != nullptr; ++s) free(*s);
    free(strv);
}

// "/usr/bin/mpv" gives "mpv"; a path without a slash is returned whole, and an empty one stays
// empty.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's base name of process `pid`, else the one of its argv[0].
std::string ExecutableOf(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // It fails when the link may not be read or the process is gone, and then the command line is
    // tried.
    const ssize_t length = readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (length > 0) {
        std::string path(target, static_cast<std::size_t>(length));
        // A replaced executable reads "/usr/bin/mpv (deleted)".
        constexpr std::string_view kDeleted = " (deleted)";
        // "/usr/bin/mpv (deleted)" has 22 characters; taking off the 10 of the suffix leaves
        // "/usr/bin/mpv", so a player still matches after an update replaced its file.
        if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
        return BaseName(path);
    }
    // The arguments in cmdline are separated by zero bytes, so reading up to the first one gives
    // argv[0]. An unreadable file gives an empty name, which matches no player, as FindPlayer()
    // gets here only with a wanted executable name that is not empty.
    std::ifstream cmdline(proc + "/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    return BaseName(first);
}

// One value of a metadata dictionary; the reader stands on its variant.
void ReadMetadataValue(sd_bus_message* m, const std::string& key, TrackInfo& track) {
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr) {
        // With null for the types, skip passes over exactly one complete value, so the caller can
        // still leave the dictionary entry.
        sd_bus_message_skip(m, nullptr);
        return;
    }
    // An own copy, because contents belongs to the message and the signature is needed again after
    // the reader has moved on.
    const std::string signature = contents;
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0) return;
    // sd-bus refuses to leave a container that has not been read to its end. Whatever no branch
    // below reads must therefore be skipped before the exit, or the rest of the dictionary is
    // lost.
    bool bRead = false;
    // Text and object path are both accepted for every key, so a track ID sent as a plain string
    // is taken too. Values of other keys are read and dropped.
    if (signature == "s" || signature == "o") {
        const char* text = nullptr;
        if (sd_bus_message_read_basic(m, signature[0], &text) > 0 && text != nullptr) {
            bRead = true;
            if (key == "xesam:title") track.title = text;
            if (key == "xesam:url") track.url = text;
            if (key == "mpris:trackid") track.id = text;
        }
    } else if (signature == "as") {
        char** list = nullptr;
        if (sd_bus_message_read_strv(m, &list) > 0) {
            bRead = true;
            if (key == "xesam:artist") {
                for (char** s = list; list != nullptr && *s != nullptr; ++s) {
                    track.artists.emplace_back(*s);
                }
            }
        }
        FreeStrv(list);
    } else if (key == "mpris:length") {
        // Players disagree on the integer type of the length.
        int64_t x = 0;
        uint64_t t = 0;
        int32_t i = 0;
        uint32_t u = 0;
        if (signature == "x" && sd_bus_message_read_basic(m, 'x', &x) > 0) {
            track.lengthUs = x;
            bRead = true;
        } else if (signature == "t" && sd_bus_message_read_basic(m, 't', &t) > 0) {
            // Lengths above the signed range are held at INT64_MAX; a plain cast would make 2^63
            // negative.
            track.lengthUs = static_cast<int64_t>(std::min<uint64_t>(t, INT64_MAX));
            bRead = true;
        } else if (signature == "i" && sd_bus_message_read_basic(m, 'i', &i) > 0) {
            track.lengthUs = i;
            bRead = true;
        } else if (signature == "u" && sd_bus_message_read_basic(m, 'u', &u) > 0) {
            track.lengthUs = u;
            bRead = true;
        }
    }
    if (!bRead) sd_bus_message_skip(m, signature.c_str());
    sd_bus_message_exit_container(m);
}

// An a{sv} metadata dictionary; the reader stands on it.
bool ReadMetadata(sd_bus_message* m, TrackInfo& track) {
    // Succeeds only if the whole dictionary was read, leaving the reader just behind it, which
    // TracksMetadata() needs to go on to the next one. On false the track may be partly filled,
    // and both callers discard it.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) return false;
    int r = 0;
    // Positive means an entry was entered, 0 the end of the array, and negative an error; hence
    // the check of r after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read_basic(m, 's', &key) <= 0 || key == nullptr) return false;
        ReadMetadataValue(m, key, track);
        if (sd_bus_message_exit_container(m) < 0) return false;
    }
    if (r < 0) return false;
    return sd_bus_message_exit_container(m) >= 0;
}

}  // namespace

MprisBus::~MprisBus() { Close(); }

// Does nothing when connected, so every request can call it first. m_bus is set only once the
// connection stands.
bool MprisBus::Open() {
    if (m_bus != nullptr) return true;
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    // Applies to the calls that name no timeout of their own; TracksMetadata() passes the same
    // value itself.
    sd_bus_set_method_call_timeout(bus, m_timeoutUs);
    m_bus = bus;
    return true;
}

void MprisBus::Close() {
    if (m_bus == nullptr) return;
    sd_bus_flush_close_unref(m_bus);
    // Null is what tells Open() to connect again.
    m_bus = nullptr;
}

// A timeout only sets the flag: the connection stays open, and a later success does not clear the
// flag here. The four errors below mean the connection itself is gone. Other errors, such as a
// player refusing a method, change nothing. As m_bus may be null afterwards, callers go on with
// the result and reply they already hold.
void MprisBus::Check(int result) {
    if (result == -ETIMEDOUT) m_bTimedOut = true;
    if (result == -ENOTCONN || result == -ECONNRESET || result == -EPIPE || result == -ESHUTDOWN) {
        Close();
    }
}

// A wanted bus name takes precedence: when it is set, the executable name is not looked at.
std::optional<std::string> MprisBus::FindPlayer(const PlayerWanted& wanted) {
    // Without a player chosen there is nothing to look for.
    if (wanted.busName.empty() && wanted.executableName.empty()) return std::nullopt;
    if (!Open()) return std::nullopt;
    char** names = nullptr;
    // The null leaves out names that could merely be started on demand; only those now on the bus
    // are wanted.
    const int r = sd_bus_list_names(m_bus, &names, nullptr);
    Check(r);
    if (r < 0) return std::nullopt;
    std::vector<std::string> players;
    for (char** s = names; names != nullptr && *s != nullptr; ++s) {
        if (std::string_view(*s).starts_with(kMprisPrefix)) players.emplace_back(*s);
    }
    FreeStrv(names);
    // The same player every time when several would do.
    std::sort(players.begin(), players.end());

    for (const std::string& player : players) {
        if (!wanted.busName.empty()) {
            // A second instance of a player adds ".instance<pid>" to its name.
            if (player == wanted.busName || player.starts_with(wanted.busName + ".")) return player;
            // The name did not match, and the executable is no second chance when a bus name was
            // given.
            continue;
        }
        Reply reply;
        // Only the bus daemon knows which process owns a name, so it is asked and not the player.
        const int pidResult =
            sd_bus_call_method(m_bus, kBusService, kBusPath, kBusService,
                               "GetConnectionUnixProcessID", &reply.error, &reply.message, "s",
                               player.c_str());
        Check(pidResult);
        // A player may have quit since the names were listed; that must not end the search through
        // the others.
        if (pidResult < 0) continue;
        uint32_t pid = 0;
        if (sd_bus_message_read_basic(reply.message, 'u', &pid) <= 0) continue;
        if (ExecutableOf(static_cast<pid_t>(pid)) == wanted.executableName) return player;
    }
    return std::nullopt;
}

// For player methods without arguments. It waits for the reply, so true means the player accepted
// the call, not that its state has changed.
bool MprisBus::CallPlayer(const std::string& name, const char* method) {
    if (!Open()) return false;
    Reply reply;
    const int r = sd_bus_call_method(m_bus, name.c_str(), kObjectPath, kPlayerInterface, method,
                                     &reply.error, &reply.message, "");
    Check(r);
    return r >= 0;
}

// The offset is relative to the current position, in microseconds: -5000000 goes back five
// seconds.
bool MprisBus::Seek(const std::string& name, int64_t offsetUs) {
    if (!Open()) return false;
    Reply reply;
    const int r = sd_bus_call_method(m_bus, name.c_str(), kObjectPath, kPlayerInterface, "Seek",
                                     &reply.error, &reply.message, "x", offsetUs);
    Check(r);
    return r >= 0;
}

// The ID is sent as an object path, so a text that is not a valid one fails before anything is
// sent. The method belongs to the TrackList interface, which players need not offer.
bool MprisBus::GoTo(const std::string& name, const std::string& trackId) {
    if (!Open()) return false;
    Reply reply;
    const int r = sd_bus_call_method(m_bus, name.c_str(), kObjectPath, kTrackListInterface, "GoTo",
                                     &reply.error, &reply.message, "o", trackId.c_str());
    Check(r);
    return r >= 0;
}

std::optional<double> MprisBus::Volume(const std::string& name) {
    if (!Open()) return std::nullopt;
    sd_bus_error error{};
    double volume = 0;
    // The type 'd' is checked against the reply, so a player answering with another type counts as
    // a failure and not as volume 0.
    const int r = sd_bus_get_property_trivial(m_bus, name.c_str(), kObjectPath, kPlayerInterface,
                                              "Volume", &error, 'd', &volume);
    sd_bus_error_free(&error);
    Check(r);
    if (r < 0) return std::nullopt;
    return volume;
}

bool MprisBus::SetVolume(const std::string& name, double volume) {
    if (!Open()) return false;
    sd_bus_error error{};
    // The value goes through variable arguments, where "d" requires a real double; an integer
    // passed here would not be converted.
    const int r = sd_bus_set_property(m_bus, name.c_str(), kObjectPath, kPlayerInterface, "Volume",
                                      &error, "d", volume);
    sd_bus_error_free(&error);
    Check(r);
    return r >= 0;
}

std::optional<std::string> MprisBus::PlaybackStatus(const std::string& name) {
    if (!Open()) return std::nullopt;
    sd_bus_error error{};
    char* status = nullptr;
    const int r = sd_bus_get_property_string(m_bus, name.c_str(), kObjectPath, kPlayerInterface,
                                             "PlaybackStatus", &error, &status);
    sd_bus_error_free(&error);
    Check(r);
    if (r < 0 || status == nullptr) return std::nullopt;
    // sd-bus allocated the text for the caller, so it is copied and then freed.
    std::string text = status;
    free(status);
    return text;
}

std::optional<int64_t> MprisBus::PositionUs(const std::string& name) {
    if (!Open()) return std::nullopt;
    sd_bus_error error{};
    int64_t position = 0;
    const int r = sd_bus_get_property_trivial(m_bus, name.c_str(), kObjectPath, kPlayerInterface,
                                              "Position", &error, 'x', &position);
    sd_bus_error_free(&error);
    Check(r);
    // Position 0 is a valid answer, the start of the track, so failure needs its own value.
    if (r < 0) return std::nullopt;
    return position;
}

std::optional<TrackInfo> MprisBus::Metadata(const std::string& name) {
    if (!Open()) return std::nullopt;
    Reply reply;
    const int r = sd_bus_get_property(m_bus, name.c_str(), kObjectPath, kPlayerInterface,
                                      "Metadata", &reply.error, &reply.message, "a{sv}");
    Check(r);
    if (r < 0) return std::nullopt;
    TrackInfo track;
    // The reader already stands inside the property's variant, right on the dictionary. Keys the
    // player left out keep TrackInfo's defaults.
    if (!ReadMetadata(reply.message, track)) return std::nullopt;
    return track;
}

std::optional<std::vector<std::string>> MprisBus::TrackIds(const std::string& name) {
    if (!Open()) return std::nullopt;
    sd_bus_error error{};
    // sd-bus stores a boolean as an int; a C++ bool would be too small for what it writes.
    int hasTrackList = 0;
    int r = sd_bus_get_property_trivial(m_bus, name.c_str(), kObjectPath,
                                        "org.mpris.MediaPlayer2", "HasTrackList", &error, 'b',
                                        &hasTrackList);
    sd_bus_error_free(&error);
    Check(r);
    // No track list gives nullopt, while a track list without tracks gives an empty vector below.
    if (r < 0 || !hasTrackList) return std::nullopt;

    Reply reply;
    r = sd_bus_get_property(m_bus, name.c_str(), kObjectPath, kTrackListInterface, "Tracks",
                            &reply.error, &reply.message, "ao");
    Check(r);
    if (r < 0) return std::nullopt;
    char** ids = nullptr;
    if (sd_bus_message_read_strv(reply.message, &ids) < 0) return std::nullopt;
    std::vector<std::string> list;
    for (char** s = ids; ids != nullptr && *s != nullptr; ++s) list.emplace_back(*s);
    FreeStrv(ids);
    return list;
}

std::optional<std::vector<TrackInfo>> MprisBus::TracksMetadata(
    const std::string& name, const std::vector<std::string>& ids) {
    if (!Open()) return std::nullopt;
    // Holds the request, not an answer, so that the early returns free a half-built message.
    Reply call;
    if (sd_bus_message_new_method_call(m_bus, &call.message, name.c_str(), kObjectPath,
                                       kTrackListInterface, "GetTracksMetadata") < 0 ||
        sd_bus_message_open_container(call.message, 'a', "o") < 0) {
        return std::nullopt;
    }
    for (const std::string& id : ids) {
        // One ID that is not a valid object path makes the whole request fail.
        if (sd_bus_message_append_basic(call.message, 'o', id.c_str()) < 0) return std::nullopt;
    }
    if (sd_bus_message_close_container(call.message) < 0) return std::nullopt;

    Reply reply;
    const int r = sd_bus_call(m_bus, call.message, m_timeoutUs, &reply.error, &reply.message);
    Check(r);
    if (r < 0) return std::nullopt;
    if (sd_bus_message_enter_container(reply.message, 'a', "a{sv}") <= 0) return std::nullopt;
    std::vector<TrackInfo> tracks;
    // The 0 asks for the end of the current array, not of the whole message. Each successful
    // ReadMetadata() consumes one dictionary, so the loop moves on.
    while (!sd_bus_message_at_end(reply.message, 0)) {
        TrackInfo track;
        if (!ReadMetadata(reply.message, track)) return std::nullopt;
        tracks.push_back(std::move(track));
    }
    // Holds what the reply held, in its order, which need not match ids one for one; a track is
    // known by its own id.
    return tracks;
}
