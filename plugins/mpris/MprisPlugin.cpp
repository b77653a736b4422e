// The media-player plug-in: the phone's media remote (ID 202, name
// "Winamp [Plugin]", which the phone and Telvanta both key on) for any
// player that speaks MPRIS on the D-Bus session bus. The commands and their
// answers are listed in the README; MediaCommands below is the one place
// that maps them.

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "MprisBus.h"
#include "PlayerChoice.h"
#include "PlayerWindow.h"
#include "TelvantaPlugin.h"

namespace {

constexpr uint8_t kPluginId = 202;
constexpr char kPluginName[] = "Winamp [Plugin]";
// The list answers at most this many tracks around the current one.
constexpr std::size_t kMaxItems = TELVANTA_PLUGIN_MAX_ITEMS;
constexpr std::size_t kTracksBeforeCurrent = 20;
constexpr double kVolumeStep = 0.05;
// After a player has let a call run out of time it is not asked again for
// this long: a frozen player then costs the program one time-out, not one
// for each of the several questions the phone's status screen asks.
constexpr auto kQuietAfterTimeout = std::chrono::seconds(2);

// The phone's commands.
enum Command : uint8_t {
    kVolumeUp = 14,
    kPlay = 15,
    kVolumeDown = 16,
    kPause = 17,
    kStop = 18,
    kNext = 19,
    kPrevious = 20,
    kSeek = 21,
    kState = 22,
    kSetVolume = 23,
    kTitle = 24,
    kPosition = 25,
    kLength = 26,
    kTrackList = 27,
    kPlayTrack = 28,
};

// UTF-8 from the bus into the record's UTF-16 field, cut to fit with its
// zero unit. Malformed bytes become U+FFFD.
void PutText(uint16_t* field, std::size_t units, const std::string& utf8) {
    std::vector<uint16_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3
                                           : (byte >> 3) == 30 ? 4 : 0;
        uint32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F
                                     : length == 3     ? byte & 0x0F
                                                       : byte & 0x07;
        bool bValid = length != 0 && i + length <= utf8.size();
        for (std::size_t k = 1; bValid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            bValid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!bValid || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(0xFFFD);
            i += 1;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<uint16_t>(0xD800 | (code >> 10)));
            out.push_back(static_cast<uint16_t>(0xDC00 | (code & 0x3FF)));
        } else {
            out.push_back(static_cast<uint16_t>(code));
        }
        i += length;
    }
    std::size_t count = std::min(out.size(), units - 1);
    // Never half a surrogate pair at the end.
    if (count > 0 && count < out.size() && (out[count - 1] & 0xFC00) == 0xD800) --count;
    std::copy_n(out.begin(), count, field);
    field[count] = 0;
}

// What the phone shows for a track: "artist - title", the title alone, or
// the file name when the player knows nothing better.
std::string TrackText(const TrackInfo& track) {
    if (!track.title.empty()) {
        std::string artists;
        for (const std::string& artist : track.artists) {
            if (artist.empty()) continue;
            if (!artists.empty()) artists += ", ";
            artists += artist;
        }
        return artists.empty() ? track.title : artists + " - " + track.title;
    }
    const std::size_t slash = track.url.rfind('/');
    return slash == std::string::npos ? track.url : track.url.substr(slash + 1);
}

bool HasTrack(const TrackInfo& track) { return !track.title.empty() || !track.url.empty(); }

// Hours (at most 255), minutes, seconds.
void PutTime(PluginResult& result, int64_t microseconds) {
    const int64_t seconds = std::max<int64_t>(microseconds, 0) / 1'000'000;
    result.values[0] = static_cast<uint8_t>(std::min<int64_t>(seconds / 3600, 255));
    result.values[1] = static_cast<uint8_t>(seconds / 60 % 60);
    result.values[2] = static_cast<uint8_t>(seconds % 60);
}

uint8_t VolumePercent(double volume) {
    return static_cast<uint8_t>(std::clamp(std::lround(volume * 100.0), 0L, 100L));
}

class MediaCommands {
public:
    explicit MediaCommands(PlayerWanted wanted)
        : m_wanted(std::move(wanted)), m_bus(m_wanted.timeoutUs) {}

