#pragma once
// The web phone's server: HTTPS (or plain HTTP when asked, or on the
// loopback address) and a WebSocket, served by libwebsockets on a thread of
// its own, so that nothing it does can hold up the program's loop. The
// page's bytes reach the program only after pairing, through the device
// each paired phone is handed out as.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/IWebLink.h"
#include "platform/linux/web/AvahiAdvertiser.h"
#include "platform/linux/web/WebPairing.h"
#include "platform/linux/web/WebPhoneDevice.h"
#include "platform/linux/web/WebSession.h"
#include "platform/linux/web/WebSettings.h"

struct lws;
struct lws_context;

class CLwsWebLink final : public IWebLink {
public:
    // A connection that has not paired or shown its token by then is closed.
    static constexpr int kPairingTimeoutSeconds = 30;
    // A request that does not finish its headers by then is closed.
    static constexpr int kRequestTimeoutSeconds = 10;

    // `pageFolder` holds the page's files (the program folder's web/).
    CLwsWebLink(std::filesystem::path programFolder, std::filesystem::path pageFolder);
    ~CLwsWebLink() override;
    CLwsWebLink(const CLwsWebLink&) = delete;
    CLwsWebLink& operator=(const CLwsWebLink&) = delete;

    bool IsEnabled() const override;
    bool SetEnabled(bool enabled, std::string& error) override;
    bool Start(bool plain, std::string& error) override;
    void Stop() override;
    void BeginExit() override;
    bool IsRunning() const override;
    WebLinkAddress Address() const override;
    std::unique_ptr<ISerialDevice> TakeArrivedPhone(std::string& deviceName) override;
    int WakeDescriptor() const override { return m_wakeFd; }
    std::string NewPairingCode(int& secondsLeft) override;
    std::vector<WebPairedDevice> PairedDevices() const override;
    bool Revoke(const std::string& name) override;
    std::string QrCodeText(const std::string& text) const override;

    // The port really listened on (the stored one, or the system's choice for 0).
    int ListeningPort() const { return m_listeningPort; }

    struct Session;
    // libwebsockets' callback, for its protocol table.
    static int Callback(lws* wsi, int reason, void* user, void* in, std::size_t len);

private:
    int OnEvent(lws* wsi, int reason, Session* session, void* in, std::size_t len);
    int OnWriteable(lws* wsi, Session& session);
    void OnCancelled();
    void QueueText(lws* wsi, Session& session, std::string text);
    void Wake();
    void Serve();
    bool SaveSettingsLocked(std::string& error);

    std::filesystem::path m_folder;
    std::filesystem::path m_pageFolder;
    std::filesystem::path m_settingsFile;

    // Settings, pairing, arrivals and revocations, shared by the program's
    // thread and the server's.
    mutable std::mutex m_mutex;
    WebSettings m_settings;
    CWebPairing m_pairing;
    struct Arrival {
        std::shared_ptr<WebPhoneChannel> channel;
        std::string name;
    };
    std::vector<Arrival> m_arrivals;
    std::vector<std::string> m_revokedHashes;

    lws_context* m_context = nullptr;
    std::mutex m_contextMutex;  // guards m_context against a wake during Stop
    std::thread m_thread;
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bExiting{false};
    std::atomic<bool> m_bServeEnded{false};
    int m_wakeFd = -1;
    int m_listeningPort = 0;
    bool m_bPlain = false;
    std::string m_fingerprint;
    std::string m_urlHost;
    std::string m_mountOrigin;

    CAvahiAdvertiser m_advertiser;

    // Server thread only.
    std::vector<Session*> m_sessions;
};

// The address a phone on the network can reach this machine at: the
// configured one, else the first IPv4 address of an interface that is up
// and not the loopback, else 127.0.0.1.
std::string WebReachableAddress(const std::string& configured);
bool IsLoopbackAddress(const std::string& address);
