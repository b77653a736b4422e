// CSerialPort's own logic and the creation of the port objects, against the
// fake serial devices. The real device behaviour is tested over
// pseudo-terminals in the platform tests.

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "core/SerialPort.h"
#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"

namespace {

// A device whose bytes are announced but cannot be read.
class FailingReadDevice : public ISerialDevice {
public:
    bool Purge() override { return true; }
    bool PurgeInput() override { return true; }
    bool ReadLineSettings(SerialLineSettings&) override { return true; }
    bool WriteLineSettings(const SerialLineSettings&) override { return true; }
    // A count above zero takes Read past its check for waiting bytes, so that the -1 from
    // ReadQueued is what it has to deal with.
    std::size_t BytesQueued() override { return 10; }
    long ReadQueued(uint8_t*, std::size_t) override { return -1; }
    bool WriteBlock(const uint8_t*, std::size_t, int) override { return true; }
    bool Drain(int) override { return true; }
    bool ClearDtr() override { return true; }
    void LowerModemLines() override {}
    bool HasVanished() override { return false; }
    std::string DevicePath() const override { return {}; }
    bool Close() override { return true; }
};

// Hands out a failing device for whatever number is asked, so a port on it opens without
// SetPortNumber or a line added first.
class FailingReadPorts : public ISerialPorts {
public:
    std::unique_ptr<ISerialDevice> OpenDevice(int, std::string&) override {
        return std::make_unique<FailingReadDevice>();
    }
};

// Ports from MakePort share the fixture's m_serial, so the open attempts and the counters of a
// line add up over all ports a test makes.
class SerialPortTest : public ::testing::Test {
protected:
    CSerialPort MakePort() { return CSerialPort(m_serial, m_ui, u"Q", u"C"); }

