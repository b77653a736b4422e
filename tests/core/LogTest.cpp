#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/Log.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using support::ReadText;

// The size at which a log is started afresh.
constexpr std::uintmax_t kLogLimit = 16u * 1024 * 1024;

// A file of `size` bytes that begins with `head`, without writing them all.
void MakeLargeFile(const fs::path& path, const std::string& head, std::uintmax_t size) {
    std::ofstream(path, std::ios::binary) << head;
    fs::resize_file(path, size);
}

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

// A link could send the lines anywhere the program may write; it is not
// followed, a FIFO is not waited on, and each is named once on standard error.
TEST_F(LogTest, ALinkOrAFifoInPlaceOfALogIsRefusedWithOneMessage) {
    const support::TempFolder outside{"telvanta-log-outside"};
    const fs::path target = outside.Path() / "elsewhere.txt";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, "log.txt");
    fs::create_symlink(target, "PacketLog.txt");
    ASSERT_EQ(mkfifo("bufor_analysePacket.txt", 0644), 0);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        WriteLog(u"AnalysePacket", u"log.txt");
        WriteLog(u"4", u"bufor_analysePacket.txt");
    }
    {
        CPacketLog packetLog;
        packetLog.DumpSystemPacket(kMouseNoMove);
        packetLog.DumpSystemPacket(kMouseNoMove);
    }
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(ReadText(target), "kept\n");
    const std::string folder = fs::current_path().string();
    EXPECT_EQ(said, "Telvanta: the log file " + folder + "/log.txt is a symbolic link; nothing is logged to it.\n"
                    "Telvanta: the log file " + folder +
                        "/bufor_analysePacket.txt is not a regular file; nothing is logged to it.\n"
                        "Telvanta: the log file " + folder +
                        "/PacketLog.txt is a symbolic link; nothing is logged to it.\n");
}

TEST_F(LogTest, AFullLogIsRenamedAndStartedAfresh) {
    // A line log, found full when it is opened for the next line; an older
    // ".1" gives way.
    MakeLargeFile("log.txt", "first", kLogLimit);
    std::ofstream("log.txt.1") << "oldest\n";
    WriteLog(u"AnalysePacket", u"log.txt");
    EXPECT_EQ(ReadText("log.txt"), "AnalysePacket.\n");
    EXPECT_EQ(fs::file_size("log.txt.1"), kLogLimit);
    EXPECT_EQ(ReadText("log.txt.1").substr(0, 5), "first");

    // Just below the limit it is written on.
    MakeLargeFile("bufor_analysePacket.txt", "", kLogLimit - 1);
    WriteLog(u"4", u"bufor_analysePacket.txt");
    EXPECT_EQ(fs::file_size("bufor_analysePacket.txt"), kLogLimit + 2);
    EXPECT_FALSE(fs::exists("bufor_analysePacket.txt.1"));

    // The frame log stays open for the run; it is seen full before a dump.
    CPacketLog packetLog;
    packetLog.DumpCommandPacket(kPluginCommand);
    fs::resize_file("PacketLog.txt", kLogLimit);
    packetLog.DumpSystemPacket(kMouseNoMove);
    EXPECT_EQ(fs::file_size("PacketLog.txt.1"), kLogLimit);
    EXPECT_EQ(ReadText("PacketLog.txt").substr(0, 30), "\nSYSTEM_PACKET: TVK01\nuiComman");
}

}  // namespace
