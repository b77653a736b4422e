#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Log.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

using support::ReadText;

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        g_bLogging = true;
    }
    void TearDown() override { g_bLogging = false; }

    support::CurrentTempFolder m_folder{"telvanta-log"};
};

const uint8_t kMouseNoMove[13] = {'T', 'V', 'K', '0', '1', 32, 3, 250, 'T', 'V', 'K', '0', '2'};
const uint8_t kPluginCommand[14] = {'T', 'V', 'K', '0', '3', 201, 7, 0, 255, 'T', 'V', 'K', '0', '4'};

TEST_F(LogTest, NothingIsCreatedWithoutTheSwitch) {
    g_bLogging = false;
    WriteLog(u"Not found ID application", u"log.txt");
    WriteLog("4", "bufor_analysePacket.txt");
    {
        CPacketLog packetLog;
        packetLog.DumpSystemPacket(kMouseNoMove, "MSG_SP_SYSTEM_MOUSENOMOVE");
        packetLog.DumpCommandPacket(kPluginCommand);
    }
    EXPECT_TRUE(m_folder.IsEmpty());
}

TEST_F(LogTest, LinesAreNarrowedToLowBytesAndAppended) {
    struct Case {
        std::u16string text;
        std::string line;
    };
    const Case cases[] = {
        {u"AnalysePacket", "AnalysePacket.\n"},
        // ż U+017C, ó U+00F3, ł U+0142, € U+20AC: their low bytes.
        {u"żół €", "\x7C\xF3\x42 \xAC.\n"},
        // A unit whose low byte is zero ends the text, as a C string would.
        {u"ab\u0100cd", "ab.\n"},
        {std::u16string(300, u'a'), std::string(255, 'a') + ".\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        WriteLog(c.text, u"log.txt");
        expected += c.line;
        EXPECT_EQ(ReadText("log.txt"), expected);
    }

    WriteLog(u"4", u"bufor_\u0105.txt");  // the file name is narrowed too: ą becomes 0x05
    EXPECT_EQ(ReadText("bufor_\x05.txt"), "4.\n");
}

TEST_F(LogTest, SystemPacketDumpIsAppendedWithItsLabel) {
    std::ofstream("PacketLog.txt") << "earlier\n";
    {
        CPacketLog packetLog;
        packetLog.DumpSystemPacket(kMouseNoMove, "MSG_SP_SYSTEM_MOUSENOMOVE");
    }
    EXPECT_EQ(ReadText("PacketLog.txt"),
              "earlier\n"
              "\nMSG_SP_SYSTEM_MOUSENOMOVE\n"
              "\nSYSTEM_PACKET: TVK01\n"
              "uiCommand = 32\n"
              "uiParam = 3, uiParam2 = 250\n"
              "TVK02\n");
}

TEST_F(LogTest, CommandPacketDumpWithAndWithoutLabel) {
    {
        CPacketLog packetLog;
        packetLog.DumpCommandPacket(kPluginCommand,
                                    "CTelvantaDlg::AnalyseCommandPacket - if(packet.uiProg > 200)");
        packetLog.DumpCommandPacket(kPluginCommand);
    }
    const std::string body =
        "\nCOMMAN_PACKET: TVK03\n"
        "uiProg = 201\n"
        "uiCommand = 7\n"
        "uiParam = 0, uiParam2 = 255\n"
        "TVK04\n";
    EXPECT_EQ(ReadText("PacketLog.txt"),
              "\nCTelvantaDlg::AnalyseCommandPacket - if(packet.uiProg > 200)\n" + body + body);
}

}  // namespace