    PluginResult Run(const PluginRequest& request) {
        PluginResult result;
        std::memset(&result, 0, sizeof result);
        const auto now = std::chrono::steady_clock::now();
        if (now < m_quietUntil) return result;
        m_bus.ClearTimedOut();
        const std::optional<std::string> player = m_bus.FindPlayer(m_wanted);
        if (player && Answer(*player, request, result)) result.handled = TELVANTA_PLUGIN_HANDLED;
        if (m_bus.TimedOut()) {
            m_quietUntil = std::chrono::steady_clock::now() + kQuietAfterTimeout;
            result.handled = 0;
        }
        return result;
    }

    void Close() { m_bus.Close(); }

private:
    // True when answered; `result` holds the answer.
    bool Answer(const std::string& player, const PluginRequest& request, PluginResult& result) {
        switch (request.command) {
        case kPlay:
            return m_bus.CallPlayer(player, "Play");
        case kPause:
            return m_bus.CallPlayer(player, "Pause");
        case kStop:
            return m_bus.CallPlayer(player, "Stop");
        case kNext:
            return m_bus.CallPlayer(player, "Next");
        case kPrevious:
            return m_bus.CallPlayer(player, "Previous");
        case kSeek: {
            const int64_t offset = int64_t{request.param} * 1'000'000;
            return m_bus.Seek(player, request.param2 == 0 ? offset : -offset);
        }
        case kVolumeUp:
        case kVolumeDown: {
            const std::optional<double> volume = m_bus.Volume(player);
            if (!volume) return false;
            const double step = request.command == kVolumeUp ? kVolumeStep : -kVolumeStep;
            return SetVolume(player, std::clamp(*volume + step, 0.0, 1.0), result);
        }
        case kSetVolume:
            return SetVolume(player, std::min<int>(request.param, 100) / 100.0, result);
        case kState: {
            const std::optional<std::string> status = m_bus.PlaybackStatus(player);
            if (!status) return false;
            result.values[0] = *status == "Playing" ? 1 : *status == "Paused" ? 2 : 0;
            return true;
        }
        case kTitle: {
            const std::optional<TrackInfo> track = m_bus.Metadata(player);
            if (!track) return false;
            PutText(result.text, TELVANTA_PLUGIN_TEXT_UNITS, TrackText(*track));
            return true;
        }
        case kPosition: {
            const std::optional<int64_t> position = m_bus.PositionUs(player);
            if (!position) return false;
            PutTime(result, *position);
            return true;
        }
        case kLength: {
            const std::optional<TrackInfo> track = m_bus.Metadata(player);
            if (!track) return false;
            PutTime(result, track->lengthUs.value_or(0));
            return true;
        }
        case kTrackList:
            return ListTracks(player, result);
        case kPlayTrack:
            return PlayTrack(player, std::size_t{request.param} + 255u * request.param2, result);
        default:
            return false;
        }
    }

    bool SetVolume(const std::string& player, double volume, PluginResult& result) {
        if (!m_bus.SetVolume(player, volume)) return false;
        result.values[0] = VolumePercent(volume);
        return true;
    }

    // The tracks around the current one, numbered by their place in the
    // player's list from 1. A player without a track list has one track:
    // the one it plays.
    bool ListTracks(const std::string& player, PluginResult& result) {
        const std::optional<TrackInfo> current = m_bus.Metadata(player);
        if (!current) return false;
        const std::optional<std::vector<std::string>> ids = m_bus.TrackIds(player);
        if (m_bus.TimedOut()) return false;
        if (!ids || ids->empty()) {
            if (HasTrack(*current)) {
                result.itemCount = 1;
                result.items[0].number = 1;
                PutText(result.items[0].text, TELVANTA_PLUGIN_TEXT_UNITS, TrackText(*current));
            }
            return true;
        }
        const auto at = std::find(ids->begin(), ids->end(), current->id);
        const std::size_t currentIndex =
            at == ids->end() ? 0 : static_cast<std::size_t>(at - ids->begin());
        std::size_t first = currentIndex > kTracksBeforeCurrent ? currentIndex - kTracksBeforeCurrent : 0;
        if (ids->size() > kMaxItems) first = std::min(first, ids->size() - kMaxItems);
        const std::size_t count = std::min(kMaxItems, ids->size() - first);
        const std::vector<std::string> shown(ids->begin() + static_cast<std::ptrdiff_t>(first),
                                             ids->begin() + static_cast<std::ptrdiff_t>(first + count));
        const std::optional<std::vector<TrackInfo>> tracks = m_bus.TracksMetadata(player, shown);
        if (!tracks) return false;
        const std::size_t items = std::min(tracks->size(), count);
        result.itemCount = static_cast<int32_t>(items);
        for (std::size_t i = 0; i < items; ++i) {
            result.items[i].number = static_cast<int32_t>(first + i + 1);
            PutText(result.items[i].text, TELVANTA_PLUGIN_TEXT_UNITS, TrackText((*tracks)[i]));
        }
        return true;
    }

