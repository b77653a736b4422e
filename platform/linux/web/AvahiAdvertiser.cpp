#include "platform/linux/web/AvahiAdvertiser.h"

#include <unistd.h>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace {

void ClientCallback(AvahiClient* client, AvahiClientState state, void* self) {
    static_cast<CAvahiAdvertiser*>(self)->OnClientState(client, static_cast<int>(state));
}

void GroupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    static_cast<CAvahiAdvertiser*>(self)->OnGroupState(group, static_cast<int>(state));
}

}  // namespace

CAvahiAdvertiser::~CAvahiAdvertiser() { Stop(); }

bool CAvahiAdvertiser::Start(int port, bool plain) {
    Stop();
    m_port = port;
    m_bPlain = plain;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    m_name = std::string("Telvanta on ") + (host[0] != 0 ? host : "this PC");
    m_poll = avahi_threaded_poll_new();
    if (m_poll == nullptr) return false;
    int error = 0;
    // Without a daemon this fails at once, which is all the answer needed.
    m_client = avahi_client_new(avahi_threaded_poll_get(m_poll), AVAHI_CLIENT_IGNORE_USER_CONFIG, ClientCallback,
                                this, &error);
    if (m_client == nullptr || avahi_threaded_poll_start(m_poll) < 0) {
        Stop();
        return false;
    }
    return true;
}

void CAvahiAdvertiser::Stop() {
    if (m_poll != nullptr) avahi_threaded_poll_stop(m_poll);
    // The group belongs to the client and goes with it.
    m_group = nullptr;
    if (m_client != nullptr) avahi_client_free(m_client);
    m_client = nullptr;
    if (m_poll != nullptr) avahi_threaded_poll_free(m_poll);
    m_poll = nullptr;
}

std::string CAvahiAdvertiser::Name() const {
    if (m_poll == nullptr) return m_name;
    avahi_threaded_poll_lock(m_poll);
    std::string name = m_name;
    avahi_threaded_poll_unlock(m_poll);
    return name;
}

void CAvahiAdvertiser::OnClientState(AvahiClient* client, int state) {
    if (state == AVAHI_CLIENT_S_RUNNING) {
        Publish(client);
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        if (m_group != nullptr) avahi_entry_group_reset(m_group);
    }
}

void CAvahiAdvertiser::OnGroupState(AvahiEntryGroup* group, int state) {
    if (state != AVAHI_ENTRY_GROUP_COLLISION) return;
    // Another machine has the name: take the next one and publish again.
    char* next = avahi_alternative_service_name(m_name.c_str());
    m_name = next;
    avahi_free(next);
    avahi_entry_group_reset(group);
    Publish(avahi_entry_group_get_client(group));
}

void CAvahiAdvertiser::Publish(AvahiClient* client) {
    if (m_group == nullptr) m_group = avahi_entry_group_new(client, GroupCallback, this);
    if (m_group == nullptr || !avahi_entry_group_is_empty(m_group)) return;
    const char* type = m_bPlain ? "_http._tcp" : "_https._tcp";
    if (avahi_entry_group_add_service(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                                      m_name.c_str(), type, nullptr, nullptr, static_cast<uint16_t>(m_port), "path=/",
                                      nullptr) < 0) {
        return;
    }
    avahi_entry_group_commit(m_group);
}
