#pragma once
// Reading the block structure of a GIF file without decoding its pictures.
// The animated picture control uses this to split an animation into frames
// that the image decoder can read one at a time. Plain C++, no Qt: the walk
// reads data from files and resources, so it is written to be fed anything
// (a fuzzer included) and never to read outside the buffer it is given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One image of the file and what its graphic control extension said.
struct GifFrameBlocks {
    // The graphic control extension that came before the image (the whole
    // block, "!" to its terminator); size 0 when the image had none.
    std::size_t controlOffset = 0;
    std::size_t controlSize = 0;
    // The image: descriptor, local colour table and data sub-blocks up to and
    // including their zero terminator.
    std::size_t imageOffset = 0;
    std::size_t imageSize = 0;
    uint16_t left = 0;
    uint16_t top = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t delay = 0;     // hundredths of a second
    uint8_t disposal = 0;   // 0 to 7; 2 restores the background, 3 the previous picture
};

struct GifLayout {
    uint16_t screenWidth = 0;
    uint16_t screenHeight = 0;
    // Header, logical screen descriptor and global colour table.
    std::size_t headerSize = 0;
    std::vector<GifFrameBlocks> frames;
};

// True when the data starts with "GIF" (both the 87a and the 89a signature).
bool HasGifSignature(std::span<const uint8_t> data);

// Walks the blocks of a GIF file and lists its complete images. The walk ends
// at the trailer, at a block it does not know and at a block that would run
// past the end of the data; the images before that point are kept. False
// when the data is not a GIF or too short to hold the header and the global
// colour table it announces.
bool WalkGifBlocks(std::span<const uint8_t> data, GifLayout& layout);

// A GIF file holding just one frame of `data`: the header and global colour
// table, the frame's graphic control extension, its image and a trailer. The
// screen is the frame's own size with the frame at its corner, so the decoded
// picture is exactly the frame; the caller puts it at the frame's position.
std::vector<uint8_t> BuildSingleFrameGif(std::span<const uint8_t> data, const GifLayout& layout,
                                         const GifFrameBlocks& frame);

// How long a frame stays: its delay, except that delays below 5 hundredths
// (which many files use to mean "as fast as you like") show for 100 ms.
int FrameDelayMs(uint16_t delayHundredths);
