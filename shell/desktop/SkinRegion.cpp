/*
 * Turns the skin's magenta pixels into holes in the window's mask.
 */
#include "shell/desktop/SkinRegion.h"

namespace {

constexpr uint32_t kMagenta = 0xFF00FF;

bool IsCutOut(const SkinPixels& skin, int x, int y) {
    // Keeps At() inside the pixel data when the bitmap is smaller than the window.
    if (x >= skin.width || y >= skin.height) return false;
    return (skin.At(x, y) & 0xFFFFFF) == kMagenta;
}

}  // namespace

SkinMask BuildSkinRegion(const SkinPixels& skin) {
    SkinMask mask;
    for (int y = 0; y < kSkinHeight; ++y) {
        for (int x = 0; x < kSkinWidth; ++x) {
            if (!IsCutOut(skin, x, y)) continue;
            const std::size_t index = static_cast<std::size_t>(y) * kSkinWidth + x;
            // Each pixel is visited once and starts true, so the flip clears it.
            mask.visible[index] = !mask.visible[index];
        }
    }
    return mask;
}
