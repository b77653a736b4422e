#include "core/PacketQueue.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"

namespace {


// Markers are searched up to here in a 1024-byte buffer: the last position
// whose five bytes still lie before the final byte.
constexpr std::size_t kLastBufferMarkerPos = 1019;
// ... and up to here in a 256-byte frame copy.
constexpr std::size_t kLastFrameMarkerPos = 251;

// A system frame's end marker finishes by byte 12; one that ends later is too long.
constexpr std::size_t kMaxSystemFrameEnd = kSystemPacketSize;

// A zeroed frame copy holding the first `length` bytes of `bytes`, at most 256.
FrameBlock CopyFrame(const uint8_t* bytes, std::size_t length) {
    FrameBlock frame{};
    std::memcpy(frame.data(), bytes, std::min(length, frame.size()));
    return frame;
}

}  // namespace

void CPacketQueue::ScanReceivedData(ReceiveBuffer& buffer) {
    for (;;) {
        const auto hit = FindFirstMarker(buffer, kLastBufferMarkerPos, kReceivedMarkers);
        if (!hit) {
            WriteLog("Not found end marker in AnalysePacket", kLogFile);
            return;
        }
        const FrameBlock frame = CopyFrame(buffer.data(), hit->position + kMarkerSize);
        if (hit->marker == Marker::System && CheckFlushFrame(frame) != FlushCheck::NotFlush) {
            // The flush frame is never queued, and the phone sends nothing
            // after it until it has our acknowledgement: the rest is dropped.
            RunPacketQueue();
            return;
        }
        m_packetQueue.push_back(frame);
        if (!RemoveFirstFrame(buffer)) return;
    }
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
        const FrameBlock block = m_packetQueue.front();
        m_packetQueue.pop_front();
        AnalysePacket(block);
    }
}

void CPacketQueue::AnalysePacket(const FrameBlock& block) {
    WriteLog("AnalysePacket", kLogFile);
    const auto hit = FindFirstMarker(block, kLastFrameMarkerPos, kReceivedMarkers);
    if (!hit) {
        WriteLog("Not found end marker in AnalysePacket", kLogFile);
        return;
    }
    const FrameBlock frame = CopyFrame(block.data(), hit->position + kMarkerSize);
    switch (hit->marker) {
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
