/*
 * Checks the walker that splits a GIF into frames, the function that rebuilds one frame as a GIF
 * of its own, and the conversion of stored delays to milliseconds. Input is built in memory by
 * MakeGif, and several tests then cut it, splice blocks into it or overwrite a byte at a fixed
 * offset. Those offsets rest on the layout MakeGif produces here: a 13-byte header and screen
 * descriptor, a 12-byte colour table, then the frames' blocks from byte 25 and a one-byte trailer.
 */
#include "shell/widgets/GifBlockWalk.h"

#include <gtest/gtest.h>

#include "support/GifWriter.h"

namespace {

using support::GifFrameSpec;
using support::MakeGif;

// Each frame gives left, top, width and height first, and ends with the delay in hundredths and
// the disposal. The tests below repeat these numbers as literals, so a change here must be carried
// over to them.
std::vector<uint8_t> ThreeFrames() {
    return MakeGif(16, 12, {{0, 0, 16, 12, 0, 10, 1}, {2, 3, 4, 5, 1, 0, 2}, {8, 1, 6, 6, 2, 7, 3}});
}

TEST(GifBlockWalk, ListsEveryFrameWithItsPlaceDelayAndDisposal) {
    const auto data = ThreeFrames();
    GifLayout layout;
    ASSERT_TRUE(WalkGifBlocks(data, layout));
    EXPECT_EQ(layout.screenWidth, 16);
    EXPECT_EQ(layout.screenHeight, 12);
    // 6 signature bytes and 7 of screen descriptor make 13; a table of 4 colours at 3 bytes each
    // adds 12.
    EXPECT_EQ(layout.headerSize, 13u + 12u);
    ASSERT_EQ(layout.frames.size(), 3u);
    const GifFrameBlocks& second = layout.frames[1];
    EXPECT_EQ(second.left, 2);
    EXPECT_EQ(second.top, 3);
    EXPECT_EQ(second.width, 4);
    EXPECT_EQ(second.height, 5);
    EXPECT_EQ(second.delay, 0);
    EXPECT_EQ(second.disposal, 2);
    EXPECT_EQ(layout.frames[0].delay, 10);
    EXPECT_EQ(layout.frames[2].disposal, 3);
    // Each frame's blocks follow each other without a gap up to the trailer.
    for (std::size_t i = 0; i < 3; ++i) {
        const GifFrameBlocks& frame = layout.frames[i];
        EXPECT_EQ(frame.controlSize, 8u);
        EXPECT_EQ(frame.controlOffset + frame.controlSize, frame.imageOffset);
        EXPECT_EQ(data[frame.controlOffset], 0x21);
        EXPECT_EQ(data[frame.imageOffset], 0x2C);
    }
    // The last image ends one byte short of the data, which leaves just the trailer.
    EXPECT_EQ(layout.frames[2].imageOffset + layout.frames[2].imageSize, data.size() - 1);
}

TEST(GifBlockWalk, ImageWithoutGraphicControlHasNoDelayAndNoControlBlock) {
    GifFrameSpec plain{0, 0, 2, 2, 3};
    plain.graphicControl = false;
    GifLayout layout;
    // The frame before the plain one has delay 50 and disposal 2, so values carried over from its
    // control block would show up in the second frame.
    ASSERT_TRUE(WalkGifBlocks(MakeGif(2, 2, {{0, 0, 2, 2, 1, 50, 2}, plain}), layout));
    ASSERT_EQ(layout.frames.size(), 2u);
    EXPECT_EQ(layout.frames[1].controlSize, 0u);
    EXPECT_EQ(layout.frames[1].delay, 0);
    EXPECT_EQ(layout.frames[1].disposal, 0);
}

TEST(GifBlockWalk, RefusesWhatIsNotAGifOrHasNoRoomForItsHeader) {
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'G', 'I'},
        {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 0},
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},                    // screen descriptor cut
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x87, 0, 0, 1, 2},  // 768-byte table missing
    };
    for (const auto& data : cases) {
        GifLayout layout;
        EXPECT_FALSE(WalkGifBlocks(data, layout)) << data.size() << " bytes";
        EXPECT_TRUE(layout.frames.empty());
    }
}

// Cutting the file anywhere, including inside a sub-block whose length byte
// promises more than is left, keeps the frames before the cut and never
// lists a block that reaches past the data.
TEST(GifBlockWalk, TruncatedDataStopsTheWalkAtTheCut) {
    const auto full = ThreeFrames();
    GifLayout whole;
    ASSERT_TRUE(WalkGifBlocks(full, whole));
    std::size_t previous = 0;
    // Starts where the colour table would begin: lengths 13 to 24 cut the table and must be
    // refused, while 25 is a readable GIF with no frames yet.
    for (std::size_t length = 13; length <= full.size(); ++length) {
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
        GifLayout layout;
        const bool read = WalkGifBlocks(cut, layout);
        if (length < whole.headerSize) {
            EXPECT_FALSE(read);
            continue;
        }
        ASSERT_TRUE(read) << length;
        std::size_t complete = 0;
        for (const GifFrameBlocks& frame : whole.frames) {
            // A frame counts once its image data is whole; a cut just after its graphic control
            // adds nothing.
            if (frame.imageOffset + frame.imageSize <= length) ++complete;
        }
        EXPECT_EQ(layout.frames.size(), complete) << "cut at " << length;
        EXPECT_GE(layout.frames.size(), previous);
        previous = layout.frames.size();
        for (const GifFrameBlocks& frame : layout.frames) {
            EXPECT_LE(frame.imageOffset + frame.imageSize, length);
            EXPECT_LE(frame.controlOffset + frame.controlSize, length);
        }
    }
}

