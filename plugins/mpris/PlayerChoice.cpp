/*
 * Reads the settings file line by line, then settles on one player path by searching the folders
 * of a PATH-style string. A configured player takes precedence; the known names are tried in order
 * only when none was given. The bus name and time-out are kept whichever way the player is found.
 * Nothing here reports an error: unusable lines are skipped and a failed search yields an empty
 * path.
 */
#include "PlayerChoice.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Stripping "\r" as well lets a file with CRLF line ends parse the same.
std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The error_code overload makes a missing path give false instead of throwing.
bool IsExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::vector<std::string>& KnownPlayers() {
    static const std::vector<std::string> players{"audacious", "rhythmbox", "strawberry",
                                                  "clementine", "elisa", "lollypop",
                                                  "vlc", "mpv"};
    return players;
}

std::string FindExecutable(const std::string& name, const std::string& searchPath) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return name;
    std::istringstream folders(searchPath);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty()) continue;
        const std::filesystem::path candidate = std::filesystem::path(folder) / name;
        if (IsExecutableFile(candidate)) return candidate.string();
    }
    return {};
}

PlayerChoice ChoosePlayer(const std::filesystem::path& folder, const std::string& searchPath) {
    PlayerChoice choice;
    std::string player;
    std::ifstream file(folder / kPlayerSettingsFile);
    std::string line;
    while (std::getline(file, line)) {
        line = Trim(line);
        if (line.empty() || line.front() == '#') continue;
        // Only the first "=" splits, so a value may itself contain one.
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        if (key == "player") player = value;
        if (key == "bus") choice.busName = value;
        if (key == "timeout") {
            char* end = nullptr;
            const unsigned long ms = std::strtoul(value.c_str(), &end, 10);
            // The whole value must be a number: "500ms" leaves the earlier time-out in place,
            // while "20" is raised to 50 and "9000" cut to 5000.
            if (end != value.c_str() && *end == '\0') {
                choice.timeoutMs = static_cast<unsigned>(std::clamp<unsigned long>(
                    ms, PlayerChoice::kMinTimeoutMs, PlayerChoice::kMaxTimeoutMs));
            }
        }
    }
    if (!player.empty()) {
        // A bare name is looked up now: the program needs a full path to
        // find the player's windows and to start it.
        const std::string found = FindExecutable(player, searchPath);
        // A name not found is kept as written, so its base name can still be matched against the
        // player's process.
        choice.appPath = found.empty() ? player : found;
        return choice;
    }
    for (const std::string& known : KnownPlayers()) {
        choice.appPath = FindExecutable(known, searchPath);
        if (!choice.appPath.empty()) break;
    }
    return choice;
}
