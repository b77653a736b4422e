#pragma once
// The receive path: the bytes of one read are cut into frames and queued; the
// phone's flush frame runs the queue in arrival order until a frame's handling
// has sent the acknowledgement (the phone works stop-and-wait).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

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

    // A phone working stop-and-wait never has more than a few frames
    // waiting; past this many, frames are old news and only cost memory, so
    // what arrives beyond it is dropped (with one log line per overflow).
    static constexpr std::size_t kMaxQueuedFrames = 256;

    explicit CPacketQueue(IPacketHandler& handler) : m_handler(handler) {}

    // Takes the receive buffer of one read (bytes, a zero after them, zeros to
    // the end) and queues its frames, or runs the queue at a flush frame.
    void ScanReceivedData(const ReceiveBuffer& buffer);
    void RunPacketQueue();
    void AnalysePacket(const FrameBlock& block);

    // Ends the queue run; the acknowledgement calls it.
    void EndRun() { m_bQueueRunning = false; }
    bool IsRunning() const { return m_bQueueRunning; }

    std::size_t Size() const { return m_packetQueue.size(); }
    const FrameBlock& At(std::size_t index) const { return *m_packetQueue.at(index).block; }
    void Clear() { m_packetQueue.clear(); }
    // Frames dropped because the queue was full, since the start.
    uint64_t DroppedFrames() const { return m_nDroppedFrames; }

    static FlushCheck CheckFlushFrame(const FrameBlock& frame);
    // Drops the bytes up to and including the first end marker; false when there is none.
    static bool RemoveFirstFrame(ReceiveBuffer& buffer);

private:
    // A queued frame copy and where the scanner found its end marker, so the
    // run need not look for it again.
    struct QueuedFrame {
        std::unique_ptr<FrameBlock> block;
        bool bHasMarker = false;
        Marker marker = Marker::System;
    };

    void QueueFrame(const uint8_t* bytes, std::size_t length);
    void AnalyseQueued(const QueuedFrame& frame);
    void Dispatch(Marker marker, const FrameBlock& frame);
    std::unique_ptr<FrameBlock> TakeBlock();

    IPacketHandler& m_handler;
    std::deque<QueuedFrame> m_packetQueue;
    // Blocks of executed frames, kept for the next ones instead of freed.
    std::vector<std::unique_ptr<FrameBlock>> m_spareBlocks;
    bool m_bQueueRunning = false;
    bool m_bOverflowLogged = false;
    uint64_t m_nDroppedFrames = 0;
};
