#pragma once
#include <string>

// Starts a new instance of the program (a restart for a new skin) and holds
// the restart lock that makes the new instance wait until this one is gone.
class IProgramRestarter {
public:
    virtual ~IProgramRestarter() = default;
    // Takes the restart lock and starts the new instance; the switches are
    // appended after "/Restart" with nothing between them. False when
    // another restart holds the lock or the process could not be started.
    virtual bool ActivateRestartProcess(const std::u16string& switches) = 0;
    // Lets a waiting new instance go on; nothing when the lock is not held.
    // The last step of the exit, after the port is closed.
    virtual void ReleaseRestartMutex() = 0;
};
