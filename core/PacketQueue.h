#pragma once
// The receive path: the bytes of one read are cut into frames and queued; the
// phone's flush frame runs the queue in arrival order until a frame's handling
// has sent the acknowledgement (the phone works stop-and-wait).

#include <cstddef>
#include <deque>

#include "core/Frames.h"

// Executes one frame by its kind. Each takes the 256-byte frame copy: the
// frame's bytes from offset 0, zeros after the end marker.
class IPacketHandler {
public:
    virtual ~IPacketHandler() = default;
    virtual void AnalyseSystemPacket(const FrameBlock& frame) = 0;
    virtual void AnalyseCommandPacket(const FrameBlock& frame) = 0;
    virtual void AnalyseTextPacket(const FrameBlock& frame) = 0;
};

class CPacketQueue {
public:
    enum class FlushCheck { NotFlush, Flush, Error };

    explicit CPacketQueue(IPacketHandler& handler) : m_handler(handler) {}

    // Takes the receive buffer of one read (bytes, a zero after them, zeros to
    // the end). The buffer is consumed: frames are removed from its front.
    void ScanReceivedData(ReceiveBuffer& buffer);
    void RunPacketQueue();
    void AnalysePacket(const FrameBlock& block);

    // Ends the queue run; the acknowledgement calls it.
    void EndRun() { m_bQueueRunning = false; }
    bool IsRunning() const { return m_bQueueRunning; }

    std::size_t Size() const { return m_packetQueue.size(); }
    const FrameBlock& At(std::size_t index) const { return m_packetQueue.at(index); }
    void Clear() { m_packetQueue.clear(); }

    static FlushCheck CheckFlushFrame(const FrameBlock& frame);
    // Drops the bytes up to and including the first end marker; false when there is none.
    static bool RemoveFirstFrame(ReceiveBuffer& buffer);

private:
    IPacketHandler& m_handler;
    std::deque<FrameBlock> m_packetQueue;
    bool m_bQueueRunning = false;
};