    FakeSerialPorts m_serial;
    FakeUserInterface m_ui;
};

// Each index picks an entry from its own column: baud index 7 gives 14400, byte size index 1 gives
// 6 bits. An index outside its column leaves that field as it was, which the last two cases show
// with one step below the first entry and one past the last (15, 4, 5 and 3).
TEST_F(SerialPortTest, ConfigureTakesTheFieldsFromTheOptionIndices) {
    struct Case {
        int baud, byteSize, parity, stopBits;
        uint32_t expectedBaud;
        uint8_t expectedByteSize, expectedParity, expectedStopBits;
    };
    // Every case starts from 9600 baud, 7 bits, mark parity, 1.5 stop bits.
    const Case cases[] = {
        {0, 0, 0, 0, 110, 5, 0, 0},
        {7, 1, 1, 1, 14400, 6, 2, 1},   // parity index 1 is even
        {10, 2, 2, 2, 56000, 7, 1, 2},  // parity index 2 is odd
        {13, 3, 4, 0, 128000, 8, 4, 0},
        {14, 3, 3, 2, 256000, 8, 3, 2},
        {-1, -1, -1, -1, 9600, 7, 3, 1},  // outside every column: unchanged
        {15, 4, 5, 3, 9600, 7, 3, 1},
    };
    for (const Case& c : cases) {
        CSerialPort port = MakePort();
        port.SetPortNumber(5);
        // Sets the known starting values. They differ from a fresh start at index 0 in every
        // column, so a field left unchanged can be told from one set to its first entry.
        port.Configure(1, 6, 2, 3, 1, 1);
        port.Configure(42, c.baud, c.byteSize, c.parity, c.stopBits, 9);
        SCOPED_TRACE(testing::Message() << c.baud << "/" << c.byteSize << "/" << c.parity << "/" << c.stopBits);
        EXPECT_EQ(port.GetBaudRate(), c.expectedBaud);
        EXPECT_EQ(port.GetByteSize(), c.expectedByteSize);
        EXPECT_EQ(port.GetParity(), c.expectedParity);
        EXPECT_EQ(port.GetStopBits(), c.expectedStopBits);
        // Handshaking has no column to look up: the 9 comes back as it was given.
        EXPECT_EQ(port.GetHandshaking(), 9);
        // The first argument of Configure makes the name, while the number stays what
        // SetPortNumber gave. The two are separate fields and may disagree, here 42 and 5.
        EXPECT_EQ(port.GetName(), "COM42");
        EXPECT_EQ(port.GetPortNumber(), 5);
        EXPECT_FALSE(port.HasDevice());
    }
}

// Two ports use the same line in turn. The first goes out of scope at the end of its round, which
// closes the device, and so the second can open it. The counts of two at the end include these
// closes, as the test makes no call to Close.
TEST_F(SerialPortTest, OpenOpensTheNamedDeviceAndHandsItTheLineFields) {
    struct Case {
        int parityIndex;
        uint8_t parity;
    };
    FakeSerialLine& line = m_serial.AddPort(4);
    for (const Case& c : {Case{1, 2}, Case{0, 0}}) {
        CSerialPort port = MakePort();
        port.SetPortNumber(8);
        port.Configure(4, 8, 2, c.parityIndex, 2, 2);  // the name, not the number, decides
        ASSERT_TRUE(port.Open());

        // What the indices given to Configure must turn into: baud index 8 is 19200 and byte size
        // index 2 is 7 bits. The parity check is on exactly when there is a parity, hence one case
        // with and one without.
        SerialLineSettings expected;
        expected.baudRate = 19200;
        expected.byteSize = 7;
        expected.parity = c.parity;
        expected.stopBits = 2;
        expected.handshaking = 2;
        expected.parityCheck = c.parity != 0;
        ASSERT_FALSE(line.appliedSettings.empty());
        EXPECT_EQ(line.appliedSettings.back(), expected);
        EXPECT_EQ(port.GetLineSettings(), expected);
        EXPECT_FALSE(port.IsOpened());  // the owner keeps that flag
    }
    EXPECT_EQ(m_serial.openAttempts, (std::vector<int>{4, 4}));
    EXPECT_EQ(line.purgeCount, 2);       // each Open empties both queues,
    EXPECT_EQ(line.purgeInputCount, 2);  // each Close, once the output has left, the input
    EXPECT_EQ(line.drainCount, 2);
}

// The question hangs on the opened flag, not on whether a device is held. No leaves the device as
// it is and counts as success; Yes closes it and opens it again, which makes two opens and one
// close.
TEST_F(SerialPortTest, OpenOnAPortMarkedOpenedAsksFirst) {
    struct Case {
        MessageAnswer answer;
        int opens;
        int closes;
    };
    const Case cases[] = {
        {MessageAnswer::No, 1, 0},
        {MessageAnswer::Ok, 1, 0},  // any answer but Yes
        {MessageAnswer::Yes, 2, 1},
    };
    for (const Case& c : cases) {
        // Fresh fakes for each answer, so that the box count and the open and close counts start
        // at zero.
        FakeSerialPorts serial;
        FakeUserInterface ui;
        FakeSerialLine& line = serial.AddPort(3);
        CSerialPort port(serial, ui, u"is open. Reopen?", u"Port");
        port.SetPortNumber(3);
        ASSERT_TRUE(port.Open());
        // Open leaves this flag alone, so the test sets it in the owner's place; the second Open
        // asks because of it.
        port.SetOpened(true);
        ui.answers = {c.answer};

        EXPECT_TRUE(port.Open());
        ASSERT_EQ(ui.boxes.size(), 1u);
        // The port puts its name and a space in front of the text it was made with.
        EXPECT_EQ(ui.boxes[0].text, u"COM3 is open. Reopen?");
        EXPECT_EQ(ui.boxes[0].caption, u"Port");
        EXPECT_EQ(ui.boxes[0].icon, MessageIcon::Question);
        EXPECT_EQ(ui.boxes[0].buttons, MessageButtons::YesNo);
        EXPECT_EQ(line.openCount, c.opens);
        EXPECT_EQ(line.closeCount, c.closes);
        EXPECT_TRUE(line.isOpen);
        EXPECT_TRUE(port.IsOpened());
    }
}

// An open can fail at two points. Without a device there is nothing to release; when the line
// settings are refused the device is already held, HasDevice stays true and Close still has to let
// it go.
TEST_F(SerialPortTest, FailedOpenKeepsTheReasonAndCloseReleasesAHalfOpenedDevice) {
    CSerialPort missing = MakePort();
    missing.SetPortNumber(9);
    EXPECT_FALSE(missing.Open());
    EXPECT_FALSE(missing.HasDevice());
    EXPECT_EQ(missing.GetLastError(), "COM9: no such device");

    FakeSerialLine& line = m_serial.AddPort(2);
    line.failLineSettings = true;
    CSerialPort port = MakePort();
    port.SetPortNumber(2);
    EXPECT_FALSE(port.Open());
    EXPECT_TRUE(port.HasDevice());
    EXPECT_FALSE(port.GetLastError().empty());
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(line.isOpen);
    EXPECT_EQ(line.closeCount, 1);
}

TEST_F(SerialPortTest, OpenAfterAHalfWayFailureLetsTheOldDeviceGoFirst) {
    // The device is exclusive: were the first descriptor kept, the second
    // open would be refused as busy.
    FakeSerialLine& line = m_serial.AddPort(2);
    line.failLineSettings = true;
    CSerialPort port = MakePort();
    port.SetPortNumber(2);
    EXPECT_FALSE(port.Open());
    line.failLineSettings = false;
    // No Close comes between the two calls, so the one close counted below is made by Open itself.
    // The second device is still open when the counts are read.
    EXPECT_TRUE(port.Open()) << port.GetLastError();
    EXPECT_EQ(line.openCount, 2);
    EXPECT_EQ(line.closeCount, 1);
}

TEST_F(SerialPortTest, ReadReportsOnlyWhenBytesWereWaiting) {
    ReceiveBuffer buffer;
    // A pattern other than zero tells a buffer that Read left alone from one it cleared.
    buffer.fill(0xAA);
    CSerialPort port = MakePort();
    EXPECT_FALSE(port.Read(buffer));  // never opened

    m_serial.AddPort(1);
    port.SetPortNumber(1);
    ASSERT_TRUE(port.Open());
    // With nothing waiting, Read returns false and the old contents stay, so a caller must not
    // look at the buffer after a false.
    EXPECT_FALSE(port.Read(buffer));
    EXPECT_EQ(buffer[0], 0xAA);

    // Bytes announced but the read fails: still a read, with nothing in it.
    FailingReadPorts failing;
    CSerialPort broken(failing, m_ui, u"Q", u"C");
    ASSERT_TRUE(broken.Open());
    // True means that bytes were announced, not that any arrived. The buffer is zeroed here, so
    // old bytes cannot be taken for a new read.
    EXPECT_TRUE(broken.Read(buffer));
    EXPECT_EQ(buffer[0], 0);
}

// The block keeps its full length on the line: the cut is a single zero written right after the
// last end marker. A marker is 5 bytes long, so one at offset 300 puts the zero at 305.
// Even-numbered markers end a frame; a block without one is refused and nothing is sent.
TEST_F(SerialPortTest, WriteCutsTheBlockAfterItsLastEndMarker) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::string>> texts;  // offset, bytes
        bool sent;
        // Where the zero goes. Empty for a block that is not sent, and for a marker at 1019, whose
        // end 1024 lies just past the block and leaves no byte to clear.
        std::optional<std::size_t> zeroAt;
    };
    const Case cases[] = {
        {"no marker", {}, false, std::nullopt},
        {"start markers only", {{0, "TVK01"}, {20, "TVK03"}}, false, std::nullopt},
        {"broken marker", {{0, "TVK0"}, {100, "TVX02"}}, false, std::nullopt},
        {"marker at the very start", {{0, "TVK02"}}, true, 5},
        {"one system frame", {{0, "TVK01"}, {8, "TVK02"}}, true, 13},
        {"two frames", {{8, "TVK02"}, {300, "TVK10"}}, true, 305},
        {"later start marker ignored", {{8, "TVK14"}, {40, "TVK13"}}, true, 13},
        {"marker ending one before the last byte", {{1018, "TVK06"}}, true, 1023},
        {"marker ending on the last byte", {{1019, "TVK12"}}, true, std::nullopt},
        {"each kind: 04", {{50, "TVK04"}}, true, 55},
        {"each kind: 08", {{50, "TVK08"}}, true, 55},
    };
    FakeSerialLine& line = m_serial.AddPort(1);
    CSerialPort port = MakePort();
    port.SetPortNumber(1);
    ASSERT_TRUE(port.Open());
    for (const Case& c : cases) {
        line.written.clear();
        TransmitBlock block = MakeEmptyBlock();
        for (const auto& [offset, text] : c.texts) std::copy(text.begin(), text.end(), block.begin() + offset);
        // Copied before Write gets the block, so the expected bytes do not depend on what Write
        // does to its argument.
        TransmitBlock expected = block;
        if (c.zeroAt) expected[*c.zeroAt] = 0;

        EXPECT_EQ(port.Write(block), c.sent) << c.what;
        if (!c.sent) {
            EXPECT_TRUE(line.written.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(line.written.size(), 1u) << c.what;
        EXPECT_EQ(line.written[0], std::vector<uint8_t>(expected.begin(), expected.end())) << c.what;
    }
}

TEST_F(SerialPortTest, WriteFailsWithoutADeviceOrWhenTheDeviceFails) {
    // A complete frame with its end marker, so that a false below comes from the device and not
    // from a missing marker.
    TransmitBlock block = MakeSystemFrameBlock(kAcknowledgeCommand, kNoParam, kNoParam);
    CSerialPort port = MakePort();
    EXPECT_FALSE(port.Write(block));

    FakeSerialLine& line = m_serial.AddPort(1);
    port.SetPortNumber(1);
    ASSERT_TRUE(port.Open());
    line.failWrites = true;
    EXPECT_FALSE(port.Write(block));
}

// Close succeeds even when no device is held, so it may be called at any time. The opened flag
// stays true after it; whoever set the flag has to clear it as well.
TEST_F(SerialPortTest, CloseReleasesTheDeviceAndLeavesTheOpenedFlagToTheOwner) {
    CSerialPort port = MakePort();
    EXPECT_TRUE(port.Close());  // nothing to close

    FakeSerialLine& line = m_serial.AddPort(1);
    port.SetPortNumber(1);
    ASSERT_TRUE(port.Open());
    port.SetOpened(true);
    // Bytes left waiting on the line make the purge visible; on an empty line the check below
    // would pass without one.
    line.Queue({1, 2, 3});
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.HasDevice());
    EXPECT_FALSE(line.isOpen);
    EXPECT_TRUE(line.incoming.empty());  // purged on the way out
    EXPECT_TRUE(port.IsOpened());
}

