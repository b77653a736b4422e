#pragma once
// The wire format shared by both directions of the link: five-byte markers,
// the fixed frame records and the 1024-byte blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

inline constexpr std::size_t kBlockSize = 1024;      // receive buffer and transmit block
inline constexpr std::size_t kFrameCopySize = 256;   // one queued frame
inline constexpr std::size_t kMarkerSize = 5;
inline constexpr std::size_t kMaxReadBytes = kBlockSize - 1;  // room for the zero after a read

using ReceiveBuffer = std::array<uint8_t, kBlockSize>;
using TransmitBlock = std::array<uint8_t, kBlockSize>;
using FrameBlock = std::array<uint8_t, kFrameCopySize>;

inline constexpr std::size_t kSystemPacketSize = 13;
inline constexpr std::size_t kCommandPacketSize = 14;
inline constexpr std::size_t kTextPacketMaxSize = 137;

// SystemPacket: start marker, uiCommand, uiParam, uiParam2, end marker.
inline constexpr std::size_t kSystemCommandOffset = 5;
inline constexpr std::size_t kSystemParamOffset = 6;
inline constexpr std::size_t kSystemParam2Offset = 7;
// CommandPacket: start marker, uiProg, uiCommand, uiParam, uiParam2, end marker.
inline constexpr std::size_t kCommandProgOffset = 5;
inline constexpr std::size_t kCommandCommandOffset = 6;
inline constexpr std::size_t kCommandParamOffset = 7;
inline constexpr std::size_t kCommandParam2Offset = 8;

inline constexpr uint8_t kFlushCommand = 34;        // the phone's "run the queue"
inline constexpr uint8_t kAcknowledgeCommand = 37;  // our "frame done, send the next"
inline constexpr uint8_t kDisconnectCommand = 5;
inline constexpr uint8_t kNoParam = 0xFF;

// End markers by frame kind; the start marker of our own frames is the same
// text with the number one lower.
enum class Marker : uint8_t {
    System = 2,    // TVK02
    Command = 4,   // TVK04
    ListEntry = 6, // TVK06
    KeyText = 8,   // TVK08
    Text = 10,     // TVK10
    Icon = 12,     // TVK12
    Plugin = 14,   // TVK14
};

// The markers the frame scanner queues frames by.
inline constexpr std::array<Marker, 4> kReceivedMarkers{Marker::System, Marker::Command,
                                                         Marker::ListEntry, Marker::Text};
// The larger set the removal of a scanned frame looks for.
inline constexpr std::array<Marker, 6> kRemovalMarkers{Marker::System,    Marker::Command,
                                                        Marker::ListEntry, Marker::KeyText,
                                                        Marker::Text,      Marker::Icon};
// Every marker a transmit block may end with.
inline constexpr std::array<Marker, 7> kTransmitMarkers{
    Marker::System, Marker::Command, Marker::ListEntry, Marker::KeyText,
    Marker::Text,   Marker::Icon,    Marker::Plugin};

// Writes the five marker bytes ("TVK" and two digits) at `out`.
void WriteMarker(uint8_t* out, Marker marker);
// Writes the start marker that goes with an end marker (its number minus one).
void WriteStartMarker(uint8_t* out, Marker endMarker);
// True when the five bytes at `at` are this marker.
bool IsMarkerAt(const uint8_t* at, Marker marker);

// Which of `markers` the five bytes at `at` are, if any.
std::optional<Marker> MarkerAt(const uint8_t* at, std::span<const Marker> markers);

struct MarkerHit {
    std::size_t position;  // first byte of the marker
    Marker marker;
};
// The first position p, 0 <= p <= lastPos, at which one of `markers` starts.
// Positions whose five bytes would run past the end of `bytes` are not looked at.
std::optional<MarkerHit> FindFirstMarker(std::span<const uint8_t> bytes, std::size_t lastPos,
                                         std::span<const Marker> markers);

// The offset of the last byte of the last of `markers` in `bytes` (the one
// that ends nearest the end), or none.
std::optional<std::size_t> FindLastMarkerEnd(std::span<const uint8_t> bytes, std::span<const Marker> markers);

// A 1024-byte block filled with 0xFF, ready for a frame at offset 0.
TransmitBlock MakeEmptyBlock();
// The block for a 13-byte system frame "TVK01", the three bytes, "TVK02".
TransmitBlock MakeSystemFrameBlock(uint8_t command, uint8_t param, uint8_t param2);
