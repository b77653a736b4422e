#pragma once
// Which media player the plug-in stands for, from the small settings file
// beside the plug-in:
//
//     # the player the phone's media remote drives
//     player=/usr/bin/vlc
//     # its MPRIS name, when its process runs under another name
//     bus=org.mpris.MediaPlayer2.vlc
//     # how long a call to the player may take, in milliseconds
//     timeout=500
//
// Without the file (or without a player line) it is the first installed of a
// few well-known players.

#include <filesystem>
#include <string>
#include <vector>

struct PlayerChoice {
    std::string appPath;  // absolute, or empty when no player was found
    std::string busName;  // empty: the player is found by its executable
    unsigned timeoutMs = kDefaultTimeoutMs;

    static constexpr unsigned kDefaultTimeoutMs = 500;
    // The program waits for every call, so even a patient setting stays short.
    static constexpr unsigned kMinTimeoutMs = 50;
    static constexpr unsigned kMaxTimeoutMs = 5000;
};

// The settings file's name, beside the plug-in library.
inline constexpr char kPlayerSettingsFile[] = "mpris-player.cfg";

// The well-known players, in the order the default is chosen from.
const std::vector<std::string>& KnownPlayers();

// `folder` is the plug-in's own folder; `searchPath` a PATH value.
PlayerChoice ChoosePlayer(const std::filesystem::path& folder, const std::string& searchPath);

// The absolute path of `name` found on `searchPath` (a name with a "/" is
// taken as it is); empty when there is no such executable.
std::string FindExecutable(const std::string& name, const std::string& searchPath);