// Fills the language strings with their own index, S0, S1 and so on, so that a text in a message
// box shows which string was used. They must be there before CreatePortObjects, which hands two of
// them to the ports.
class PortSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kLanguageStringCount; ++i) {
            const std::string text = "S" + std::to_string(i);
            m_dlg.m_languageStrings.emplace_back(text.begin(), text.end());
        }
    }

    // Options the dialog might hold before the defaults are put back.
    void SetNonDefaultOptions() {
        // Each value differs from the one ExpectDefaultOptions asks for, so a field that is not
        // reset fails the test.
        m_dlg.m_portOptions.portNumberText = u"77";
        m_dlg.m_portOptions.baudIndex = 2;
        m_dlg.m_portOptions.byteSizeIndex = 0;
        m_dlg.m_portOptions.parityIndex = 4;
        m_dlg.m_portOptions.stopBitsIndex = 2;
        m_dlg.m_portOptions.handshaking = 0;
    }

    // The number text is passed in because it follows m_nPortNumber; the other defaults are fixed.
    void ExpectDefaultOptions(const std::u16string& portNumberText) {
        EXPECT_EQ(m_dlg.m_portOptions.portNumberText, portNumberText);
        EXPECT_EQ(m_dlg.m_portOptions.baudIndex, 12);
        EXPECT_EQ(m_dlg.m_portOptions.byteSizeIndex, 3);
        EXPECT_EQ(m_dlg.m_portOptions.parityIndex, 0);
        EXPECT_EQ(m_dlg.m_portOptions.stopBitsIndex, 0);
        EXPECT_EQ(m_dlg.m_portOptions.handshaking, 1);
    }

    // The same defaults as the port holds them: baud index 12 has become 115200 and byte size
    // index 3 has become 8 bits.
    static void ExpectDefaultLine(const CSerialPort& port) {
        EXPECT_EQ(port.GetBaudRate(), 115200u);
        EXPECT_EQ(port.GetByteSize(), 8);
        EXPECT_EQ(port.GetParity(), 0);
        EXPECT_EQ(port.GetStopBits(), 0);
        EXPECT_EQ(port.GetHandshaking(), 1);
    }

    // Must stand before m_dlg: members are built in the order they are declared, and m_dlg takes
    // its platform from this one.
    FakePlatform m_platform;
    CTelvantaDlg m_dlg{m_platform.Get(), "/nonexistent-program-folder"};
};

