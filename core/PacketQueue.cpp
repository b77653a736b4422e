#include "core/PacketQueue.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/Log.h"

namespace {

// Markers are searched up to here in a 1024-byte buffer: the last position
// whose five bytes still lie in the buffer.
constexpr std::size_t kLastBufferMarkerPos = 1019;
// Once a frame has been taken off the front, the buffer's final byte (the
// zero after the read) is no longer part of what is searched.
constexpr std::size_t kLastShiftedMarkerPos = kLastBufferMarkerPos - 1;
// ... and up to here in a 256-byte frame copy.
constexpr std::size_t kLastFrameMarkerPos = 251;

// A system frame's end marker finishes by byte 12; one that ends later is too long.
constexpr std::size_t kMaxSystemFrameEnd = kSystemPacketSize;

// Blocks of executed frames are kept for the next ones, up to a full
// queue, so a busy phone costs no allocation per frame.
constexpr std::size_t kMaxSpareBlocks = CPacketQueue::kMaxQueuedFrames;

bool IsReceivedMarker(Marker marker) {
    return std::find(kReceivedMarkers.begin(), kReceivedMarkers.end(), marker) != kReceivedMarkers.end();
}

// A zeroed frame copy holding the first `length` bytes of `bytes`, at most 256.
FrameBlock CopyFrame(const uint8_t* bytes, std::size_t length) {
    FrameBlock frame{};
    std::memcpy(frame.data(), bytes, std::min(length, frame.size()));
    return frame;
}

// Walks one read once, front to back, handing out the end markers of the
// removal set in order. Markers cannot overlap ("TVK" and two digits hold
// no second "T"), so the walk skips a marker whole once found.
class MarkerWalk {
public:
    explicit MarkerWalk(const ReceiveBuffer& buffer) : m_bytes(buffer.data()) {}

    // The index-th marker of the read, or null when there are fewer.
    const MarkerHit* Hit(std::size_t index) {
        while (index >= m_count && FindNext()) {
        }
        return index < m_count ? &m_hits[index] : nullptr;
    }

private:
    bool FindNext() {
        while (m_next <= kLastBufferMarkerPos) {
            const void* found = std::memchr(m_bytes + m_next, 'T', kLastBufferMarkerPos + 1 - m_next);
            if (found == nullptr) break;
            const std::size_t p = static_cast<std::size_t>(static_cast<const uint8_t*>(found) - m_bytes);
            const std::optional<Marker> marker = MarkerAt(m_bytes + p, kRemovalMarkers);
            if (marker) {
                m_hits[m_count++] = MarkerHit{p, *marker};
                m_next = p + kMarkerSize;
                return true;
            }
            m_next = p + 1;
        }
        m_next = kLastBufferMarkerPos + 1;
        return false;
    }

    const uint8_t* m_bytes;
    std::size_t m_next = 0;
    std::size_t m_count = 0;
    std::array<MarkerHit, (kLastBufferMarkerPos + kMarkerSize) / kMarkerSize> m_hits{};
};

}  // namespace

void CPacketQueue::ScanReceivedData(const ReceiveBuffer& buffer) {
    // The frames are taken off the front of the read one after another. A
    // cursor stands for the taken part instead of moving the rest of the
    // buffer forward each time, and the read is searched only once.
    MarkerWalk walk(buffer);
    std::size_t cursor = 0;
    std::size_t firstHit = 0;     // the first marker at or after the cursor
    std::size_t receivedHit = 0;  // the first one of those that ends a phone frame
    for (;;) {
        const std::size_t lastPos = cursor == 0 ? kLastBufferMarkerPos : kLastShiftedMarkerPos;
        receivedHit = std::max(receivedHit, firstHit);
        const MarkerHit* end = walk.Hit(receivedHit);
        while (end != nullptr && !IsReceivedMarker(end->marker)) end = walk.Hit(++receivedHit);
        if (end == nullptr || end->position > lastPos) {
            WriteLog("Not found end marker in AnalysePacket", kLogFile);
            return;
        }
        const std::size_t offset = end->position - cursor;  // where the marker starts in the frame
        const std::size_t length = offset + kMarkerSize;
        if (end->marker == Marker::System) {
            // The frame's first "TVK02" is its end marker, unless that lies
            // beyond the part of it the frame copy holds.
            FlushCheck check;
            if (offset > kLastFrameMarkerPos) {
                WriteLog("Error - not found end marker", kLogFile);
                check = FlushCheck::Error;
            } else if (length > kMaxSystemFrameEnd) {
                WriteLog("Error - received buffer size is too big", kLogFile);
                check = FlushCheck::Error;
            } else {
                // A frame of only its marker has a zero for its command byte.
                const bool bFlush = length > kSystemCommandOffset &&
                                    buffer[cursor + kSystemCommandOffset] == kFlushCommand;
                check = bFlush ? FlushCheck::Flush : FlushCheck::NotFlush;
            }
            if (check != FlushCheck::NotFlush) {
                // The flush frame is never queued, and the phone sends nothing
                // after it until it has our acknowledgement: the rest is dropped.
                RunPacketQueue();
                return;
            }
        }
        QueueFrame(buffer.data() + cursor, length);
        // The frame ends at the first marker of the larger removal set, which
        // may come before the one it was queued by; the same frame is then
        // found again with fewer leading bytes, as the phone expects.
        cursor = walk.Hit(firstHit)->position + kMarkerSize;
        ++firstHit;
    }
}

