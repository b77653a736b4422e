#include "core/Frames.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kMarkerPrefix[3] = {'T', 'V', 'K'};

int MarkerNumber(Marker marker) { return static_cast<int>(marker); }

// The number of the "TVKnn" text at `at`, or -1 when the five bytes are no marker.
int MarkerNumberAt(const uint8_t* at) {
    if (at[0] != kMarkerPrefix[0] || at[1] != kMarkerPrefix[1] || at[2] != kMarkerPrefix[2]) {
        return -1;
    }
    if (at[3] < '0' || at[3] > '9' || at[4] < '0' || at[4] > '9') return -1;
    // The digits '1' and '2' give 1 * 10 + 2 = 12.
    return (at[3] - '0') * 10 + (at[4] - '0');
}

void WriteMarkerNumber(uint8_t* out, int number) {
    out[0] = kMarkerPrefix[0];
    out[1] = kMarkerPrefix[1];
    out[2] = kMarkerPrefix[2];
    // Two digits hold 0 to 99 only; 4 is written as "04".
    out[3] = static_cast<uint8_t>('0' + number / 10);
    out[4] = static_cast<uint8_t>('0' + number % 10);
}

}  // namespace

void WriteMarker(uint8_t* out, Marker marker) { WriteMarkerNumber(out, MarkerNumber(marker)); }

void WriteStartMarker(uint8_t* out, Marker endMarker) {
    WriteMarkerNumber(out, MarkerNumber(endMarker) - 1);
}

bool IsMarkerAt(const uint8_t* at, Marker marker) { return MarkerNumberAt(at) == MarkerNumber(marker); }

std::optional<Marker> MarkerAt(const uint8_t* at, std::span<const Marker> markers) {
    const int number = MarkerNumberAt(at);
    if (number < 0) return std::nullopt;
    for (Marker marker : markers) {
        if (MarkerNumber(marker) == number) return marker;
    }
    return std::nullopt;
}

// Both searches jump from one "T" to the next with memchr and memrchr: the
// buffers they look through are mostly text or the 0xFF filling, with few
// places where a marker could start.
std::optional<MarkerHit> FindFirstMarker(std::span<const uint8_t> bytes, std::size_t lastPos,
                                         std::span<const Marker> markers) {
    if (bytes.size() < kMarkerSize) return std::nullopt;
    // Whatever the caller asks, a marker is only looked for where all five
    // bytes lie inside the span.
    const std::size_t last = std::min(lastPos, bytes.size() - kMarkerSize);
    const uint8_t* const begin = bytes.data();
    const uint8_t* const end = begin + last + 1;  // where no marker may start
    for (const uint8_t* at = begin; at < end; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, kMarkerPrefix[0], static_cast<std::size_t>(end - at)));
        if (at == nullptr) break;
        if (const std::optional<Marker> marker = MarkerAt(at, markers)) {
            return MarkerHit{static_cast<std::size_t>(at - begin), *marker};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> FindLastMarkerEnd(std::span<const uint8_t> bytes, std::span<const Marker> markers) {
    if (bytes.size() < kMarkerSize) return std::nullopt;
    // The places a whole marker can start: 0 to size - 5.
    std::size_t starts = bytes.size() - (kMarkerSize - 1);
    while (starts > 0) {
        const void* hit = memrchr(bytes.data(), kMarkerPrefix[0], starts);
        if (hit == nullptr) break;
        const auto start = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - bytes.data());
        if (MarkerAt(bytes.data() + start, markers)) return start + kMarkerSize - 1;
        starts = start;
    }
    return std::nullopt;
}

TransmitBlock MakeEmptyBlock() {
    TransmitBlock block;
    block.fill(0xFF);
    return block;
}

TransmitBlock MakeSystemFrameBlock(uint8_t command, uint8_t param, uint8_t param2) {
    TransmitBlock block = MakeEmptyBlock();
    WriteStartMarker(block.data(), Marker::System);
    block[kSystemCommandOffset] = command;
    block[kSystemParamOffset] = param;
    block[kSystemParam2Offset] = param2;
    // The end marker starts at 13 - 5 = 8, right after the three bytes; the rest of the block
    // stays 0xFF.
    WriteMarker(block.data() + kSystemPacketSize - kMarkerSize, Marker::System);
    return block;
}
