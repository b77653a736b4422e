#pragma once
// What the phone receives, built byte by byte from the frame layouts, to
// compare with the blocks the fake port recorded.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Frames.h"

namespace replytest {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& bytes, std::string_view text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// One block as the port sends it: the frame, a zero after it, 0xFF to the end.
inline Bytes OnWire(Bytes frame) {
    frame.push_back(0);
    frame.resize(kBlockSize, 0xFF);
    return frame;
}

inline Bytes Sys(uint8_t code, uint8_t p1 = 0xFF, uint8_t p2 = 0xFF) {
    Bytes frame;
    Append(frame, "TVK01");
    frame.insert(frame.end(), {code, p1, p2});
    Append(frame, "TVK02");
    return OnWire(frame);
}

inline Bytes Ack() { return Sys(37); }

// A text field: its first `width` bytes, zeros after a shorter text.
inline Bytes Field(std::string_view utf8, std::size_t width) {
    Bytes field(utf8.begin(), utf8.end());
    field.resize(width, 0);
    return field;
}

inline Bytes ListEntry(uint8_t prog, std::string_view utf8Name) {
    Bytes frame;
    Append(frame, "TVK05");
    frame.push_back(prog);
    const Bytes name = Field(utf8Name, 32);
    frame.insert(frame.end(), name.begin(), name.end());
    Append(frame, "TVK06");
    return OnWire(frame);
}

inline Bytes KeyDescription(uint8_t prog, uint8_t key, std::string_view utf8) {
    Bytes frame;
    Append(frame, "TVK07");
    frame.insert(frame.end(), {prog, key});
    const Bytes text = Field(utf8, 32);
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(0xFF);
    Append(frame, "TVK08");
    return OnWire(frame);
}

inline Bytes Title(uint8_t id, std::string_view utf8) {
    Bytes frame;
    Append(frame, "TVK09");
    frame.push_back(id);
    const Bytes text = Field(utf8, 126);
    frame.insert(frame.end(), text.begin(), text.end());
    Append(frame, "TVK10");
    return OnWire(frame);
}

// A system request as the queue hands it over: the 13 bytes, zeros after.
inline FrameBlock RequestBlock(uint8_t command, uint8_t param, uint8_t param2) {
    FrameBlock block{};
    const std::string_view start = "TVK01", end = "TVK02";
    std::copy(start.begin(), start.end(), block.begin());
    block[5] = command;
    block[6] = param;
    block[7] = param2;
    std::copy(end.begin(), end.end(), block.begin() + 8);
    return block;
}

inline std::string Repeat(std::string_view unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

}  // namespace replytest
