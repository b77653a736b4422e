#include "shell/widgets/GifBlockWalk.h"

namespace {

constexpr std::size_t kScreenDescriptorOffset = 6;
constexpr std::size_t kHeaderSize = 13;  // signature, version, screen descriptor
constexpr std::size_t kImageDescriptorSize = 10;
constexpr uint8_t kExtensionIntroducer = 0x21;  // "!"
constexpr uint8_t kImageSeparator = 0x2C;       // ","
constexpr uint8_t kTrailer = 0x3B;              // ";"
constexpr uint8_t kPlainTextLabel = 0x01;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kCommentLabel = 0xFE;
constexpr uint8_t kApplicationLabel = 0xFF;

uint16_t ReadU16(std::span<const uint8_t> data, std::size_t offset) {
    return static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
}

void WriteU16(std::vector<uint8_t>& out, std::size_t offset, uint16_t value) {
    out[offset] = static_cast<uint8_t>(value & 0xFF);
    out[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Size of the colour table a packed field announces (flag in bit 7, size in
// the low three bits), 0 when there is none.
std::size_t ColourTableSize(uint8_t packed) {
    if ((packed & 0x80) == 0) return 0;
    return std::size_t{3} << ((packed & 0x07) + 1);
}

// Skips a chain of length-prefixed sub-blocks starting at `pos`. On success
// `pos` is just past the zero-length terminator. False when a sub-block or
// the terminator would lie beyond the data. Comparisons are written so that
// no sum can overflow, whatever the lengths say.
bool SkipSubBlocks(std::span<const uint8_t> data, std::size_t& pos) {
    while (true) {
        if (pos >= data.size()) return false;
        const std::size_t length = data[pos];
        ++pos;
        if (length == 0) return true;
        if (length > data.size() - pos) return false;
        pos += length;
    }
}

}  // namespace

bool HasGifSignature(std::span<const uint8_t> data) {
    return data.size() >= 3 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F';
}

bool WalkGifBlocks(std::span<const uint8_t> data, GifLayout& layout) {
    layout = GifLayout{};
    if (!HasGifSignature(data) || data.size() < kHeaderSize) return false;
    layout.screenWidth = ReadU16(data, kScreenDescriptorOffset);
    layout.screenHeight = ReadU16(data, kScreenDescriptorOffset + 2);
    const std::size_t globalTable = ColourTableSize(data[kScreenDescriptorOffset + 4]);
    if (globalTable > data.size() - kHeaderSize) return false;
    layout.headerSize = kHeaderSize + globalTable;

    // The graphic control extension seen since the last image; it belongs to
    // the next one.
    GifFrameBlocks pending;
    std::size_t pos = layout.headerSize;
    while (pos < data.size()) {
        const uint8_t introducer = data[pos];
        if (introducer == kTrailer) break;
        if (introducer == kExtensionIntroducer) {
            if (data.size() - pos < 2) break;
            const uint8_t label = data[pos + 1];
            if (label != kPlainTextLabel && label != kGraphicControlLabel &&
                label != kCommentLabel && label != kApplicationLabel) {
                break;
            }
            const std::size_t start = pos;
            pos += 2;
            // The graphic control's first sub-block holds the packed field
            // and the delay; a shorter one is kept as a block but says
            // nothing.
            const bool control = label == kGraphicControlLabel;
            const bool readable = control && pos < data.size() && data[pos] >= 4 &&
                                  data.size() - pos > 3;
            uint8_t packed = 0;
            uint16_t delay = 0;
            if (readable) {
                packed = data[pos + 1];
                delay = ReadU16(data, pos + 2);
            }
            if (!SkipSubBlocks(data, pos)) break;
            if (control) {
                pending.controlOffset = start;
                pending.controlSize = pos - start;
                pending.disposal = static_cast<uint8_t>((packed >> 2) & 0x07);
                pending.delay = delay;
            }
            continue;
        }
        if (introducer == kImageSeparator) {
            if (data.size() - pos < kImageDescriptorSize) break;
            GifFrameBlocks frame = pending;
            frame.imageOffset = pos;
            frame.left = ReadU16(data, pos + 1);
            frame.top = ReadU16(data, pos + 3);
            frame.width = ReadU16(data, pos + 5);
            frame.height = ReadU16(data, pos + 7);
            const std::size_t localTable = ColourTableSize(data[pos + 9]);
            std::size_t next = pos + kImageDescriptorSize;
            // Local colour table, then the byte with the LZW code size.
            if (localTable >= data.size() - next) break;
            next += localTable + 1;
            if (!SkipSubBlocks(data, next)) break;
            frame.imageSize = next - pos;
            layout.frames.push_back(frame);
            pending = GifFrameBlocks{};
            pos = next;
            continue;
        }
        break;  // a block this walk does not know
    }
    return true;
}

std::vector<uint8_t> BuildSingleFrameGif(std::span<const uint8_t> data, const GifLayout& layout,
                                         const GifFrameBlocks& frame) {
    std::vector<uint8_t> out;
    out.reserve(layout.headerSize + frame.controlSize + frame.imageSize + 1);
    out.insert(out.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(layout.headerSize));
    WriteU16(out, kScreenDescriptorOffset, frame.width);
    WriteU16(out, kScreenDescriptorOffset + 2, frame.height);
    const auto control = data.subspan(frame.controlOffset, frame.controlSize);
    out.insert(out.end(), control.begin(), control.end());
    const std::size_t image = out.size();
    const auto imageBytes = data.subspan(frame.imageOffset, frame.imageSize);
    out.insert(out.end(), imageBytes.begin(), imageBytes.end());
    WriteU16(out, image + 1, 0);  // left
    WriteU16(out, image + 3, 0);  // top
    out.push_back(kTrailer);
    return out;
}

int FrameDelayMs(uint16_t delayHundredths) {
    return delayHundredths < 5 ? 100 : delayHundredths * 10;
}
