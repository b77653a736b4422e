// Icons sent to the phone: the small icon list (request 14) and one large
// icon (request 17), as the blocks the port writes. Every icon data frame is
// checked for its layout wherever it appears; the tests then compare the
// order of frames, the picture bytes and the log lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"

using namespace apptest;

namespace {

constexpr std::size_t kPictureOffset = 8;
constexpr std::size_t kPicturePerFrame = 1011;
constexpr std::size_t kEndMarkerOffset = 1019;

using Blocks = std::vector<std::vector<uint8_t>>;

bool HasText(const std::vector<uint8_t>& block, std::size_t at, std::string_view text) {
    return block.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
}

// A short name for a written block: "ack", "sys 15 2 255", "icon 2 768";
// an icon data frame that breaks its layout is "bad icon frame".
std::string Describe(const std::vector<uint8_t>& block) {
    if (block == AcknowledgeBlock()) return "ack";
    if (block.size() != kBlockSize) return "bad block size";
    if (HasText(block, 0, "TVK01") && HasText(block, 8, "TVK02")) {
        return "sys " + std::to_string(block[5]) + " " + std::to_string(block[6]) + " " +
               std::to_string(block[7]);
    }
    if (HasText(block, 0, "TVK11")) {
        const std::size_t count = block[6] | (block[7] << 8);
        if (count > kPicturePerFrame || !HasText(block, kEndMarkerOffset, "TVK12")) {
            return "bad icon frame";
        }
        for (std::size_t i = kPictureOffset + count; i < kEndMarkerOffset; ++i) {
            if (block[i] != 0xFF) return "bad icon frame";
        }
        return "icon " + std::to_string(block[5]) + " " + std::to_string(count);
    }
    return "other";
}

std::vector<std::string> DescribeAll(const Blocks& blocks) {
    std::vector<std::string> names;
    for (const auto& block : blocks) names.push_back(Describe(block));
    return names;
}

// The picture bytes of the icon data frames from `first` on, joined.
std::vector<uint8_t> PictureOf(const Blocks& blocks, std::size_t first, std::size_t frames) {
    std::vector<uint8_t> picture;
    for (std::size_t i = first; i < first + frames; ++i) {
        const std::size_t count = blocks[i][6] | (blocks[i][7] << 8);
        picture.insert(picture.end(), blocks[i].begin() + kPictureOffset,
                       blocks[i].begin() + static_cast<std::ptrdiff_t>(kPictureOffset + count));
    }
    return picture;
}

// Every pixel tells where it is: blue = row, green = column, red and alpha fixed.
IconImage PositionIcon(int size) {
    IconImage icon;
    icon.size = size;
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            icon.bgra.insert(icon.bgra.end(), {static_cast<uint8_t>(row),
                                               static_cast<uint8_t>(column), 0x30, 0x77});
        }
    }
    return icon;
}

// The expected picture of a PositionIcon taken every `step` pixels.
std::vector<uint8_t> PositionPicture(int side, int step) {
    std::vector<uint8_t> picture;
    for (int row = 0; row < side; ++row) {
        for (int column = 0; column < side; ++column) {
            picture.insert(picture.end(), {static_cast<uint8_t>(row * step),
                                           static_cast<uint8_t>(column * step), 0x30});
        }
    }
    return picture;
}

std::vector<uint8_t> Solid(std::size_t pixels, std::vector<uint8_t> bgr) {
    std::vector<uint8_t> picture;
    for (std::size_t i = 0; i < pixels; ++i) picture.insert(picture.end(), bgr.begin(), bgr.end());
    return picture;
}

