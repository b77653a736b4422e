#pragma once
// The shape of the skinned main window, worked out from the skin bitmap's
// pixels alone so that it can be checked without any window.

#include <cstdint>
#include <vector>

inline constexpr int kSkinWidth = 210;
inline constexpr int kSkinHeight = 138;

// A bitmap as rows of 0xRRGGBB values, top row first.
struct SkinPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;

    uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// Which pixels of the 210 x 138 window belong to it.
struct SkinMask {
    std::vector<bool> visible = std::vector<bool>(kSkinWidth * kSkinHeight, true);

    bool Visible(int x, int y) const {
        return visible[static_cast<std::size_t>(y) * kSkinWidth + x];
    }
};

// Starts from the full 210 x 138 rectangle and takes away, by exclusive-or of
// one-pixel squares, every pixel that is exactly pure magenta (255, 0, 255)
// in the skin. Pixels outside a smaller bitmap count as not magenta.
SkinMask BuildSkinRegion(const SkinPixels& skin);
