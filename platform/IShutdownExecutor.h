#pragma once
#include <cstdint>

// Flag values of ExitSystem, as the phone's requests and the countdown use them.
inline constexpr uint32_t kExitLogOff = 0;
inline constexpr uint32_t kExitShutdown = 1;
inline constexpr uint32_t kExitReboot = 2;
inline constexpr uint32_t kExitForce = 4;

// Shuts the machine down, logs the user off, restarts or hibernates it.
// Failure is reported only by the result.
class IShutdownExecutor {
public:
    virtual ~IShutdownExecutor() = default;
    virtual bool ExitSystem(uint32_t flags) = 0;
    virtual bool SetPowerState(bool suspend, bool force) = 0;
};