TEST(GifBlockWalk, SubBlockLongerThanTheRestEndsTheWalk) {
    auto data = ThreeFrames();
    GifLayout layout;
    ASSERT_TRUE(WalkGifBlocks(data, layout));
    // The third frame's first data sub-block claims 255 bytes.
    data[layout.frames[2].imageOffset + 11] = 0xFF;
    // The layout still holds three frames from the first walk, so a result of two also shows that
    // old entries do not survive a second walk.
    ASSERT_TRUE(WalkGifBlocks(data, layout));
    EXPECT_EQ(layout.frames.size(), 2u);
}

TEST(GifBlockWalk, StopsAtTheTrailerAndAtUnknownBlocks) {
    const auto one = MakeGif(4, 4, {{0, 0, 4, 4, 0, 5}});
    auto afterTrailer = one;  // a second image after the trailer is not read
    // Byte 25 is where the frame's blocks start, so the copied tail is a complete frame with its
    // own trailer.
    afterTrailer.insert(afterTrailer.end(), one.begin() + 25, one.end());
    auto unknownBlock = one;  // an unknown introducer before the second image
    unknownBlock.pop_back();
    unknownBlock.push_back(0x00);
    unknownBlock.insert(unknownBlock.end(), one.begin() + 25, one.end());
    auto unknownLabel = one;  // "!" with a label the standard does not have
    unknownLabel.pop_back();
    // The zero closes the extension properly, so it is the label alone that ends the walk.
    unknownLabel.insert(unknownLabel.end(), {0x21, 0x42, 0x00});
    unknownLabel.insert(unknownLabel.end(), one.begin() + 25, one.end());
    auto comment = one;  // comment and application extensions are skipped
    comment.pop_back();
    comment.insert(comment.end(), {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x21, 0xFF, 1, 'x', 0});
    comment.insert(comment.end(), one.begin() + 25, one.end());
    const struct {
        const char* name;
        // A reference, so the vectors above must outlive the table.
        const std::vector<uint8_t>& data;
        std::size_t frames;
    } cases[] = {{"after trailer", afterTrailer, 1},
                 {"unknown block", unknownBlock, 1},
                 {"unknown label", unknownLabel, 1},
                 {"comment", comment, 2}};
    for (const auto& c : cases) {
        GifLayout layout;
        ASSERT_TRUE(WalkGifBlocks(c.data, layout)) << c.name;
        EXPECT_EQ(layout.frames.size(), c.frames) << c.name;
    }
}

TEST(GifBlockWalk, ShortGraphicControlSaysNothingButIsNoFault) {
    auto data = MakeGif(2, 2, {{0, 0, 2, 2, 0, 0, 0, false}});
    // A graphic control whose first sub-block has 2 bytes, inserted before the image.
    data.insert(data.begin() + 25, {0x21, 0xF9, 2, 0xFF, 0xFF, 0});
    GifLayout layout;
    ASSERT_TRUE(WalkGifBlocks(data, layout));
    ASSERT_EQ(layout.frames.size(), 1u);
    EXPECT_EQ(layout.frames[0].delay, 0);
    EXPECT_EQ(layout.frames[0].disposal, 0);
    EXPECT_EQ(layout.frames[0].controlSize, 6u);
}

TEST(GifBlockWalk, SingleFrameGifHoldsJustThatFrameAtTheCorner) {
    const auto data = ThreeFrames();
    GifLayout layout;
    ASSERT_TRUE(WalkGifBlocks(data, layout));
    const auto single = BuildSingleFrameGif(data, layout, layout.frames[2]);
    GifLayout alone;
    ASSERT_TRUE(WalkGifBlocks(single, alone));
    EXPECT_EQ(single.back(), 0x3B);
    // The screen shrinks to the frame's own 6 by 6, and its place (8, 1) becomes the corner.
    EXPECT_EQ(alone.screenWidth, 6);
    EXPECT_EQ(alone.screenHeight, 6);
    ASSERT_EQ(alone.frames.size(), 1u);
    EXPECT_EQ(alone.frames[0].left, 0);
    EXPECT_EQ(alone.frames[0].top, 0);
    EXPECT_EQ(alone.frames[0].disposal, 3);
    EXPECT_EQ(alone.frames[0].delay, 7);
    // Colour table and pixel data are the original's.
    EXPECT_TRUE(std::equal(single.begin() + 13, single.begin() + 25, data.begin() + 13));
    // Introducer, position and size fill the first 9 bytes of an image block. The position is
    // rewritten to 0, so the comparison starts after them, at the flags byte.
    const auto original = data.begin() + static_cast<std::ptrdiff_t>(layout.frames[2].imageOffset + 9);
    EXPECT_TRUE(std::equal(original, original + static_cast<std::ptrdiff_t>(layout.frames[2].imageSize - 9),
                           single.begin() + static_cast<std::ptrdiff_t>(alone.frames[0].imageOffset + 9)));
}

TEST(GifBlockWalk, DelaysBelowFiveHundredthsShowForATenthOfASecond) {
    const struct {
        uint16_t hundredths;
        int ms;
    } cases[] = {{0, 100}, {1, 100}, {4, 100}, {5, 50}, {10, 100}, {150, 1500}, {65535, 655350}};
    for (const auto& c : cases) EXPECT_EQ(FrameDelayMs(c.hundredths), c.ms) << c.hundredths;
}

}  // namespace