FrameBlock Request(uint8_t command, uint8_t param) {
    FrameBlock frame{};
    const std::vector<uint8_t> bytes = SystemFrame(command, param, 0);
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

const IconImage kBlue32 = FakeIconSource::SolidIcon(32, {0xA0, 0x00, 0x00, 0xFF});
const IconImage kGreen16 = FakeIconSource::SolidIcon(16, {0x00, 0xB0, 0x00, 0xFF});

class IconTransferTest : public ::testing::Test {
protected:
    std::vector<std::string> LogLines() { return ReadLines(folder.Path() / "log.txt"); }
    const Blocks& Written() { return rig.line->written; }

    TempFolder folder;
    FakePlatform fake;
    Rig rig{fake};
};

// The phone's way, through the queue and the system-request dispatch.
TEST_F(IconTransferTest, NothingConfiguredSendsTheSystemEntryOnly) {
    LoggingOn logging(rig.dlg);
    rig.Send(SystemFrame(14, 0, 0));
    EXPECT_EQ(DescribeAll(Written()),
              (std::vector<std::string>{"sys 20 255 255", "sys 15 1 255", "icon 1 768",
                                        "sys 16 255 255", "ack"}));
    // The program's own 16 x 16 icon, alpha dropped; count bytes 00 03.
    EXPECT_EQ(Written()[2][6], 0x00);
    EXPECT_EQ(Written()[2][7], 0x03);
    EXPECT_EQ(PictureOf(Written(), 2, 1), Solid(256, {0x01, 0x02, 0x03}));
    EXPECT_TRUE(ContainsInOrder(LogLines(), {"SendIconSmallForApp.", "SendIconSmallForPlug."}));
}

TEST_F(IconTransferTest, SmallListCoversApplicationsThenPlugins) {
    LoggingOn logging(rig.dlg);
    rig.AddApp(2, u"/usr/bin/small-and-large");
    rig.AddApp(5, u"/usr/bin/no-icons");
    rig.AddApp(7, u"/usr/bin/large-only");
    fake.icons.iconsByPath = {{u"/usr/bin/small-and-large", {kBlue32, kGreen16}},
                              {u"/usr/bin/large-only", {PositionIcon(32), {}}}};
    fake.plugins.AddPlugin(202, u"Player");
    fake.plugins.infos.back().smallIcon = FakeIconSource::SolidIcon(16, {0x10, 0x20, 0x30, 0});
    fake.plugins.AddPlugin(203, u"Quiet");
    // A plug-in whose record claims more pixels than it holds has no icon.
    fake.plugins.AddPlugin(204, u"Broken");
    fake.plugins.infos.back().largeIcon = IconImage{32, std::vector<uint8_t>(10, 0x55)};
    // An icon of an unexpected size is brought to 16 x 16.
    fake.plugins.AddPlugin(205, u"Odd");
    fake.plugins.infos.back().largeIcon = PositionIcon(48);

    rig.dlg.SendIconSmallForApp(Request(14, 0));

    EXPECT_EQ(DescribeAll(Written()),
              (std::vector<std::string>{"sys 20 255 255", "sys 15 1 255", "icon 1 768",
                                        "sys 15 2 255", "icon 2 768", "sys 15 5 1",
                                        "sys 15 7 255", "icon 7 768", "sys 15 202 255",
                                        "icon 202 768", "sys 15 203 1", "sys 15 204 1",
                                        "sys 15 205 255", "icon 205 768", "sys 16 255 255",
                                        "ack"}));
    // The small icon is preferred; without one the large icon is halved,
    // taking the pixels of even rows and even columns.
    EXPECT_EQ(PictureOf(Written(), 4, 1), Solid(256, {0x00, 0xB0, 0x00}));
    EXPECT_EQ(PictureOf(Written(), 7, 1), PositionPicture(16, 2));
    EXPECT_EQ(PictureOf(Written(), 9, 1), Solid(256, {0x10, 0x20, 0x30}));
    EXPECT_EQ(PictureOf(Written(), 13, 1), PositionPicture(16, 3));
    // Application icons are read afresh for the list; plug-in icons are not.
    EXPECT_EQ(fake.icons.requests, (std::vector<std::u16string>{u"/usr/bin/small-and-large",
                                                                 u"/usr/bin/no-icons",
                                                                 u"/usr/bin/large-only"}));
    EXPECT_TRUE(ContainsInOrder(
        LogLines(), {"SendIconSmallForApp.", "Not found any icons.", "SendIconSmallForPlug.",
                     "Not found any icons for plugin.", "Not found any icons for plugin."}));
}

TEST_F(IconTransferTest, LargeIconTakesFourFramesInBlueGreenRedOrder) {
    rig.AddApp(9, u"/usr/bin/editor");
    fake.icons.iconsByPath = {{u"/usr/bin/editor", {PositionIcon(32), kGreen16}}};
    rig.dlg.SendAppIconLarge(Request(17, 9));

    ASSERT_EQ(DescribeAll(Written()),
              (std::vector<std::string>{"sys 18 9 255", "icon 9 1011", "icon 9 1011",
                                        "icon 9 1011", "icon 9 39", "sys 19 255 255", "ack"}));
    EXPECT_EQ(Written()[1][6], 0xF3);
    EXPECT_EQ(Written()[1][7], 0x03);
    EXPECT_EQ(PictureOf(Written(), 1, 4), PositionPicture(32, 1));
    // The last frame: 39 picture bytes from offset 8, 0xFF from 47 to 1018,
    // the end marker on the last five bytes and no zero after it.
    const std::vector<uint8_t>& last = Written()[4];
    EXPECT_TRUE(std::all_of(last.begin() + 47, last.begin() + 1019,
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_NE(last[46], 0xFF);
    EXPECT_TRUE(HasText(last, 1019, "TVK12"));
}

TEST_F(IconTransferTest, ColourBytesKeepBlueGreenRedOrder) {
    rig.AddApp(3, u"/usr/bin/tinted");
    fake.icons.iconsByPath = {
        {u"/usr/bin/tinted", {{}, FakeIconSource::SolidIcon(16, {0x10, 0x20, 0x30, 0xFF})}}};
    rig.dlg.SendIconSmallForApp(Request(14, 0));
    ASSERT_EQ(Describe(Written()[4]), "icon 3 768");
    EXPECT_EQ(std::vector<uint8_t>(Written()[4].begin() + 8, Written()[4].begin() + 11),
              (std::vector<uint8_t>{0x10, 0x20, 0x30}));
}

TEST_F(IconTransferTest, LargeIconRequests) {
    struct Case {
        const char* name;
        uint8_t program;  // byte 6 of request 17
        std::vector<std::string> blocks;
        std::string logLine;  // empty: none expected
    };
    const std::vector<Case> cases = {
        {"the system", 1,
         {"sys 18 1 255", "icon 1 1011", "icon 1 1011", "icon 1 1011", "icon 1 39",
          "sys 19 255 255", "ack"},
         ""},
        {"application with a large icon", 2,
         {"sys 18 2 255", "icon 2 1011", "icon 2 1011", "icon 2 1011", "icon 2 39",
          "sys 19 255 255", "ack"},
         ""},
        {"application with a small icon only", 4, {"sys 18 4 1", "ack"}, "Not found large icon."},
        {"no application has id 0", 0, {"ack"}, "Error SendAppIconLarge - not found application."},
        {"plug-in with a large icon", 202,
         {"sys 18 202 255", "icon 202 1011", "icon 202 1011", "icon 202 1011", "icon 202 39",
          "sys 19 255 255", "ack"},
         ""},
        {"plug-in without icons", 203, {"sys 18 203 1", "ack"}, "Not found large icon."},
        {"no plug-in has the ID", 250, {"ack"},
         "Error SendPlugIconLarge - not found application."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder caseFolder;
        FakePlatform local;
        Rig phone(local);
        LoggingOn logging(phone.dlg);
        phone.AddApp(2, u"/usr/bin/large");
        phone.AddApp(4, u"/usr/bin/small");
        local.icons.iconsByPath = {{u"/usr/bin/large", {kBlue32, kGreen16}},
                                   {u"/usr/bin/small", {{}, kGreen16}}};
        local.plugins.AddPlugin(202, u"Player");
        local.plugins.infos.back().largeIcon = kBlue32;
        local.plugins.AddPlugin(203, u"Quiet");

        // The split of request 17 by its byte 6.
        const FrameBlock request = Request(17, c.program);
        if (c.program == 1) {
            phone.dlg.SendSystemIconLarge(request);
        } else if (c.program <= 200) {
            phone.dlg.SendAppIconLarge(request);
        } else {
            phone.dlg.SendPlugIconLarge(request);
        }
        EXPECT_EQ(DescribeAll(phone.line->written), c.blocks);
        if (!c.logLine.empty()) {
            EXPECT_TRUE(ContainsInOrder(ReadLines(caseFolder.Path() / "log.txt"), {c.logLine}));
        }
    }
}

// Should the program's own icon ever fail to load, the phone is told there
// is no icon instead of waiting for frames that never come.
TEST_F(IconTransferTest, MissingProgramIconIsAnnouncedAsNoIcon) {
    fake.icons.programIcons = {};
    rig.dlg.SendIconSmallForApp(Request(14, 0));
    rig.dlg.SendSystemIconLarge(Request(17, 1));
    EXPECT_EQ(DescribeAll(Written()),
              (std::vector<std::string>{"sys 20 255 255", "sys 15 1 1", "sys 16 255 255", "ack",
                                        "sys 18 1 1", "ack"}));
}

}  // namespace
