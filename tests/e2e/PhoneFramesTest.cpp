// The phone emulator and the program speak the same wire format: frames the
// emulator builds are cut and queued by the program's own receive path with
// every byte in place, and frames the program's own code builds and its
// serial port writes reach the emulator over a real pseudo-terminal and are
// read as what they are.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Frames.h"
#include "core/PacketQueue.h"
#include "core/SerialPort.h"
#include "e2e/RemoteControlSupport.h"
#include "platform/linux/LinuxSerialPorts.h"
#include "plugins/PluginReplies.h"

namespace {

using namespace e2e;

// Records each frame the queue run hands over, by kind.
class RecordingHandler : public IPacketHandler {
public:
    struct Received {
        char kind;  // 'S' system, 'C' command, 'T' text
        FrameBlock frame;
    };
    void AnalyseSystemPacket(const FrameBlock& frame) override { m_received.push_back({'S', frame}); }
    void AnalyseCommandPacket(const FrameBlock& frame) override { m_received.push_back({'C', frame}); }
    void AnalyseTextPacket(const FrameBlock& frame) override { m_received.push_back({'T', frame}); }
    std::vector<Received> m_received;
};

TEST(PhoneFramesTest, TheProgramReadsTheEmulatorsFramesByteForByte) {
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        char kind;
    };
    const std::string longText(200, 'x');
    const Case cases[] = {
        {"announcement", phone::SystemFrame(4), 'S'},
        {"countdown of 300 units", phone::SystemFrame(29, 0x2C, 0x01), 'S'},
        {"mouse settings", phone::SystemFrame(42, 3, 0), 'S'},
        {"key OK of program 2, second table", phone::CommandFrame(2, 17, 5, 1), 'C'},
        {"text to the window in front", phone::TextFrame(1, "ab"), 'T'},
        {"non-ASCII text", phone::TextFrame(2, "za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"), 'T'},
        {"the longest text", phone::TextFrame(3, longText), 'T'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingHandler handler;
        CPacketQueue queue(handler);
        // One read: the frame and the flush frame behind it, as the phone sends them.
        ReceiveBuffer buffer{};
        std::vector<uint8_t> bytes = c.frame;
        const std::vector<uint8_t> flush = phone::FlushFrame();
        bytes.insert(bytes.end(), flush.begin(), flush.end());
        ASSERT_LT(bytes.size(), kBlockSize);
        std::copy(bytes.begin(), bytes.end(), buffer.begin());
        queue.ScanReceivedData(buffer);

        ASSERT_EQ(handler.m_received.size(), 1u);
        EXPECT_EQ(handler.m_received[0].kind, c.kind);
        const FrameBlock& got = handler.m_received[0].frame;
        EXPECT_TRUE(std::equal(c.frame.begin(), c.frame.end(), got.begin()));
        EXPECT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(c.frame.size()), got.end(),
                                [](uint8_t b) { return b == 0; }));
    }
    // A text beyond the field is cut to it, end marker and all.
    EXPECT_EQ(phone::TextFrame(3, longText).size(), kTextPacketMaxSize);
}

TEST(PhoneFramesTest, TheEmulatorReadsTheProgramsFramesFromItsSerialPort) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    std::ofstream(folder.Path() / "comports.cfg") << "COM" << kPhonePort << "=" << slave << "\n";
    LinuxSerialPorts ports(folder.Path());
    FakeUserInterface ui;
    CSerialPort port(ports, ui, u"Q", u"C");
    port.Configure(kPhonePort, 12, 3, 0, 0, 0);
    port.SetPortNumber(kPhonePort);
    ASSERT_TRUE(port.Open()) << port.GetLastError();

    PlugFrame plug = MakePlugFrame(3, 201);
    PutPlugText(plug, "Playing: \xC5\xBC\xC3\xB3\xC5\x82w");
    WritePlugMarkers(plug);
    struct Case {
        const char* what;
        TransmitBlock block;
        std::string described;
    };
    const Case cases[] = {
        {"acknowledgement", MakeSystemFrameBlock(kAcknowledgeCommand, kNoParam, kNoParam), "acknowledgement"},
        {"disconnect notice", MakeSystemFrameBlock(kDisconnectCommand, kNoParam, kNoParam), "disconnect notice"},
        {"mouse settings", MakeSystemFrameBlock(41, 6, 1), "mouse rate 6, fluid move on"},
        {"time left", MakeSystemFrameBlock(31, 1, 59), "countdown: 1 h 59 min left"},
        {"a plug-in's answer", PackPlugFrames({plug}).at(0),
         "plug-in reply 3 201: \"Playing: \xC5\xBC\xC3\xB3\xC5\x82w\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TransmitBlock block = c.block;
        ASSERT_TRUE(port.Write(block));
        const std::optional<phone::PcFrame> frame = link->ReadFrame(kReplyWait);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->bWellFormed) << phone::DescribeFrame(*frame);
        EXPECT_EQ(phone::DescribeFrame(*frame), c.described);
    }
    EXPECT_TRUE(port.Close());
}

}  // namespace
