#include "platform/linux/LogindPowerService.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// A private connection for one action. The actions are rare and the bus may
// have been restarted since the last one; a connection of our own also
// never disturbs one a desktop shell may be using.
class ActionConnection {
public:
    explicit ActionConnection(const std::string& busAddress) {
        if (busAddress.empty()) {
            if (sd_bus_open_system(&m_bus) < 0) m_bus = nullptr;
            return;
        }
        if (sd_bus_new(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        // A bus given by its address is still a message bus we say hello to,
        // so calls can be sent to a name on it.
        if (sd_bus_set_address(m_bus, busAddress.c_str()) < 0 || sd_bus_set_bus_client(m_bus, 1) < 0 ||
            sd_bus_start(m_bus) < 0) {
            m_bus = sd_bus_flush_close_unref(m_bus);
        }
    }
    ~ActionConnection() { sd_bus_flush_close_unref(m_bus); }
    ActionConnection(const ActionConnection&) = delete;
    ActionConnection& operator=(const ActionConnection&) = delete;

    // A method call to logind, or null when there is no connection.
    sd_bus_message* NewCall(const char* path, const char* interface, const char* method) const {
        sd_bus_message* call = nullptr;
        if (m_bus == nullptr ||
            sd_bus_message_new_method_call(m_bus, &call, kService, path, interface, method) < 0) {
            return nullptr;
        }
        return call;
    }

    // Sends `call` (taking it) and waits for the answer at most `timeoutMs`.
    // True for a method return; the reply, when wanted, goes to `reply`.
    bool Call(sd_bus_message* call, int timeoutMs, sd_bus_message** reply = nullptr) const {
        if (call == nullptr) return false;
        // All fields empty, as SD_BUS_ERROR_NULL gives, without the C99
        // compound literal that macro expands to.
        sd_bus_error error{};
        sd_bus_message* answer = nullptr;
        const int result = sd_bus_call(m_bus, call, static_cast<uint64_t>(timeoutMs) * 1000, &error, &answer);
        sd_bus_error_free(&error);
        sd_bus_message_unref(call);
        if (result < 0) return false;
        if (reply != nullptr) {
            *reply = answer;
        } else {
            sd_bus_message_unref(answer);
        }
        return true;
    }

private:
    sd_bus* m_bus = nullptr;
};

}  // namespace

bool LogindPowerService::CallManagerAction(const char* method) {
    ActionConnection bus(m_busAddress);
    sd_bus_message* call = bus.NewCall(kManagerPath, kManagerInterface, method);
    // Not interactive: nobody sits at an authorisation dialog for a phone.
    if (call != nullptr && sd_bus_message_append(call, "b", 0) < 0) {
        sd_bus_message_unref(call);
        return false;
    }
    return bus.Call(call, m_timeoutMs);
}

bool LogindPowerService::PowerOff() { return CallManagerAction("PowerOff"); }
bool LogindPowerService::Reboot() { return CallManagerAction("Reboot"); }
bool LogindPowerService::Hibernate() { return CallManagerAction("Hibernate"); }

bool LogindPowerService::TerminateOwnSession() {
    ActionConnection bus(m_busAddress);
    const char* sessionId = std::getenv("XDG_SESSION_ID");
    if (sessionId != nullptr && *sessionId != '\0') {
        sd_bus_message* call = bus.NewCall(kManagerPath, kManagerInterface, "TerminateSession");
        if (call != nullptr && sd_bus_message_append(call, "s", sessionId) < 0) {
            sd_bus_message_unref(call);
            return false;
        }
        return bus.Call(call, m_timeoutMs);
    }

    // Started without the login's environment (by a service manager, say):
    // logind knows which session our process belongs to.
    sd_bus_message* lookup = bus.NewCall(kManagerPath, kManagerInterface, "GetSessionByPID");
    if (lookup != nullptr && sd_bus_message_append(lookup, "u", static_cast<uint32_t>(getpid())) < 0) {
        sd_bus_message_unref(lookup);
        return false;
    }
    sd_bus_message* found = nullptr;
    if (!bus.Call(lookup, m_timeoutMs, &found)) return false;
    const char* path = nullptr;
    std::string sessionPath;
    // The reply must be exactly one object path.
    if (sd_bus_message_read(found, "o", &path) > 0 && path != nullptr &&
        sd_bus_message_at_end(found, 1) > 0) {
        sessionPath = path;
    }
    sd_bus_message_unref(found);
    if (sessionPath.empty()) return false;
    return bus.Call(bus.NewCall(sessionPath.c_str(), kSessionInterface, "Terminate"), m_timeoutMs);
}
