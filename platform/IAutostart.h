#pragma once
// Whether the program starts with the user's desktop session.

#include <filesystem>

class IAutostart {
public:
    virtual ~IAutostart() = default;

    // With `enabled` the session starts this program with "/tray" at log-in
    // (for `programFolder`, when the program was told its folder); without
    // it nothing of ours is started. False when the system refused; nobody
    // is told, the option simply does not take effect.
    virtual bool SetAutostart(bool enabled, const std::filesystem::path& programFolder) = 0;
};