    // Value 1 tells whether the track numbered `number` in the list exists
    // and now plays.
    bool PlayTrack(const std::string& player, std::size_t number, PluginResult& result) {
        const std::optional<std::vector<std::string>> ids = m_bus.TrackIds(player);
        if (m_bus.TimedOut()) return false;
        bool bPlaying = false;
        if (ids && !ids->empty()) {
            bPlaying = number >= 1 && number <= ids->size() && m_bus.GoTo(player, (*ids)[number - 1]);
        } else if (number == 1) {
            bPlaying = m_bus.CallPlayer(player, "Play");
        }
        result.values[0] = bPlaying ? 1 : 0;
        return true;
    }

    PlayerWanted m_wanted;
    MprisBus m_bus;
    std::chrono::steady_clock::time_point m_quietUntil{};
};

std::filesystem::path OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&Plugin_Info), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    return std::filesystem::path(info.dli_fname).parent_path();
}

PlayerWanted WantedFrom(const PlayerChoice& choice) {
    return PlayerWanted{choice.busName, std::filesystem::path(choice.appPath).filename().string(),
                        uint64_t{choice.timeoutMs} * 1000};
}

// The plug-in's state. Commands run on Telvanta's main thread; the window
// has its own.
std::optional<PlayerChoice> g_choice;
std::unique_ptr<MediaCommands> g_commands;
std::unique_ptr<PlayerWindow> g_window;

const PlayerChoice& Choice() {
    if (!g_choice) {
        const char* path = std::getenv("PATH");
        g_choice = ChoosePlayer(OwnFolder(), path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    }
    return *g_choice;
}

void Start() {
    if (!g_commands) g_commands = std::make_unique<MediaCommands>(WantedFrom(Choice()));
    if (!g_window) g_window = std::make_unique<PlayerWindow>(WantedFrom(Choice()));
}

void Stop() {
    g_window.reset();
    g_commands.reset();
}

}  // namespace

extern "C" {

PluginInfo Plugin_Info(void) {
    PluginInfo info;
    std::memset(&info, 0, sizeof info);
    info.id = kPluginId;
    PutText(info.name, TELVANTA_PLUGIN_NAME_UNITS, kPluginName);
    const PlayerChoice& choice = Choice();
    const std::string player = std::filesystem::path(choice.appPath).filename().string();
    PutText(info.description, TELVANTA_PLUGIN_DESCRIPTION_UNITS,
            player.empty() ? std::string("No media player found: name one in ") +
                                 kPlayerSettingsFile + " beside the plug-in."
                           : "The phone's media remote for " + player +
                                 " over MPRIS: play, pause, tracks, volume, title.");
    PutText(info.remark, TELVANTA_PLUGIN_REMARK_UNITS, "Any MPRIS media player (D-Bus)");
    PutText(info.appPath, TELVANTA_PLUGIN_PATH_UNITS, choice.appPath);
    // The class window must be there before the first command can arrive.
    Start();
    return info;
}

PluginResult Plugin_Access(PluginRequest request) {
    PluginResult result;
    std::memset(&result, 0, sizeof result);
    if (request.kind == TELVANTA_PLUGIN_RELEASE) {
        Stop();
        return result;
    }
    if (request.kind != TELVANTA_PLUGIN_COMMAND) return result;
    Start();
    return g_commands->Run(request);
}

}  // extern "C"