// Setup has two steps. CreatePortObjects makes 256 candidates and opens nothing; PreparePorts
// numbers them, tries each one and drops those that fail. No port is current afterwards, as the
// search has yet to choose one.
TEST_F(PortSetupTest, AutoSearchOpensEveryCandidateAndKeepsTheOnesThatOpen) {
    for (int com : {3, 200, 256}) m_platform.serial.AddPort(com);
    m_dlg.m_bAutoSearch = true;
    m_dlg.m_nPortNumber = 9;
    SetNonDefaultOptions();
    // Stale entries that must be replaced, not added to: neither 1 nor 2 may be left in the list
    // at the end.
    m_dlg.m_portOptions.comList = {1, 2};

    m_dlg.CreatePortObjects();
    EXPECT_EQ(m_dlg.m_pCurrentPort, nullptr);
    ExpectDefaultOptions(u"9");
    ASSERT_EQ(m_dlg.m_candidatePorts.size(), 256u);
    // Before PreparePorts a candidate is named after m_nPortNumber, here 9, and not after its
    // place in the list. Its own name comes with its number.
    EXPECT_EQ(m_dlg.m_candidatePorts[17]->GetName(), "COM9");
    ExpectDefaultLine(*m_dlg.m_candidatePorts[17]);
    EXPECT_TRUE(m_platform.serial.openAttempts.empty());
    EXPECT_FALSE(m_dlg.m_bSearching);

    m_dlg.PreparePorts();
    std::vector<int> expectedAttempts;
    // The attempts run from 256 down to 1. The list for the dialog keeps that order, 256, 200, 3,
    // while the candidates that remain stand in rising order.
    for (int com = 256; com >= 1; --com) expectedAttempts.push_back(com);
    EXPECT_EQ(m_platform.serial.openAttempts, expectedAttempts);
    ASSERT_EQ(m_dlg.m_candidatePorts.size(), 3u);
    const int kept[] = {3, 200, 256};
    for (std::size_t i = 0; i < 3; ++i) {
        const CSerialPort& candidate = *m_dlg.m_candidatePorts[i];
        EXPECT_EQ(candidate.GetPortNumber(), kept[i]);
        EXPECT_EQ(candidate.GetName(), "COM" + std::to_string(kept[i]));
        // Open does not set this flag; PreparePorts does, as the owner of the candidates.
        EXPECT_TRUE(candidate.IsOpened());
        EXPECT_FALSE(candidate.IsCurrent());
        EXPECT_EQ(candidate.GetLineSettings().baudRate, 115200u);
    }
    EXPECT_EQ(m_dlg.m_portOptions.comList, (std::vector<int>{256, 200, 3}));
    EXPECT_TRUE(m_dlg.m_bSearching);
    EXPECT_EQ(m_dlg.m_pCurrentPort, nullptr);
    EXPECT_TRUE(m_platform.ui.boxes.empty());
}

