/*
 * Joins the server's thread and the program's loop through one shared channel. The program's side
 * takes bytes from the inbound queue and adds blocks to the outbound one, each under the channel's
 * mutex. An eventfd lets the loop sleep on the device, and wakeServer tells the other side that
 * there is something to send or close.
 */
#include "platform/linux/web/WebPhoneDevice.h"

#include <algorithm>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

// Non-blocking, so a read in SettleLocked returns at once even when the counter is 0. If eventfd
// fails, the descriptor is -1, which the users of it here test for.
WebPhoneChannel::WebPhoneChannel() : eventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WebPhoneChannel::~WebPhoneChannel() {
    if (eventFd >= 0) close(eventFd);
}

void WebPhoneChannel::Signal() const {
    if (eventFd < 0) return;
    const uint64_t one = 1;
    // A counter that is already up wakes the loop as well.
    [[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof one);
}

// The caller holds the mutex, or bytes could come in between the test and the read. One read sets
// the counter to 0 however many signals went into it. Once the page is gone the counter is left as
// it is, so the loop still wakes and can notice the loss.
void CWebPhoneDevice::SettleLocked() {
    if (m_channel->eventFd < 0 || !m_channel->inbound.empty() || m_channel->gone) return;
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(m_channel->eventFd, &count, sizeof count);
}

CWebPhoneDevice::CWebPhoneDevice(std::shared_ptr<WebPhoneChannel> channel, std::string name)
    : m_channel(std::move(channel)), m_name(std::move(name)) {}

CWebPhoneDevice::~CWebPhoneDevice() { Close(); }

bool CWebPhoneDevice::Purge() {
    std::lock_guard lock(m_channel->mutex);
    m_channel->inbound.clear();
    m_channel->outbound.clear();
    return true;
}

bool CWebPhoneDevice::PurgeInput() {
    std::lock_guard lock(m_channel->mutex);
    m_channel->inbound.clear();
    return true;
}

// A WebSocket has no line settings; whatever the port asks for is fine.
bool CWebPhoneDevice::ReadLineSettings(SerialLineSettings&) { return true; }
bool CWebPhoneDevice::WriteLineSettings(const SerialLineSettings&) { return true; }

std::size_t CWebPhoneDevice::BytesQueued() {
    std::lock_guard lock(m_channel->mutex);
    SettleLocked();
    return m_channel->inbound.size();
}

long CWebPhoneDevice::ReadQueued(uint8_t* buffer, std::size_t maxBytes) {
    std::lock_guard lock(m_channel->mutex);
    // Takes what is there, up to the buffer's size; an empty queue gives 0, not an error.
    const std::size_t count = std::min(maxBytes, m_channel->inbound.size());
    std::copy_n(m_channel->inbound.begin(), count, buffer);
    m_channel->inbound.erase(m_channel->inbound.begin(), m_channel->inbound.begin() + static_cast<long>(count));
    SettleLocked();
    return static_cast<long>(count);
}

bool CWebPhoneDevice::WriteBlock(const uint8_t* data, std::size_t size, int) {
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->gone || m_channel->closeRequested) return false;
        if (m_channel->outbound.size() >= WebPhoneChannel::kMaxOutboundBlocks) {
            // The page has stopped reading: let it go rather than hold
            // everything it will never take.
            m_channel->closeRequested = true;
            // With 1024 blocks waiting, the next write throws them all away and its own block with
            // them.
            m_channel->outbound.clear();
        } else {
            m_channel->outbound.emplace_back(data, data + size);
        }
    }
    // Called with the mutex released, since std::mutex cannot be locked twice by one thread and
    // the callback may need it. Hence the second lock below.
    if (m_channel->wakeServer) m_channel->wakeServer();
    std::lock_guard lock(m_channel->mutex);
    return !m_channel->closeRequested;
}

bool CWebPhoneDevice::Drain(int) {
    // The server sends on its own thread; waiting here would hold the loop.
    std::lock_guard lock(m_channel->mutex);
    return !m_channel->gone;
}

bool CWebPhoneDevice::HasVanished() {
    std::lock_guard lock(m_channel->mutex);
    return m_channel->gone || m_channel->closeRequested;
}

bool CWebPhoneDevice::Close() {
    if (m_bClosed) return true;
    m_bClosed = true;
    {
        // Unread input is dropped, but outbound blocks stay for the server to send before it
        // closes the connection. The flag above makes a second call harmless, as when the
        // destructor follows an explicit Close.
        std::lock_guard lock(m_channel->mutex);
        m_channel->closeRequested = true;
        m_channel->inbound.clear();
    }
    if (m_channel->wakeServer) m_channel->wakeServer();
    return true;
}