void CPacketQueue::QueueFrame(const uint8_t* bytes, std::size_t length) {
    if (m_packetQueue.size() >= kMaxQueuedFrames) {
        ++m_nDroppedFrames;
        if (!m_bOverflowLogged) {
            m_bOverflowLogged = true;
            WriteLog("Packet queue full - frames dropped", kLogFile);
        }
        return;
    }
    m_bOverflowLogged = false;
    QueuedFrame frame;
    frame.block = TakeBlock();
    const std::size_t copied = std::min(length, kFrameCopySize);
    std::memcpy(frame.block->data(), bytes, copied);
    std::memset(frame.block->data() + copied, 0, kFrameCopySize - copied);
    // The copy ends at the frame's end marker when it holds it whole; the
    // marker is the frame's first of the received set.
    if (length - kMarkerSize <= kLastFrameMarkerPos) {
        frame.bHasMarker = true;
        frame.marker = *MarkerAt(bytes + length - kMarkerSize, kReceivedMarkers);
    }
    m_packetQueue.push_back(std::move(frame));
}

std::unique_ptr<FrameBlock> CPacketQueue::TakeBlock() {
    if (m_spareBlocks.empty()) return std::make_unique<FrameBlock>();
    std::unique_ptr<FrameBlock> block = std::move(m_spareBlocks.back());
    m_spareBlocks.pop_back();
    return block;
}

CPacketQueue::FlushCheck CPacketQueue::CheckFlushFrame(const FrameBlock& frame) {
    const std::array<Marker, 1> systemMarker{Marker::System};
    const auto hit = FindFirstMarker(frame, kLastFrameMarkerPos, systemMarker);
    if (!hit) {
        WriteLog("Error - not found end marker", kLogFile);
        return FlushCheck::Error;
    }
    if (hit->position + kMarkerSize > kMaxSystemFrameEnd) {
        WriteLog("Error - received buffer size is too big", kLogFile);
        return FlushCheck::Error;
    }
    return frame[kSystemCommandOffset] == kFlushCommand ? FlushCheck::Flush : FlushCheck::NotFlush;
}

bool CPacketQueue::RemoveFirstFrame(ReceiveBuffer& buffer) {
    const auto hit = FindFirstMarker(buffer, kLastBufferMarkerPos, kRemovalMarkers);
    if (!hit) return false;
    // Bytes after the marker up to offset 1022 move to the front; the final
    // byte is the zero after the read and is never part of a frame.
    const std::size_t first = hit->position + kMarkerSize;
    const std::size_t end = kBlockSize - 1;
    const std::size_t moved = first < end ? end - first : 0;
    std::memmove(buffer.data(), buffer.data() + first, moved);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(moved), buffer.end(), uint8_t{0});
    return true;
}

void CPacketQueue::RunPacketQueue() {
    m_bQueueRunning = true;
    // Each frame leaves the queue before it runs. A handler may open a message
    // box whose nested ticks scan and run the queue again; taking the frame
    // out first means such a nested run neither sees it twice nor pulls a
    // block away from under this loop.
    while (m_bQueueRunning && !m_packetQueue.empty()) {
        QueuedFrame frame = std::move(m_packetQueue.front());
        m_packetQueue.pop_front();
        AnalyseQueued(frame);
        if (m_spareBlocks.size() < kMaxSpareBlocks) m_spareBlocks.push_back(std::move(frame.block));
    }
}

void CPacketQueue::AnalysePacket(const FrameBlock& block) {
    WriteLog("AnalysePacket", kLogFile);
    const auto hit = FindFirstMarker(block, kLastFrameMarkerPos, kReceivedMarkers);
    if (!hit) {
        WriteLog("Not found end marker in AnalysePacket", kLogFile);
        return;
    }
    Dispatch(hit->marker, CopyFrame(block.data(), hit->position + kMarkerSize));
}

void CPacketQueue::AnalyseQueued(const QueuedFrame& frame) {
    // The same steps as AnalysePacket; a queued copy already holds nothing
    // but zeros after its end marker, so it is its own frame.
    WriteLog("AnalysePacket", kLogFile);
    if (!frame.bHasMarker) {
        WriteLog("Not found end marker in AnalysePacket", kLogFile);
        return;
    }
    Dispatch(frame.marker, *frame.block);
}

void CPacketQueue::Dispatch(Marker marker, const FrameBlock& frame) {
    switch (marker) {
        case Marker::System:
            m_handler.AnalyseSystemPacket(frame);
            break;
        case Marker::Command:
            m_handler.AnalyseCommandPacket(frame);
            break;
        case Marker::Text:
            m_handler.AnalyseTextPacket(frame);
            break;
        default:
            // List entries ("TVK06") from the phone carry nothing for us.
            break;
    }
}
