#include "platform/linux/web/LwsWebLink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include <libwebsockets.h>

#include "platform/linux/web/QrCode.h"
#include "platform/linux/web/WebCrypto.h"

namespace {

constexpr char kProtocolName[] = "telvanta";
// A page that does not take what is queued for it after being let go is
// cut off after this.
constexpr int kCloseSendSeconds = 3;
constexpr unsigned int kMaxConnections = 1024;
// The longest an ending server waits for its pages to take their close.
constexpr int64_t kGoingAwayMs = 1000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void Signal(int fd) {
    if (fd < 0) return;
    const uint64_t one = 1;
    // A full counter already wakes the loop; nothing is lost by a failed add.
    [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

lws_protocols kProtocols[] = {
    {kProtocolName,
     [](lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
         return CLwsWebLink::Callback(wsi, static_cast<int>(reason), user, in, len);
     },
     sizeof(void*), 4096, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

struct CLwsWebLink::Session {
    lws* wsi = nullptr;
    CWebSession web;
    std::deque<std::string> texts;
    bool bCloseTimerSet = false;
};

CLwsWebLink::CLwsWebLink(std::filesystem::path programFolder, std::filesystem::path pageFolder)
    : m_folder(std::move(programFolder)),
      m_pageFolder(std::move(pageFolder)),
      m_settingsFile(m_folder / kWebSettingsFile) {
    std::string error;
    ReadWebSettings(m_settingsFile, m_settings, error);
}

CLwsWebLink::~CLwsWebLink() { Stop(); }

bool CLwsWebLink::IsEnabled() const {
    std::lock_guard lock(m_mutex);
    if (m_context == nullptr) {
        // `ctl` may have changed the file while nothing ran.
        WebSettings settings;
        std::string error;
        if (ReadWebSettings(m_settingsFile, settings, error)) return settings.enabled;
    }
    return m_settings.enabled;
}

bool CLwsWebLink::SetEnabled(bool enabled, std::string& error) {
    std::lock_guard lock(m_mutex);
    if (m_context == nullptr) ReadWebSettings(m_settingsFile, m_settings, error);
    m_settings.enabled = enabled;
    return SaveSettingsLocked(error);
}

bool CLwsWebLink::SaveSettingsLocked(std::string& error) {
    return WriteWebSettings(m_settingsFile, m_settings, error);
}

bool CLwsWebLink::IsRunning() const { return m_context != nullptr; }

bool CLwsWebLink::Start(bool plain, std::string& error) {
    if (m_context != nullptr) return true;
    WebSettings settings;
    {
        std::lock_guard lock(m_mutex);
        if (!ReadWebSettings(m_settingsFile, m_settings, error)) return false;
        settings = m_settings;
    }
    m_bPlain = plain;
    m_bExiting = false;
    m_bServeEnded = false;
    m_urlHost = WebReachableAddress(settings.address);
    m_fingerprint.clear();
    const std::string certificate = (m_folder / kWebCertificateFile).string();
    const std::string key = (m_folder / kWebKeyFile).string();
    if (!m_bPlain) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        std::vector<std::string> names{"localhost"};
        if (host[0] != 0) names.insert(names.begin(), {std::string(host) + ".local", host});
        std::vector<std::string> addresses{"127.0.0.1"};
        if (m_urlHost != "127.0.0.1" && m_urlHost.find(':') == std::string::npos) addresses.push_back(m_urlHost);
        if (!EnsureWebCertificate(m_folder, names, addresses, m_fingerprint, error)) return false;
    }

    m_mountOrigin = m_pageFolder.string();
    static lws_http_mount mount{};
    mount = lws_http_mount{};
    mount.mountpoint = "/";
    mount.mountpoint_len = 1;
    mount.origin = m_mountOrigin.c_str();
    mount.def = "index.html";
    mount.origin_protocol = LWSMPRO_FILE;

    lws_set_log_level(LLL_ERR, nullptr);
    lws_context_creation_info info{};
    info.port = settings.port;
    info.iface = settings.address.empty() ? nullptr : settings.address.c_str();
    info.protocols = kProtocols;
    info.mounts = &mount;
    info.user = this;
    info.timeout_secs = kRequestTimeoutSeconds;
    info.keepalive_timeout = kRequestTimeoutSeconds;
    info.fd_limit_per_thread = kMaxConnections;
    info.options = LWS_SERVER_OPTION_HTTP_HEADERS_SECURITY_BEST_PRACTICES_ENFORCE |
                   LWS_SERVER_OPTION_VALIDATE_UTF8;
    if (!m_bPlain) {
        info.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
        info.ssl_cert_filepath = certificate.c_str();
        info.ssl_private_key_filepath = key.c_str();
    }
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_bStopping = false;
    lws_context* context = lws_create_context(&info);
    if (context == nullptr) {
        error = "the web phone cannot listen on " + (settings.address.empty() ? std::string("port ") : settings.address + " port ") +
                std::to_string(settings.port) + " (is another program using it?)";
        close(m_wakeFd);
        m_wakeFd = -1;
        return false;
    }
    {
        std::lock_guard lock(m_contextMutex);
        m_context = context;
    }
    lws_vhost* vhost = lws_get_vhost_by_name(context, "default");
    m_listeningPort = vhost != nullptr ? lws_get_vhost_listen_port(vhost) : settings.port;
    m_thread = std::thread([this] { Serve(); });
    // Found as <host>.local where Avahi runs; a loopback address is for this
    // machine alone and is not announced.
    if (!IsLoopbackAddress(settings.address)) m_advertiser.Start(m_listeningPort, m_bPlain);
    return true;
}

void CLwsWebLink::Serve() {
    while (!m_bStopping) lws_service(m_context, 0);
    // Every page is told the program is going away (so that it waits for
    // it to come back), in a close of its own; what a page has not
    // answered by the deadline is cut off by the end of the context. Stop
    // wakes the service meanwhile, so that the deadline is looked at.
    for (Session* session : m_sessions) lws_callback_on_writable(session->wsi);
    const int64_t until = NowMs() + kGoingAwayMs;
    while (!m_sessions.empty() && NowMs() < until) lws_service(m_context, 0);
    m_bServeEnded = true;
}

void CLwsWebLink::BeginExit() { m_bExiting = true; }

void CLwsWebLink::Stop() {
    if (m_context == nullptr) return;
    m_advertiser.Stop();
    m_bStopping = true;
    while (m_thread.joinable() && !m_bServeEnded) {
        Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (m_thread.joinable()) m_thread.join();
    lws_context* context = nullptr;
    {
        std::lock_guard lock(m_contextMutex);
        context = m_context;
        m_context = nullptr;
    }
    // Closing the connections marks every phone's channel gone.
    lws_context_destroy(context);
    m_sessions.clear();
    {
        std::lock_guard lock(m_mutex);
        for (Arrival& arrival : m_arrivals) {
            std::lock_guard channelLock(arrival.channel->mutex);
            arrival.channel->gone = true;
        }
        m_arrivals.clear();
        m_revokedHashes.clear();
    }
    close(m_wakeFd);
    m_wakeFd = -1;
}

WebLinkAddress CLwsWebLink::Address() const {
    WebLinkAddress address;
    address.running = m_context != nullptr;
    if (!address.running) return address;
    const std::string host = m_urlHost.find(':') != std::string::npos ? "[" + m_urlHost + "]" : m_urlHost;
    address.url = std::string(m_bPlain ? "http" : "https") + "://" + host + ":" + std::to_string(m_listeningPort) + "/";
    address.fingerprint = m_fingerprint;
    address.plain = m_bPlain;
    return address;
}

std::unique_ptr<ISerialDevice> CLwsWebLink::TakeArrivedPhone(std::string& deviceName) {
    if (m_wakeFd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(m_wakeFd, &count, sizeof count);
    }
    std::lock_guard lock(m_mutex);
    if (m_arrivals.empty()) return nullptr;
    // Phones that came one after the other between two looks: the last one
    // has the link, the others never had it and are let go.
    Arrival last = std::move(m_arrivals.back());
    m_arrivals.pop_back();
    for (Arrival& earlier : m_arrivals) {
        std::lock_guard channelLock(earlier.channel->mutex);
        earlier.channel->closeRequested = true;
    }
    if (!m_arrivals.empty()) Wake();
    m_arrivals.clear();
    deviceName = last.name;
    return std::make_unique<CWebPhoneDevice>(last.channel, last.name);
}

std::string CLwsWebLink::NewPairingCode(int& secondsLeft) {
    std::lock_guard lock(m_mutex);
    const int64_t now = NowMs();
    std::string code = m_pairing.NewCode(now);
    secondsLeft = m_pairing.SecondsLeft(now);
    return code;
}

std::vector<WebPairedDevice> CLwsWebLink::PairedDevices() const {
    std::lock_guard lock(m_mutex);
    WebSettings settings = m_settings;
    std::string error;
    if (m_context == nullptr) ReadWebSettings(m_settingsFile, settings, error);
    std::vector<WebPairedDevice> devices;
    for (const WebDeviceRecord& device : settings.devices) devices.push_back({device.name, device.lastUse});
    return devices;
}

bool CLwsWebLink::Revoke(const std::string& name) {
    {
        std::lock_guard lock(m_mutex);
        std::string error;
        if (m_context == nullptr) ReadWebSettings(m_settingsFile, m_settings, error);
        const auto it = std::find_if(m_settings.devices.begin(), m_settings.devices.end(),
                                     [&name](const WebDeviceRecord& device) { return device.name == name; });
        if (it == m_settings.devices.end()) return false;
        m_revokedHashes.push_back(it->tokenHash);
        m_settings.devices.erase(it);
        SaveSettingsLocked(error);
    }
    Wake();
    return true;
}

std::string CLwsWebLink::QrCodeText(const std::string& text) const { return QrTerminalText(text); }

void CLwsWebLink::Wake() {
    std::lock_guard lock(m_contextMutex);
    if (m_context != nullptr) lws_cancel_service(m_context);
}

// ---------------------------------------------------------------------------
// The server's thread

int CLwsWebLink::Callback(lws* wsi, int reason, void* user, void* in, std::size_t len) {
    auto* self = static_cast<CLwsWebLink*>(lws_context_user(lws_get_context(wsi)));
    auto** slot = static_cast<Session**>(user);
    switch (reason) {
    case LWS_CALLBACK_ESTABLISHED: {
        auto* session = new Session;
        session->wsi = wsi;
        *slot = session;
        self->m_sessions.push_back(session);
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kPairingTimeoutSeconds);
        return 0;
    }
    case LWS_CALLBACK_RECEIVE:
    case LWS_CALLBACK_SERVER_WRITEABLE:
    case LWS_CALLBACK_CLOSED:
        return self->OnEvent(wsi, reason, slot != nullptr ? *slot : nullptr, in, len);
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
        self->OnCancelled();
        return 0;
    default:
        return lws_callback_http_dummy(wsi, static_cast<lws_callback_reasons>(reason), user, in, len);
    }
}

int CLwsWebLink::OnEvent(lws* wsi, int reason, Session* session, void* in, std::size_t len) {
    if (session == nullptr) return reason == LWS_CALLBACK_CLOSED ? 0 : -1;
    if (reason == LWS_CALLBACK_CLOSED) {
        if (const auto& channel = session->web.Channel()) {
            {
                std::lock_guard lock(channel->mutex);
                channel->gone = true;
            }
            channel->Signal();
        }
        Signal(m_wakeFd);
        m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
        *static_cast<Session**>(lws_wsi_user(wsi)) = nullptr;
        delete session;
        return 0;
    }
    if (reason == LWS_CALLBACK_SERVER_WRITEABLE) return OnWriteable(wsi, *session);

    WebSessionOutcome outcome;
    {
        std::lock_guard lock(m_mutex);
        WebSessionShared shared{m_settings, m_pairing,
                                [this] {
                                    std::string error;
                                    SaveSettingsLocked(error);
                                },
                                NowMs, NowSeconds};
        const bool last = lws_is_final_fragment(wsi) != 0 && lws_remaining_packet_payload(wsi) == 0;
        outcome = session->web.Receive(shared, static_cast<const uint8_t*>(in), len, lws_frame_is_binary(wsi) != 0,
                                       last);
        if (outcome.bArrived) {
            session->web.Channel()->wakeServer = [this] { Wake(); };
            m_arrivals.push_back({session->web.Channel(), session->web.DeviceName()});
        }
    }
    for (std::string& reply : outcome.replies) QueueText(wsi, *session, std::move(reply));
    // A phone past pairing has no time limit; the watchdog of the link sees to it.
    if (outcome.bArrived) lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
    if (outcome.bArrived) Signal(m_wakeFd);
    if (outcome.bBytesIn) session->web.Channel()->Signal();
    if (outcome.closeCode != 0) {
        lws_close_reason(wsi, static_cast<lws_close_status>(outcome.closeCode), nullptr, 0);
        return -1;
    }
    return 0;
}

void CLwsWebLink::QueueText(lws* wsi, Session& session, std::string text) {
    session.texts.push_back(std::move(text));
    lws_callback_on_writable(wsi);
}

int CLwsWebLink::OnWriteable(lws* wsi, Session& session) {
    if (m_bStopping) {
        lws_close_reason(wsi, LWS_CLOSE_STATUS_GOINGAWAY, nullptr, 0);
        return -1;
    }
    std::vector<uint8_t> buffer;
    lws_write_protocol kind = LWS_WRITE_BINARY;
    bool bMore = false;
    const std::shared_ptr<WebPhoneChannel>& channel = session.web.Channel();
    if (!session.texts.empty()) {
        const std::string& text = session.texts.front();
        buffer.resize(LWS_PRE + text.size());
        std::copy(text.begin(), text.end(), buffer.begin() + LWS_PRE);
        session.texts.pop_front();
        kind = LWS_WRITE_TEXT;
        bMore = !session.texts.empty() || channel != nullptr;
    } else if (channel) {
        std::lock_guard lock(channel->mutex);
        if (channel->outbound.empty()) {
            if (channel->closeRequested) {
                // The page tells a program that ends (it comes back, and
                // the page waits for it) from one that gave the link away.
                // The program closes the phone's port before it stops the
                // server, so the server's own stop comes too late to say so.
                lws_close_reason(wsi, m_bStopping || m_bExiting ? LWS_CLOSE_STATUS_GOINGAWAY : LWS_CLOSE_STATUS_NORMAL,
                                 nullptr, 0);
                return -1;
            }
            return 0;
        }
        const std::vector<uint8_t>& block = channel->outbound.front();
        buffer.resize(LWS_PRE + block.size());
        std::copy(block.begin(), block.end(), buffer.begin() + LWS_PRE);
        channel->outbound.pop_front();
        bMore = !channel->outbound.empty() || channel->closeRequested;
    } else {
        return 0;
    }
    const std::size_t size = buffer.size() - LWS_PRE;
    if (lws_write(wsi, buffer.data() + LWS_PRE, size, kind) < static_cast<int>(size)) return -1;
    if (bMore) lws_callback_on_writable(wsi);
    return 0;
}

void CLwsWebLink::OnCancelled() {
    std::vector<std::string> revoked;
    {
        std::lock_guard lock(m_mutex);
        revoked.swap(m_revokedHashes);
    }
    for (Session* session : m_sessions) {
        const std::shared_ptr<WebPhoneChannel>& channel = session->web.Channel();
        if (session->web.IsAuthenticated() &&
            std::find(revoked.begin(), revoked.end(), session->web.TokenHash()) != revoked.end()) {
            if (channel) {
                std::lock_guard lock(channel->mutex);
                channel->gone = true;
            }
            lws_set_timeout(session->wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC);
            continue;
        }
        if (!channel) continue;
        bool bWrite = false;
        bool bClose = false;
        {
            std::lock_guard lock(channel->mutex);
            bWrite = !channel->outbound.empty();
            bClose = channel->closeRequested;
        }
        if (bWrite || bClose) lws_callback_on_writable(session->wsi);
        if (bClose && !session->bCloseTimerSet) {
            // Sent what is left if the page takes it, but not waited for longer.
            session->bCloseTimerSet = true;
            lws_set_timeout(session->wsi, PENDING_TIMEOUT_CLOSE_SEND, kCloseSendSeconds);
        }
    }
}

// ---------------------------------------------------------------------------

bool IsLoopbackAddress(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address == "localhost";
}

std::string WebReachableAddress(const std::string& configured) {
    if (!configured.empty() && configured != "0.0.0.0" && configured != "::") return configured;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "127.0.0.1";
    std::string found;
    for (ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    freeifaddrs(list);
    return found.empty() ? "127.0.0.1" : found;
}
