#pragma once
// The frames that carry a plug-in's answers to the phone, built as bytes so
// that they can be checked without a port. Each frame is 147 bytes:
// "TVK13", the command answered, the plug-in's ID, seven answer bytes, a
// 128-byte text field and "TVK14"; whatever holds no answer stays 0xFF.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/Frames.h"

inline constexpr std::size_t kPlugFrameSize = 147;
inline constexpr std::size_t kPlugCommandOffset = 5;
inline constexpr std::size_t kPlugIdOffset = 6;
inline constexpr std::size_t kPlugValuesOffset = 7;
inline constexpr std::size_t kPlugTextOffset = 14;
inline constexpr std::size_t kPlugEndOffset = 142;
// The text and its zero byte end at or before the end marker.
inline constexpr std::size_t kPlugMaxTextBytes = 127;
// Six whole frames fit in one 1024-byte block.
inline constexpr std::size_t kPlugFramesPerBlock = 6;

using PlugFrame = std::array<uint8_t, kPlugFrameSize>;

// All 0xFF but the command and the ID.
PlugFrame MakePlugFrame(uint8_t command, uint8_t prog);
// The UTF-8 text, cut to at most 127 bytes at a character boundary, and one
// zero byte after it, from byte 14.
void PutPlugText(PlugFrame& frame, std::string_view utf8);
// "TVK13" and "TVK14".
void WritePlugMarkers(PlugFrame& frame);
// A list item's number in bytes 7 to 9: up to 255 as 0xFF, the low byte,
// 0xFF; above that in base 255, as the phone reads it: quotient, remainder, 1.
void PutPlugItemNumber(PlugFrame& frame, int32_t number);

// List item frames packed six to a 0xFF-filled block, in order.
std::vector<TransmitBlock> PackPlugFrames(const std::vector<PlugFrame>& frames);