TEST_F(PortSetupTest, AutoSearchWithoutAnyPortLeavesNoCandidates) {
    m_dlg.m_bAutoSearch = true;
    m_dlg.CreatePortObjects();
    m_dlg.PreparePorts();
    EXPECT_TRUE(m_dlg.m_candidatePorts.empty());
    EXPECT_TRUE(m_dlg.m_portOptions.comList.empty());
    // Finding nothing does not end the search: the flag is set although both lists are empty.
    EXPECT_TRUE(m_dlg.m_bSearching);
}

// With a fixed number the port is current at once and already has its number after
// CreatePortObjects, but stays closed until somebody opens it.
TEST_F(PortSetupTest, FixedPortModeMakesOneNumberedPortAndOpensNothing) {
    m_platform.serial.AddPort(5);
    m_dlg.m_bAutoSearch = false;
    m_dlg.m_nPortNumber = 5;
    SetNonDefaultOptions();

    m_dlg.CreatePortObjects();
    ASSERT_NE(m_dlg.m_pCurrentPort, nullptr);
    EXPECT_TRUE(m_dlg.m_candidatePorts.empty());
    ExpectDefaultOptions(u"5");
    ExpectDefaultLine(*m_dlg.m_pCurrentPort);
    EXPECT_EQ(m_dlg.m_pCurrentPort->GetPortNumber(), 5);
    EXPECT_EQ(m_dlg.m_pCurrentPort->GetName(), "COM5");
    EXPECT_FALSE(m_dlg.m_pCurrentPort->IsOpened());
    EXPECT_TRUE(m_platform.serial.openAttempts.empty());
    EXPECT_FALSE(m_dlg.m_bSearching);
    EXPECT_EQ(m_platform.ui.startedLook, std::vector<bool>{false});  // the link UI shows stopped
    EXPECT_EQ(m_platform.ui.trayState, kTrayStopped);

    // The port asks with the language's reopen question and caption.
    ASSERT_TRUE(m_dlg.m_pCurrentPort->Open());
    m_dlg.m_pCurrentPort->SetOpened(true);
    m_platform.ui.answers = {MessageAnswer::No};
    EXPECT_TRUE(m_dlg.m_pCurrentPort->Open());
    ASSERT_EQ(m_platform.ui.boxes.size(), 1u);
    // String 114 is the question and 115 the caption, so changing the order of the language
    // strings changes what this box says.
    EXPECT_EQ(m_platform.ui.boxes[0].text, u"COM5 S114");
    EXPECT_EQ(m_platform.ui.boxes[0].caption, u"S115");
}

