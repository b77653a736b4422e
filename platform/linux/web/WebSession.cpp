/*
 * Turns the pieces of WebSocket messages into either a greeting or phone bytes. Receive gathers
 * pieces until the last one, and OnMessage then decides by whether the page is authenticated.
 * OnGreeting checks a code or token against the shared state and creates the channel, into which
 * later binary messages go. The session sends and closes nothing itself; it reports that in the
 * outcome.
 */
#include "platform/linux/web/WebSession.h"

namespace {

// The result has at least one element, even for empty text, so OnGreeting may read lines[0]
// unchecked. "pair\n123456\n" gives three lines, the last one empty.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

}  // namespace

WebSessionOutcome CWebSession::Receive(WebSessionShared& shared, const uint8_t* data, std::size_t size,
                                       bool binary, bool last) {
    // The first piece settles the message's kind; `binary` on later pieces is ignored.
    if (!m_bInMessage) {
        m_bInMessage = true;
        m_message.clear();
        m_bBinary = binary;
    }
    // Tested before the piece is stored, so a page that has not paired can make the server hold
    // 1024 bytes at most, and a paired one 65536.
    const std::size_t limit = m_bAuthenticated ? kMaxMessageBytes : kMaxGreetingBytes;
    if (m_message.size() + size > limit) {
        WebSessionOutcome outcome;
        outcome.closeCode = kCloseTooLarge;
        return outcome;
    }
    m_message.insert(m_message.end(), data, data + size);
    if (!last) return {};
    m_bInMessage = false;
    return OnMessage(shared);
}

WebSessionOutcome CWebSession::OnMessage(WebSessionShared& shared) {
    WebSessionOutcome outcome;
    if (m_bAuthenticated) {
        // Text after pairing means nothing; the phone speaks in bytes.
        if (!m_bBinary) return outcome;
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->closeRequested || m_channel->gone) return outcome;
        // Counts what the program has not read yet: 60000 bytes waiting and a message of 6000 make
        // 66000, over 65536. The message is then dropped whole, never stored in part.
        if (m_channel->inbound.size() + m_message.size() > WebPhoneChannel::kMaxInboundBytes) {
            // Far more than any phone sends unanswered: a flood, not a phone.
            m_channel->gone = true;
            outcome.closeCode = kClosePolicy;
            return outcome;
        }
        m_channel->inbound.insert(m_channel->inbound.end(), m_message.begin(), m_message.end());
        outcome.bBytesIn = true;
        return outcome;
    }
    // Before pairing nothing of the page reaches the link: bytes end the connection.
    if (m_bBinary) {
        outcome.closeCode = kClosePolicy;
        return outcome;
    }
    return OnGreeting(shared, std::string(m_message.begin(), m_message.end()));
}

WebSessionOutcome CWebSession::OnGreeting(WebSessionShared& shared, const std::string& text) {
    WebSessionOutcome outcome;
    const std::vector<std::string> lines = SplitLines(text);
    std::string reply;
    // The greeting is "pair", the code and, if the page gives one, a device name, each on its own
    // line.
    if (lines[0] == "pair" && lines.size() >= 2) {
        int pauseSeconds = 0;
        switch (shared.pairing.TryCode(lines[1], shared.nowMs(), pauseSeconds)) {
        case CWebPairing::Outcome::Paired: {
            const std::string token =
                AddWebDevice(shared.settings, lines.size() >= 3 ? lines[2] : "Phone", shared.nowSeconds());
            // AddWebDevice appends, so back() is the new record. Its name can differ from the one
            // sent, being cleaned and made unique, which is why the reply carries it back.
            m_tokenHash = shared.settings.devices.back().tokenHash;
            m_deviceName = shared.settings.devices.back().name;
            reply = "paired\n" + token + "\n" + m_deviceName;
            shared.save();
            m_bAuthenticated = true;
            break;
        }
        case CWebPairing::Outcome::WrongCode:
            reply = "refused\nwrong code";
            break;
        case CWebPairing::Outcome::Paused:
            reply = "refused\npaused\n" + std::to_string(pauseSeconds);
            break;
        }
    } else if (lines[0] == "token" && lines.size() >= 2) {
        const int index = FindWebDevice(shared.settings, lines[1]);
        if (index >= 0) {
            // A reference, so that the new last use lands in the shared settings before they are
            // saved.
            WebDeviceRecord& device = shared.settings.devices[static_cast<std::size_t>(index)];
            device.lastUse = shared.nowSeconds();
            m_tokenHash = device.tokenHash;
            m_deviceName = device.name;
            reply = "welcome\n" + device.name;
            shared.save();
            m_bAuthenticated = true;
        } else {
            reply = "refused\nunknown device";
        }
    } else {
        reply = "refused\nnot understood";
    }
    // A refusal leaves closeCode at 0, so the page may try again on the same connection. Wrong
    // codes are counted in the shared pairing object, so reconnecting does not reset them.
    outcome.replies.push_back(reply);
    if (m_bAuthenticated) {
        // The channel exists from here on; OnMessage uses it without a null test because it looks
        // at m_bAuthenticated first.
        m_channel = std::make_shared<WebPhoneChannel>();
        outcome.bArrived = true;
    }
    return outcome;
}
