#pragma once
// The icons of programs, as the phone receives them: square images of
// blue, green, red, alpha bytes, rows from the top.

#include <cstdint>
#include <string>
#include <vector>

struct IconImage {
    int size = 0;               // width and height in pixels; 0 = no icon
    std::vector<uint8_t> bgra;  // size * size * 4 bytes
    bool IsEmpty() const { return size == 0; }
};

class IIconSource {
public:
    virtual ~IIconSource() = default;
    // The first icon of an executable, at 32 x 32 and 16 x 16. False (both
    // left empty) when the program has none.
    virtual bool LoadExecutableIcons(const std::u16string& executablePath, IconImage& large32,
                                     IconImage& small16) = 0;
    // The program's own icon (program number 1 on the phone), at 32 x 32 and
    // 16 x 16. False (both left empty) when it cannot be decoded.
    virtual bool LoadProgramIcons(IconImage& large32, IconImage& small16) = 0;
};