TEST_F(PortSetupTest, DefaultPortSettingsResetTheDialogAndConfigureTheCurrentPort) {
    m_dlg.m_nPortNumber = 5;
    m_dlg.CreatePortObjects();
    CSerialPort& port = *m_dlg.m_pCurrentPort;
    port.Configure(5, 0, 0, 1, 2, 0);
    SetNonDefaultOptions();
    // Changed after the port was made, to show what a reset carries over: the dialog text and the
    // port's name take the 12, the port's number stays 5.
    m_dlg.m_nPortNumber = 12;

    m_dlg.SetDefaultPortSettings();
    ExpectDefaultOptions(u"12");
    ExpectDefaultLine(port);
    EXPECT_EQ(port.GetName(), "COM12");
    EXPECT_EQ(port.GetPortNumber(), 5);  // numbered only by PreparePorts
}

// The text is read like a C number: leading blanks and a sign are accepted, reading stops at the
// first other character, and text without digits gives 0. Values too large for an int end at its
// limits. There is no range check, so -4 reaches the port as it is.
TEST_F(PortSetupTest, FixedPortNumberComesFromTheDialogText) {
    struct Case {
        std::u16string text;
        int number;
    };
    const Case cases[] = {
        {u"7", 7},       {u" 12", 12},   {u"3abc", 3},         {u"abc", 0},
        {u"", 0},        {u"-4", -4},    {u"99999999999", INT_MAX},
        {u"-99999999999", INT_MIN},      {u"\t+5", 5},
    };
    // One port serves all cases, so each number must overwrite the last: "abc" has to turn the 3
    // before it into 0, not leave it standing.
    m_dlg.CreatePortObjects();
    for (const Case& c : cases) {
        m_dlg.m_portOptions.portNumberText = c.text;
        m_dlg.PreparePorts();
        EXPECT_EQ(m_dlg.m_pCurrentPort->GetPortNumber(), c.number);
    }
}

}  // namespace
