// The terminal phone's reading of what the PC sends: key descriptions that
// come by themselves, and the media plug-in's answers, from blocks laid out
// as the PC writes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/phone/PhoneMenus.h"

namespace {

using phone::PcFrame;

void PutMarker(std::vector<uint8_t>& frame, std::size_t at, int number) {
    const uint8_t marker[] = {'T', 'V', 'K', static_cast<uint8_t>('0' + number / 10),
                              static_cast<uint8_t>('0' + number % 10)};
    std::copy(std::begin(marker), std::end(marker), frame.begin() + static_cast<std::ptrdiff_t>(at));
}

// One block of the PC's: the frame, a zero byte, 0xFF to the end.
PcFrame Block(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> block(1024, 0xFF);
    std::copy(frame.begin(), frame.end(), block.begin());
    block[frame.size()] = 0;
    return phone::CutBlock(block.data());
}

PcFrame System(uint8_t code, uint8_t param = 0xFF) { return Block(phone::SystemFrame(code, param, 0xFF)); }

PcFrame KeyDescription(uint8_t program, uint8_t key, const std::string& text) {
    std::vector<uint8_t> frame(45, 0);
    PutMarker(frame, 0, 7);
    frame[5] = program;
    frame[6] = key;
    std::copy(text.begin(), text.end(), frame.begin() + 7);
    PutMarker(frame, 40, 8);
    return Block(frame);
}

// A media answer: command, the seven answer bytes from 7, the text from 14.
PcFrame Media(uint8_t command, std::vector<uint8_t> values, const std::string& text = "") {
    std::vector<uint8_t> frame(147, 0xFF);
    PutMarker(frame, 0, 13);
    frame[5] = command;
    frame[6] = phone::kMediaProgram;
    std::copy(values.begin(), values.end(), frame.begin() + 7);
    std::copy(text.begin(), text.end(), frame.begin() + 14);
    frame[14 + text.size()] = 0;
    PutMarker(frame, 142, 14);
    return Block(frame);
}

TEST(PhoneMenusTest, KeyDescriptionsThePcSendsByItselfAreNewsAndTheProgramsKeys) {
    struct Case {
        const char* what;
        std::vector<PcFrame> frames;
    };
    const std::vector<Case> cases{
        {"a whole list", {System(8, 2), KeyDescription(2, 1, "F1"), KeyDescription(2, 2, "F2"), System(9, 2)}},
        // Its begin came with an earlier read: said once all the same.
        {"the rest of a list", {KeyDescription(2, 1, "F1"), KeyDescription(2, 2, "F2"), System(9, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        phone::CPhoneMenus menus;
        menus.TakeUnasked(c.frames);
        EXPECT_EQ(menus.TakeNotes(), std::vector<std::string>{"program 2 started: key descriptions arrived"});
    }
    phone::CPhoneMenus menus;
    menus.TakeUnasked(cases[0].frames);
    ASSERT_NE(menus.Keys(2), nullptr);
    EXPECT_EQ(menus.Keys(2)->first[1], "F2");
}

TEST(PhoneMenusTest, TheMediaPlayersAnswersFillTheRemote) {
    phone::CPhoneMenus menus;
    // The compound status: length 3:20, position 1:05, paused.
    EXPECT_TRUE(menus.TakeAnswer(phone::Asked::Media, phone::kMediaProgram,
                                 {Media(29, {0, 3, 20, 0, 1, 5, 2}, "Artist - Title"), System(37)}));
    const phone::MediaState& media = menus.Media();
    EXPECT_EQ(media.title, "Artist - Title");
    EXPECT_EQ(media.length, (std::array<int, 3>{0, 3, 20}));
    EXPECT_EQ(media.position, (std::array<int, 3>{0, 1, 5}));
    EXPECT_EQ(media.state, 2);
    EXPECT_TRUE(menus.TakeAnswer(phone::Asked::Media, phone::kMediaProgram, {Media(14, {45}), System(37)}));
    EXPECT_EQ(media.volume, 45);

    // Numbers up to 255 as 0xFF, the number, 0xFF; above in base 255.
    EXPECT_TRUE(menus.TakeAnswer(phone::Asked::Media, phone::kMediaProgram,
                                 {System(38), Media(27, {0xFF, 7, 0xFF}, "Seven"), Media(27, {1, 45, 1}, "Three hundred"),
                                  System(39), System(37)}));
    EXPECT_EQ(media.tracks, (std::vector<std::pair<int, std::string>>{{7, "Seven"}, {300, "Three hundred"}}));
    menus.TakeNotes();

    // A list cut short keeps the last whole one and says why.
    EXPECT_FALSE(menus.TakeAnswer(phone::Asked::Media, phone::kMediaProgram,
                                  {System(38), Media(27, {0xFF, 1, 0xFF}, "One"), System(37)}));
    EXPECT_EQ(media.tracks.size(), 2u);
    EXPECT_EQ(menus.TakeNotes(), std::vector<std::string>{"the track list came without its end frame"});
}

}  // namespace
