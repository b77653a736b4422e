#pragma once
// Makes the web phone findable on the local network: a DNS-SD service
// ("_https._tcp", or "_http._tcp" when plain) named "Telvanta on <host>",
// published through the Avahi daemon where one runs, so that the phone can
// open https://<host>.local:<port>/. Where no daemon runs nothing happens
// and nothing is said: the address and the QR code work without it.

#include <string>

struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiThreadedPoll;

class CAvahiAdvertiser {
public:
    CAvahiAdvertiser() = default;
    ~CAvahiAdvertiser();
    CAvahiAdvertiser(const CAvahiAdvertiser&) = delete;
    CAvahiAdvertiser& operator=(const CAvahiAdvertiser&) = delete;

    // Publishes on Avahi's own thread; true when a daemon took the request.
    bool Start(int port, bool plain);
    void Stop();
    // The service name in use (a collision makes it "... #2"), for tests.
    std::string Name() const;

    // Avahi's callbacks.
    void OnClientState(AvahiClient* client, int state);
    void OnGroupState(AvahiEntryGroup* group, int state);

private:
    void Publish(AvahiClient* client);

    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
    AvahiEntryGroup* m_group = nullptr;
    std::string m_name;
    int m_port = 0;
    bool m_bPlain = false;
};
