// The marker searches against the plain position-by-position walks they
// replaced, over the fuzz corpora's reads (the phone's frames, damaged ones
// and noise) and a few buffers made to sit markers on the edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Frames.h"

namespace {

std::optional<Marker> PlainMarkerAt(const uint8_t* at, std::span<const Marker> markers) {
    if (at[0] != 'T' || at[1] != 'V' || at[2] != 'K') return std::nullopt;
    if (at[3] < '0' || at[3] > '9' || at[4] < '0' || at[4] > '9') return std::nullopt;
    const int number = (at[3] - '0') * 10 + (at[4] - '0');
    for (Marker marker : markers) {
        if (static_cast<int>(marker) == number) return marker;
    }
    return std::nullopt;
}

std::optional<MarkerHit> PlainFindFirst(std::span<const uint8_t> bytes, std::size_t lastPos,
                                        std::span<const Marker> markers) {
    if (bytes.size() < kMarkerSize) return std::nullopt;
    for (std::size_t p = 0; p <= std::min(lastPos, bytes.size() - kMarkerSize); ++p) {
        if (const auto marker = PlainMarkerAt(bytes.data() + p, markers)) return MarkerHit{p, *marker};
    }
    return std::nullopt;
}

std::optional<std::size_t> PlainFindLastEnd(std::span<const uint8_t> bytes, std::span<const Marker> markers) {
    for (std::size_t n = bytes.size(); n >= kMarkerSize; --n) {
        if (PlainMarkerAt(bytes.data() + n - kMarkerSize, markers)) return n - 1;
    }
    return std::nullopt;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every corpus file of the two targets that carry the phone's reads, cut
// into block-sized pieces, each also as a block padded with 0xFF.
std::vector<std::vector<uint8_t>> CorpusBuffers() {
    std::vector<std::vector<uint8_t>> buffers;
    for (const char* target : {"Receive", "Plugin"}) {
        const std::filesystem::path folder = std::filesystem::path(TELVANTA_SOURCE_DIR) / "tests/fuzz/corpus" / target;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::ifstream file(entry.path(), std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
            for (std::size_t at = 0; at < bytes.size(); at += kBlockSize / 2) {
                const auto piece = std::span(bytes).subspan(at, std::min(kBlockSize, bytes.size() - at));
                buffers.emplace_back(piece.begin(), piece.end());
                std::vector<uint8_t> block(kBlockSize, 0xFF);
                std::copy(piece.begin(), piece.end(), block.begin());
                buffers.push_back(std::move(block));
            }
        }
    }
    return buffers;
}

void ExpectSameAsPlainWalk(std::span<const uint8_t> buffer) {
    for (const std::span<const Marker> markers : {std::span<const Marker>(kReceivedMarkers),
                                                  std::span<const Marker>(kRemovalMarkers),
                                                  std::span<const Marker>(kTransmitMarkers)}) {
        ASSERT_EQ(FindLastMarkerEnd(buffer, markers), PlainFindLastEnd(buffer, markers));
        for (const std::size_t lastPos : {std::size_t{0}, std::size_t{7}, std::size_t{1019}, std::size_t{5000}}) {
            const auto ours = FindFirstMarker(buffer, lastPos, markers);
            const auto plain = PlainFindFirst(buffer, lastPos, markers);
            ASSERT_EQ(ours.has_value(), plain.has_value()) << "last position " << lastPos;
            if (ours) {
                ASSERT_EQ(ours->position, plain->position);
                ASSERT_EQ(ours->marker, plain->marker);
            }
        }
    }
}

TEST(MarkerSearch, FindsWhatThePlainWalkFindsOverTheCorpora) {
    const auto buffers = CorpusBuffers();
    ASSERT_GT(buffers.size(), 500u);
    std::size_t withMarkers = 0;
    for (const auto& buffer : buffers) {
        ExpectSameAsPlainWalk(buffer);
        if (PlainFindLastEnd(buffer, kTransmitMarkers)) ++withMarkers;
    }
    // The corpora are mostly frames: the comparison is about hits, not misses.
    EXPECT_GT(withMarkers, buffers.size() / 2);
}

TEST(MarkerSearch, MarkersOnTheEdgesOfTheBuffer) {
    const std::string_view cases[] = {
        "",
        "TVK0",
        "TVK02",                 // the whole buffer one marker
        "TTVK02xx",              // a "T" just before the marker's own
        "TVK02TVK04",            // two back to back: the first and the last differ
        "xxTVK1aTVK0TVK03TVK16", // nothing of any set: a letter, a short one, unknown numbers
        "TVK04xxxxTVK1",         // a marker cut by the end after a whole one
        "xxxxTVK10",             // a marker ending on the last byte
    };
    for (const std::string_view text : cases) {
        SCOPED_TRACE(std::string(text));
        ExpectSameAsPlainWalk(Bytes(text));
    }
    EXPECT_EQ(FindLastMarkerEnd(Bytes("TVK02TVK04"), kTransmitMarkers), 9u);
    EXPECT_EQ(FindFirstMarker(Bytes("TTVK02xx"), 1019, kReceivedMarkers)->position, 1u);
    EXPECT_FALSE(FindFirstMarker(Bytes("xxxxTVK10"), 3, kReceivedMarkers));
}

}  // namespace
