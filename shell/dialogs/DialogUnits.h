#pragma once
// The window layouts are given in dialog units of an 8-point sans-serif
// dialog font: an average character is 4 units wide and 8 units high, and
// at 96 dpi that font's character is 6 x 13 pixels. Every place and size in
// the shell is converted here, once, so the skin artwork and the widgets
// agree to the pixel (140 x 85 units is the 210 x 138 skin).

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Rounded to the nearest pixel, halves up, as a multiply-divide rounds.
constexpr int DluToPixelsX(int units) { return (units * 6 + 2) / 4; }
constexpr int DluToPixelsY(int units) { return (units * 13 + 4) / 8; }

constexpr PixelRect DluRect(int x, int y, int width, int height) {
    return {DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(width), DluToPixelsY(height)};
}

static_assert(DluToPixelsX(140) == 210 && DluToPixelsY(85) == 138,
              "the skinned window is 210 x 138 pixels");
