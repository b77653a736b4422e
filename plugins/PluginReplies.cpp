#include "plugins/PluginReplies.h"

#include <algorithm>

#include "core/TextCodec.h"

PlugFrame MakePlugFrame(uint8_t command, uint8_t prog) {
    PlugFrame frame;
    frame.fill(0xFF);
    frame[kPlugCommandOffset] = command;
    frame[kPlugIdOffset] = prog;
    return frame;
}

void PutPlugText(PlugFrame& frame, std::string_view utf8) {
    // A cut inside a character would leave a lead byte before the zero, and
    // the phone's decoder would take the zero as the rest of the character
    // and read on past the text: cut before the whole character instead.
    const std::size_t length = Utf8CutLength(utf8, kPlugMaxTextBytes);
    std::copy_n(utf8.begin(), length, frame.begin() + kPlugTextOffset);
    frame[kPlugTextOffset + length] = 0;
}

void WritePlugMarkers(PlugFrame& frame) {
    WriteStartMarker(frame.data(), Marker::Plugin);
    WriteMarker(frame.data() + kPlugEndOffset, Marker::Plugin);
}

void PutPlugItemNumber(PlugFrame& frame, int32_t number) {
    constexpr int32_t kBase = 255;
    uint8_t* out = frame.data() + kPlugValuesOffset;
    if (number <= kBase) {
        out[0] = 0xFF;
        out[1] = static_cast<uint8_t>(number & 0xFF);
        out[2] = 0xFF;
    } else {
        out[0] = static_cast<uint8_t>((number / kBase) & 0xFF);
        out[1] = static_cast<uint8_t>(number % kBase);
        out[2] = 1;
    }
}

std::vector<TransmitBlock> PackPlugFrames(const std::vector<PlugFrame>& frames) {
    std::vector<TransmitBlock> blocks;
    for (std::size_t first = 0; first < frames.size(); first += kPlugFramesPerBlock) {
        TransmitBlock block = MakeEmptyBlock();
        const std::size_t last = std::min(frames.size(), first + kPlugFramesPerBlock);
        for (std::size_t i = first; i < last; ++i) {
            std::copy(frames[i].begin(), frames[i].end(),
                      block.begin() + static_cast<std::ptrdiff_t>((i - first) * kPlugFrameSize));
        }
        blocks.push_back(block);
    }
    return blocks;
}
