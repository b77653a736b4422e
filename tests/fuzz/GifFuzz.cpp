// The GIF block walk on arbitrary bytes, as the animated picture control
// meets them in a damaged resource or file: the walk, then every frame cut
// out as a stand-alone GIF, which must itself walk to exactly one frame of
// the same size.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "shell/widgets/GifBlockWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    GifLayout layout;
    if (!WalkGifBlocks(bytes, layout)) return 0;
    for (const GifFrameBlocks& frame : layout.frames) {
        const std::vector<uint8_t> single = BuildSingleFrameGif(bytes, layout, frame);
        GifLayout again;
        if (!WalkGifBlocks(single, again) || again.frames.size() != 1 ||
            again.frames[0].width != frame.width || again.frames[0].height != frame.height) {
            std::abort();
        }
        (void)FrameDelayMs(frame.delay);
    }
    return 0;
}
