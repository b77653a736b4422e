#include "platform/linux/BluetoothSocketDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace {

// A failure that means the connection itself is gone.
bool IsGoneError(int error) {
    return error == ECONNRESET || error == ENOTCONN || error == EPIPE || error == ECONNABORTED ||
           error == EHOSTDOWN || error == EHOSTUNREACH || error == ETIMEDOUT || error == EBADF;
}

}  // namespace

BluetoothSocketDevice::BluetoothSocketDevice(int fd, std::string name) : m_fd(fd), m_name(std::move(name)) {
    // Reads take only what is there; writes wait in poll, with a time-out.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0) fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

BluetoothSocketDevice::~BluetoothSocketDevice() { Close(); }

bool BluetoothSocketDevice::Purge() { return PurgeInput(); }

bool BluetoothSocketDevice::PurgeInput() {
    if (m_fd < 0) return false;
    uint8_t scrap[512];
    for (;;) {
        const ssize_t got = recv(m_fd, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got > 0) continue;
        if (got == 0) m_bVanished = true;
        if (got < 0 && IsGoneError(errno)) m_bVanished = true;
        return true;
    }
}

// The socket carries bytes, not a line: the settings are kept so reading
// them back gives what was written.
bool BluetoothSocketDevice::ReadLineSettings(SerialLineSettings& settings) {
    if (m_fd < 0) return false;
    settings = m_settings;
    return true;
}

bool BluetoothSocketDevice::WriteLineSettings(const SerialLineSettings& settings) {
    if (m_fd < 0 || settings.baudRate == 0) return false;
    m_settings = settings;
    return true;
}

std::size_t BluetoothSocketDevice::BytesQueued() {
    if (m_fd < 0) return 0;
    int queued = 0;
    if (ioctl(m_fd, FIONREAD, &queued) != 0 || queued < 0) return 0;
    if (queued == 0) {
        // Readable with nothing queued: the far end closed.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            uint8_t peek = 0;
            const ssize_t got = recv(m_fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
            if (got == 0 || (got < 0 && IsGoneError(errno))) m_bVanished = true;
            if (got > 0) return 1;
        }
    }
    return static_cast<std::size_t>(queued);
}

long BluetoothSocketDevice::ReadQueued(uint8_t* buffer, std::size_t maxBytes) {
    if (m_fd < 0) return -1;
    if (maxBytes == 0) return 0;
    const ssize_t got = recv(m_fd, buffer, maxBytes, MSG_DONTWAIT);
    if (got > 0) return static_cast<long>(got);
    if (got == 0) {
        m_bVanished = true;
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    if (IsGoneError(errno)) m_bVanished = true;
    return -1;
}

bool BluetoothSocketDevice::WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) {
    if (m_fd < 0) return false;
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(m_fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (IsGoneError(errno)) m_bVanished = true;
            return false;
        }
        // The connection takes nothing for timeoutMs: give up.
        pollfd p{m_fd, POLLOUT, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        if ((p.revents & (POLLERR | POLLHUP)) != 0) {
            m_bVanished = true;
            return false;
        }
    }
    return true;
}

// A stream socket hands on what it was given as it can; there is no output
// queue of ours to wait for.
bool BluetoothSocketDevice::Drain(int /*timeoutMs*/) { return m_fd >= 0 && !HasVanished(); }

bool BluetoothSocketDevice::HasVanished() {
    if (m_fd < 0) return true;
    if (!m_bVanished) {
        pollfd p{m_fd, 0, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) m_bVanished = true;
    }
    return m_bVanished;
}

bool BluetoothSocketDevice::Close() {
    if (m_fd < 0) return true;
    shutdown(m_fd, SHUT_RDWR);
    const bool bClosed = close(m_fd) == 0;
    m_fd = -1;
    return bClosed;
}
