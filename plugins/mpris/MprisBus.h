#pragma once
// One connection to the D-Bus session bus and the MPRIS calls the media
// remote needs. Every call has a short time-out: the plug-in is called
// inside Telvanta's timer tick, so a player that hangs must cost the
// program a fraction of a second, not the bus's default of 25 seconds.
//
// A connection belongs to one thread; the plug-in's commands and its window
// watcher each have their own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

// Which player the plug-in drives: the MPRIS name given in the settings
// file, or else the player whose process runs the chosen executable.
struct PlayerWanted {
    std::string busName;         // "org.mpris.MediaPlayer2.vlc"; empty: by executable
    std::string executableName;  // base name of appPath, "mpv"
    uint64_t timeoutUs = 500'000;  // of every call
};

struct TrackInfo {
    std::string id;  // mpris:trackid, an object path
    std::string title;
    std::vector<std::string> artists;
    std::string url;
    std::optional<int64_t> lengthUs;
};

class MprisBus {
public:
    // `timeoutUs` bounds every call.
    explicit MprisBus(uint64_t timeoutUs) : m_timeoutUs(timeoutUs) {}
    ~MprisBus();
    MprisBus(const MprisBus&) = delete;
    MprisBus& operator=(const MprisBus&) = delete;

    // Opens the session bus when it is not open yet; false without one.
    bool Open();
    void Close();
    bool IsOpen() const { return m_bus != nullptr; }
    sd_bus* Raw() { return m_bus; }

    // The wanted player's bus name; nothing when it is not on the bus.
    std::optional<std::string> FindPlayer(const PlayerWanted& wanted);

    // Methods of org.mpris.MediaPlayer2.Player ("Play", "Pause", ...).
    bool CallPlayer(const std::string& name, const char* method);
    bool Seek(const std::string& name, int64_t offsetUs);
    bool GoTo(const std::string& name, const std::string& trackId);

    std::optional<double> Volume(const std::string& name);
    bool SetVolume(const std::string& name, double volume);
    std::optional<std::string> PlaybackStatus(const std::string& name);
    std::optional<int64_t> PositionUs(const std::string& name);
    std::optional<TrackInfo> Metadata(const std::string& name);
    // The ids of the player's track list; nothing when it offers none
    // (HasTrackList false) or does not answer.
    std::optional<std::vector<std::string>> TrackIds(const std::string& name);
    // The metadata of those tracks, in the order asked for.
    std::optional<std::vector<TrackInfo>> TracksMetadata(const std::string& name,
                                                         const std::vector<std::string>& ids);

    // True when a call since ClearTimedOut ran out of time (the player did
    // not answer).
    bool TimedOut() const { return m_bTimedOut; }
    void ClearTimedOut() { m_bTimedOut = false; }

private:
    // Drops a connection that the bus has closed, so the next call opens
    // a new one.
    void Check(int result);

    uint64_t m_timeoutUs;
    sd_bus* m_bus = nullptr;
    bool m_bTimedOut = false;
};
