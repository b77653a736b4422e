#pragma once
// One WebSocket connection as the server sees its messages, without the
// server: a page must first pair or show its token (in a text message);
// before that no byte of it reaches the link, and a binary message ends
// the connection. After that its binary messages are the phone's bytes.
// What the server is to do comes back as an outcome, so that the rules can
// be tested and fuzzed without sockets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/web/WebPairing.h"
#include "platform/linux/web/WebPhoneDevice.h"
#include "platform/linux/web/WebSettings.h"

// What all connections share: the stored devices and the pairing code.
// The caller holds the lock that guards them around Receive.
struct WebSessionShared {
    WebSettings& settings;
    CWebPairing& pairing;
    // Writes the settings; called after a change.
    std::function<void()> save;
    // Milliseconds of a steady clock, and seconds since 1970.
    std::function<int64_t()> nowMs;
    std::function<int64_t()> nowSeconds;
};

struct WebSessionOutcome {
    // Text messages to send, in order.
    std::vector<std::string> replies;
    // Close the connection with this WebSocket status; 0 keeps it open.
    int closeCode = 0;
    // The page has just paired or shown its token: hand the phone out.
    bool bArrived = false;
    // Bytes were added for the program.
    bool bBytesIn = false;
};

class CWebSession {
public:
    // A message from the page above this is refused and the connection closed.
    static constexpr std::size_t kMaxMessageBytes = 64 * 1024;
    // Before pairing the page says who it is in a line or two.
    static constexpr std::size_t kMaxGreetingBytes = 1024;
    static constexpr int kCloseNormal = 1000;
    static constexpr int kClosePolicy = 1008;
    static constexpr int kCloseTooLarge = 1009;

    // One piece of a message as it comes off the socket; `binary` is the
    // message's kind, `last` that it is the message's last piece.
    WebSessionOutcome Receive(WebSessionShared& shared, const uint8_t* data, std::size_t size, bool binary,
                              bool last);

    bool IsAuthenticated() const { return m_bAuthenticated; }
    const std::string& TokenHash() const { return m_tokenHash; }
    const std::string& DeviceName() const { return m_deviceName; }
    // The phone's channel, once authenticated.
    const std::shared_ptr<WebPhoneChannel>& Channel() const { return m_channel; }

private:
    WebSessionOutcome OnMessage(WebSessionShared& shared);
    WebSessionOutcome OnGreeting(WebSessionShared& shared, const std::string& text);

    bool m_bAuthenticated = false;
    std::string m_tokenHash;
    std::string m_deviceName;
    std::shared_ptr<WebPhoneChannel> m_channel;
    std::vector<uint8_t> m_message;
    bool m_bInMessage = false;
    bool m_bBinary = false;
};
