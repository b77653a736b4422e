#pragma once
// Whether the program starts with the user's desktop session.

#include <filesystem>

class IAutostart {
public:
    virtual ~IAutostart() = default;

    // With `enabled` the session starts "<programFolder>/telvanta /tray" at
    // log-in; without it nothing of ours is started. False when the system
    // refused; nobody is told, the option simply does not take effect.
    virtual bool SetAutostart(bool enabled, const std::filesystem::path& programFolder) = 0;
};
