#pragma once
// A paired web phone as a serial device. The server's thread puts the
// page's bytes in and takes the program's blocks out; the program reads and
// writes it as it does a serial port. Nothing here waits: a page that stops
// reading fills its queue, and the next write reports the device lost.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ISerialPorts.h"

struct WebPhoneChannel {
    WebPhoneChannel();
    ~WebPhoneChannel();
    WebPhoneChannel(const WebPhoneChannel&) = delete;
    WebPhoneChannel& operator=(const WebPhoneChannel&) = delete;
    // Wakes a loop that sleeps on the device: bytes came, or the page went.
    void Signal() const;

    // What the page may send ahead of the program's reads, and what the
    // program may write ahead of the page's reading, before the phone is
    // dropped: far more than a whole answer (the icon list of 200
    // programs is about 400 blocks).
    static constexpr std::size_t kMaxInboundBytes = 64 * 1024;
    static constexpr std::size_t kMaxOutboundBlocks = 1024;

    std::mutex mutex;
    std::deque<uint8_t> inbound;
    std::deque<std::vector<uint8_t>> outbound;
    // The connection has ended (the page went, or it was dropped).
    bool gone = false;
    // The program let go of the phone: what is queued is sent, then the
    // connection closes.
    bool closeRequested = false;
    // Tells the server's thread that there is something to send or close.
    std::function<void()> wakeServer;
    // Readable while bytes wait for the program (or the page has gone).
    int eventFd = -1;
};

class CWebPhoneDevice final : public ISerialDevice {
public:
    CWebPhoneDevice(std::shared_ptr<WebPhoneChannel> channel, std::string name);
    ~CWebPhoneDevice() override;

    bool Purge() override;
    bool PurgeInput() override;
    bool ReadLineSettings(SerialLineSettings& settings) override;
    bool WriteLineSettings(const SerialLineSettings& settings) override;
    std::size_t BytesQueued() override;
    long ReadQueued(uint8_t* buffer, std::size_t maxBytes) override;
    bool WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) override;
    bool Drain(int timeoutMs) override;
    bool ClearDtr() override { return true; }
    void LowerModemLines() override {}
    bool HasVanished() override;
    std::string DevicePath() const override { return m_name; }
    int WaitDescriptor() const override { return m_channel->eventFd; }
    bool Close() override;

private:
    // With nothing left to read, the loop has no reason to wake for it.
    void SettleLocked();

    std::shared_ptr<WebPhoneChannel> m_channel;
    std::string m_name;
    bool m_bClosed = false;
};
