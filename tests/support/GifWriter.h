#pragma once
// Writes small GIF files for the tests of the GIF walk and the animated
// picture: a four-colour global palette (red, green, blue, white) and frames
// that are each filled with one colour. The pixel data is valid LZW that
// never grows its code table (a clear code before every pixel), which any
// decoder reads and which keeps this writer short.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace support {

struct GifFrameSpec {
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t colour = 0;  // 0 red, 1 green, 2 blue, 3 white
    uint16_t delay = 0;  // hundredths of a second
    uint8_t disposal = 0;
    bool graphicControl = true;
};

inline constexpr uint8_t kGifPalette[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

inline void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// The image data of one frame: LZW code size 2, 3-bit codes, split into
// sub-blocks of at most 255 bytes and the zero terminator.
inline void PutSolidImageData(std::vector<uint8_t>& out, std::size_t pixels, uint8_t colour) {
    constexpr uint32_t kClear = 4, kEnd = 5, kBits = 3;
    std::vector<uint8_t> packed;
    uint32_t buffer = 0, filled = 0;
    auto put = [&](uint32_t code) {
        buffer |= code << filled;
        filled += kBits;
        while (filled >= 8) {
            packed.push_back(static_cast<uint8_t>(buffer & 0xFF));
            buffer >>= 8;
            filled -= 8;
        }
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        put(kClear);
        put(colour);
    }
    put(kEnd);
    if (filled > 0) packed.push_back(static_cast<uint8_t>(buffer & 0xFF));
    out.push_back(2);  // LZW minimum code size
    for (std::size_t pos = 0; pos < packed.size(); pos += 255) {
        const std::size_t length = std::min<std::size_t>(255, packed.size() - pos);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(pos),
                   packed.begin() + static_cast<std::ptrdiff_t>(pos + length));
    }
    out.push_back(0);
}

inline std::vector<uint8_t> MakeGif(uint16_t width, uint16_t height, const std::vector<GifFrameSpec>& frames) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    PutU16(out, width);
    PutU16(out, height);
    out.push_back(0x81);  // a global colour table of 4 entries
    out.push_back(0);     // background colour index
    out.push_back(0);     // aspect ratio
    for (const auto& rgb : kGifPalette) out.insert(out.end(), rgb, rgb + 3);
    for (const GifFrameSpec& frame : frames) {
        if (frame.graphicControl) {
            out.insert(out.end(), {0x21, 0xF9, 4, static_cast<uint8_t>((frame.disposal & 7) << 2)});
            PutU16(out, frame.delay);
            out.insert(out.end(), {0, 0});
        }
        out.push_back(0x2C);
        PutU16(out, frame.left);
        PutU16(out, frame.top);
        PutU16(out, frame.width);
        PutU16(out, frame.height);
        out.push_back(0);  // no local colour table, not interlaced
        PutSolidImageData(out, std::size_t{frame.width} * frame.height, frame.colour);
    }
    out.push_back(0x3B);
    return out;
}

}  // namespace support
