#pragma once
// The power and session actions through systemd-logind on D-Bus: the
// Manager's PowerOff, Reboot and Hibernate without interactive
// authorisation, and the termination of our own session for log-off.
//
// Each action opens a connection of its own (sd-bus of libsystemd, the
// library systemd's own tools use, loaded at the first action), makes one
// synchronous call bounded by the time-out and closes the connection again.
// No event loop is needed for that, and nothing of Qt is loaded, which is
// what the headless program has.

#include <string>
#include <utility>

#include "platform/IPowerService.h"

class LogindPowerService : public IPowerService {
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    // An empty `busAddress` means the system bus, where logind lives; tests
    // give the address of a private bus.
    explicit LogindPowerService(std::string busAddress = {}, int timeoutMs = kDefaultTimeoutMs)
        : m_busAddress(std::move(busAddress)), m_timeoutMs(timeoutMs) {}

    bool PowerOff() override;
    bool Reboot() override;
    bool Hibernate() override;
    // The session named by $XDG_SESSION_ID when that is set, else the one
    // logind finds our process in.
    bool TerminateOwnSession() override;

private:
    // Calls a Manager method that takes the `interactive` flag.
    bool CallManagerAction(const char* method);

    std::string m_busAddress;
    int m_timeoutMs;
};
