#include "platform/linux/LogindPowerService.h"

#include "platform/linux/SdBusLibrary.h"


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
    explicit ActionConnection(const std::string& busAddress) : m_lib(LoadSdBusLibrary()) {
        if (m_lib == nullptr) return;
        if (busAddress.empty()) {
            if (m_lib->open_system(&m_bus) < 0) m_bus = nullptr;
            return;
        }
        if (m_lib->new_bus(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        // A bus given by its address is still a message bus we say hello to,
        // so calls can be sent to a name on it.
        if (m_lib->set_address(m_bus, busAddress.c_str()) < 0 || m_lib->set_bus_client(m_bus, 1) < 0 ||
            m_lib->start(m_bus) < 0) {
            m_bus = m_lib->flush_close_unref(m_bus);
        }
    }
    ~ActionConnection() {
        if (m_bus != nullptr) m_lib->flush_close_unref(m_bus);
    }
    ActionConnection(const ActionConnection&) = delete;
    ActionConnection& operator=(const ActionConnection&) = delete;

    // A method call to logind with its arguments of `signature` (none for
    // nullptr), or null when there is no connection.
    template <typename... Arguments>
    sd_bus_message* NewCall(const char* path, const char* interface, const char* method, const char* signature,
                            Arguments... arguments) const {
        sd_bus_message* call = nullptr;
        if (m_bus == nullptr ||
            m_lib->message_new_method_call(m_bus, &call, kService, path, interface, method) < 0) {
            return nullptr;
        }
        if (signature != nullptr && m_lib->message_append(call, signature, arguments...) < 0) {
            m_lib->message_unref(call);
            return nullptr;
        }
        return call;
    }

    // Sends `call` (taking it) and waits for the answer at most `timeoutMs`.
    // True for a method return; the reply, when wanted, goes to `reply`.
    bool Call(sd_bus_message* call, int timeoutMs, sd_bus_message** reply = nullptr) const {
        if (call == nullptr) return false;
        // All zeros, as SD_BUS_ERROR_NULL makes it (that macro is a C compound literal).
        sd_bus_error error{};
        sd_bus_message* answer = nullptr;
        const int result = m_lib->call(m_bus, call, static_cast<uint64_t>(timeoutMs) * 1000, &error, &answer);
        m_lib->error_free(&error);
        m_lib->message_unref(call);
        if (result < 0) return false;
        if (reply != nullptr) {
            *reply = answer;
        } else {
            m_lib->message_unref(answer);
        }
        return true;
    }

    // The one object path a reply holds; empty for any other reply. Takes
    // the reply.
    std::string TakeObjectPath(sd_bus_message* reply) const {
        const char* path = nullptr;
        std::string found;
        if (m_lib->message_read(reply, "o", &path) > 0 && path != nullptr && m_lib->message_at_end(reply, 1) > 0) {
            found = path;
        }
        m_lib->message_unref(reply);
        return found;
    }

private:
    const SdBusLibrary* m_lib;
    sd_bus* m_bus = nullptr;
};

}  // namespace

bool LogindPowerService::CallManagerAction(const char* method) {
    ActionConnection bus(m_busAddress);
    // Not interactive: nobody sits at an authorisation dialog for a phone.
    return bus.Call(bus.NewCall(kManagerPath, kManagerInterface, method, "b", 0), m_timeoutMs);
}

bool LogindPowerService::PowerOff() { return CallManagerAction("PowerOff"); }
bool LogindPowerService::Reboot() { return CallManagerAction("Reboot"); }
bool LogindPowerService::Hibernate() { return CallManagerAction("Hibernate"); }

bool LogindPowerService::TerminateOwnSession() {
    ActionConnection bus(m_busAddress);
    const char* sessionId = std::getenv("XDG_SESSION_ID");
    if (sessionId != nullptr && *sessionId != '\0') {
        return bus.Call(bus.NewCall(kManagerPath, kManagerInterface, "TerminateSession", "s", sessionId),
                        m_timeoutMs);
    }

    // Started without the login's environment (by a service manager, say):
    // logind knows which session our process belongs to.
    sd_bus_message* found = nullptr;
    if (!bus.Call(bus.NewCall(kManagerPath, kManagerInterface, "GetSessionByPID", "u",
                              static_cast<uint32_t>(getpid())),
                  m_timeoutMs, &found)) {
        return false;
    }
    const std::string sessionPath = bus.TakeObjectPath(found);
    if (sessionPath.empty()) return false;
    return bus.Call(bus.NewCall(sessionPath.c_str(), kSessionInterface, "Terminate", nullptr), m_timeoutMs);
}
