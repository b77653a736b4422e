#pragma once
// The machine's power and session actions (the session manager of the desktop).

class IPowerService {
public:
    virtual ~IPowerService() = default;
    virtual bool PowerOff() = 0;
    virtual bool Reboot() = 0;
    virtual bool Hibernate() = 0;
    // Ends the user's own session (log-off).
    virtual bool TerminateOwnSession() = 0;
};
