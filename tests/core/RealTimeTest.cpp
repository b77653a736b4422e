// The link driven in real time on the fake platform: the time that passed
// handed in by the test (TimePassed, RunDue with a made-up clock), when the
// next thing is due, and frames read whole however they arrive.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/NumberedStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(const std::string& start, Bytes fields, const std::string& end) {
    Bytes frame(start.begin(), start.end());
    frame.insert(frame.end(), fields.begin(), fields.end());
    frame.insert(frame.end(), end.begin(), end.end());
    return frame;
}

// A phone key for the system tables: executed and acknowledged.
const Bytes kKey = Frame("TVK03", {1, 5, 0, 0}, "TVK04");
const Bytes kFlush = Frame("TVK01", {kFlushCommand, 0, 0}, "TVK02");

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(to, bytes.size())));
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RealTimeTest : public ::testing::Test {
protected:
    RealTimeTest() {
        dlg.m_languageStrings = support::NumberedStrings();
        line = &fake.serial.AddPort(3);
        dlg.m_nPortNumber = 3;
        dlg.CreatePortObjects();
        dlg.StartLink(true);
        line->written.clear();
        // The count of ticks starts here.
        EXPECT_EQ(dlg.NextDueMs(0), -1);
    }

    // The acknowledgements written so far.
    int Acknowledgements() const {
        int count = 0;
        for (const auto& block : line->written) {
            if (block.size() > 5 && block[5] == kAcknowledgeCommand) ++count;
        }
        return count;
    }

    FakePlatform fake;
    CTelvantaDlg dlg{fake.Get(), std::filesystem::temp_directory_path()};
    FakeSerialLine* line = nullptr;
};

TEST_F(RealTimeTest, TimePassedCountsTicksAsTheTickDoes) {
    // The phone announced itself and fell silent; the watchdog runs out on
    // the 151st tick, however the time comes in.
    struct Case {
        const char* name;
        std::vector<int64_t> pieces;  // ms handed in, in turn, before the last 100 ms
    };
    const Case cases[] = {
        {"one piece", {15000}},
        {"uneven pieces", {37, 4963, 9999, 1}},
        {"in ticks", std::vector<int64_t>(150, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
        link.m_languageStrings = support::NumberedStrings();
        link.m_bPhoneActive = true;
        local.ui.SetTrayState(kTrayPhoneActive);
        for (int64_t ms : c.pieces) {
            local.clock.AdvanceMs(ms);
            link.TimePassed(ms);
        }
        EXPECT_TRUE(link.m_bPhoneActive);
        local.clock.AdvanceMs(100);
        link.TimePassed(100);
        EXPECT_FALSE(link.m_bPhoneActive);
        EXPECT_EQ(local.ui.trayState, kTrayStopped);
    }
}

TEST_F(RealTimeTest, ACountdownSleptThroughEndsWithOneShutdownRequest) {
    dlg.m_bCountdownActive = true;
    dlg.m_nCountdownTicks = 30;
    fake.clock.AdvanceMs(1000);
    dlg.TimePassed(1000);
    EXPECT_EQ(dlg.m_nCountdownTicks, 20u);
    EXPECT_TRUE(fake.shutdown.exitRequests.empty());
    // Far past the end: the shutdown is asked for once, not once per tick.
    fake.clock.AdvanceMs(4000);
    dlg.TimePassed(4000);
    EXPECT_EQ(dlg.m_nCountdownTicks, 0u);
    EXPECT_EQ(fake.shutdown.exitRequests.size(), 1u);
    // Time the loop spent asleep is no clock jump.
    EXPECT_TRUE(line->isOpen);
}

TEST_F(RealTimeTest, NextDueIsTheFirstThingDueOrNothing) {
    struct Case {
        const char* name;
        std::function<void(CTelvantaDlg&)> set;
        int64_t due;
    };
    const Case cases[] = {
        {"idle, port open", [](CTelvantaDlg&) {}, -1},
        {"phone active", [](CTelvantaDlg& d) { d.m_bPhoneActive = true; }, 15100},
        {"phone active, 100 ticks silent",
         [](CTelvantaDlg& d) {
             d.m_bPhoneActive = true;
             d.m_nWatchdogTicks = 100;
         },
         5100},
        {"watchdog run out", [](CTelvantaDlg& d) { d.m_nWatchdogTicks = 151; }, -1},
        {"countdown", [](CTelvantaDlg& d) { d.m_bCountdownActive = true; }, 100},
        {"pressed skin button",
         [](CTelvantaDlg& d) {
             d.m_bSkinned = true;
             d.m_nButtonFeedbackTicks = 2;
         },
         200},
        // The notice waits for a search that runs, with the link started.
        {"search notice",
         [](CTelvantaDlg& d) {
             d.m_bAutoSearch = true;
             d.m_bSearching = true;
             d.m_bStarted = true;
         },
         600},
        // No notice; the search's next round of attempts on the numbers without a device.
        {"search notice, link stopped",
         [](CTelvantaDlg& d) {
             d.m_bAutoSearch = true;
             d.m_bSearching = true;
         },
         2000},
        {"hide on the first tick", [](CTelvantaDlg& d) { d.m_bHideOnFirstTick = true; }, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
        link.m_languageStrings = support::NumberedStrings();
        c.set(link);
        // The first call starts the count of ticks; the second is later.
        EXPECT_EQ(link.NextDueMs(0), c.due);
        EXPECT_EQ(link.NextDueMs(50), c.due);
    }
    // A restart asked for by a dialog is due at once.
    FakePlatform local;
    CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
    link.NextDueMs(0);
    link.m_bRestartRequested = true;
    EXPECT_EQ(link.NextDueMs(50), 50);
}

TEST_F(RealTimeTest, PassesRunWhenATickIsDueAndNotBefore) {
    dlg.m_bCountdownActive = true;
    dlg.m_nCountdownTicks = 50;
    dlg.RunDue(99, false);
    EXPECT_EQ(dlg.m_nCountdownTicks, 50u);
    EXPECT_EQ(dlg.NextDueMs(99), 100);
    dlg.RunDue(100, false);
    EXPECT_EQ(dlg.m_nCountdownTicks, 49u);
    // Late by three ticks: three ticks counted in one pass.
    dlg.RunDue(420, false);
    EXPECT_EQ(dlg.m_nCountdownTicks, 46u);
    EXPECT_EQ(dlg.NextDueMs(420), 500);
}

TEST_F(RealTimeTest, AFrameIsReadWholeHoweverItArrives) {
    struct Piece {
        int64_t atMs;
        Bytes bytes;
    };
    struct Case {
        const char* name;
        uint32_t baud;
        std::vector<Piece> pieces;
        int64_t readAtMs;  // when the one read must happen
    };
    const Bytes keyAndFlush = Join(kKey, kFlush);
    const Case cases[] = {
        // The flush frame ends what the phone sends before it waits.
        {"key and flush in one piece", 115200, {{0, keyAndFlush}}, 0},
        {"three pieces 1 ms apart", 115200,
         {{0, Slice(keyAndFlush, 0, 9)}, {1, Slice(keyAndFlush, 9, 20)}, {2, Slice(keyAndFlush, 20, 99)}}, 2},
        {"three pieces at 9600 baud", 9600,
         {{0, Slice(keyAndFlush, 0, 9)}, {1, Slice(keyAndFlush, 9, 20)}, {2, Slice(keyAndFlush, 20, 99)}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
        link.m_languageStrings = support::NumberedStrings();
        FakeSerialLine& port = local.serial.AddPort(3);
        link.m_nPortNumber = 3;
        link.m_portOptions.baudIndex = c.baud == 9600 ? 6 : 12;
        link.CreatePortObjects();
        link.SetDefaultPortSettings();
        link.m_pCurrentPort->Configure(3, c.baud == 9600 ? 6 : 12, 3, 0, 0, 1);
        link.StartLink(true);
        port.written.clear();
        link.NextDueMs(0);
        for (const Piece& piece : c.pieces) {
            port.Queue(piece.bytes);
            link.RunDue(piece.atMs, false);
            if (piece.atMs < c.readAtMs) {
                EXPECT_TRUE(port.written.empty()) << "read early at " << piece.atMs;
            }
        }
        ASSERT_EQ(port.written.size(), 1u);
        EXPECT_EQ(port.written[0][5], kAcknowledgeCommand);
        EXPECT_EQ(link.PacketQueue().Size(), 0u);
    }
}

TEST_F(RealTimeTest, WithoutAFlushTheReadWaitsForAQuietLine) {
    // 115200 baud: the gap is its floor of 3 ms.
    ASSERT_EQ(dlg.m_pCurrentPort->QuietGapMs(), 3);
    line->Queue(Slice(kKey, 0, 6));
    dlg.RunDue(0, false);
    line->Queue(Slice(kKey, 6, 14));
    dlg.RunDue(1, false);
    EXPECT_EQ(dlg.NextDueMs(1), 4);
    dlg.RunDue(3, false);
    EXPECT_EQ(dlg.PacketQueue().Size(), 0u);
    dlg.RunDue(4, false);
    // Read whole and queued once, waiting for its flush frame.
    EXPECT_EQ(dlg.PacketQueue().Size(), 1u);
    line->Queue(kFlush);
    dlg.RunDue(10, false);
    EXPECT_EQ(Acknowledgements(), 1);
    EXPECT_EQ(dlg.PacketQueue().Size(), 0u);
}

TEST_F(RealTimeTest, ALineThatNeverGoesQuietIsReadOneTickAfterItsFirstByte) {
    for (int64_t t = 0; t < 100; t += 2) {
        line->Queue({'x'});
        dlg.RunDue(t, false);
        ASSERT_EQ(dlg.NextDueMs(t), std::min<int64_t>(t + 3, 100));
    }
    line->Queue({'x'});
    dlg.RunDue(100, false);
    EXPECT_EQ(dlg.NextDueMs(100), -1) << "nothing held after the read";
}

// Bytes that come between the gathering of a read and its hand-over start
// the next read: put after the flush frame of this one they would be dropped
// with it.
TEST_F(RealTimeTest, BytesAfterAGatheredReadStartTheNextOne) {
    CSerialPort& port = *dlg.m_pCurrentPort;
    const Bytes first = Join(kKey, kFlush);
    const Bytes second = Join(Frame("TVK03", {1, 6, 0, 0}, "TVK04"), kFlush);
    line->Queue(first);
    ASSERT_TRUE(port.Gather(0));
    line->Queue(second);
    ReceiveBuffer buffer{};
    ASSERT_TRUE(port.Read(buffer));
    EXPECT_EQ(Slice(Bytes(buffer.begin(), buffer.end()), 0, first.size() + 1), Join(first, {0}));
    ASSERT_TRUE(port.Gather(1));
    ASSERT_TRUE(port.Read(buffer));
    EXPECT_EQ(Slice(Bytes(buffer.begin(), buffer.end()), 0, second.size() + 1), Join(second, {0}));
}

TEST(QuietGapTest, IsThreeCharactersAtTheLineSpeedWithinItsBounds) {
    struct Case {
        int baudIndex;
        int byteSizeIndex;
        int parityIndex;
        int stopBitsIndex;
        int gapMs;
    };
    const Case cases[] = {
        {12, 3, 0, 0, 3},    // 115200 8N1: well under the floor
        {6, 3, 0, 0, 4},     // 9600 8N1: 3 x 10 bits = 3.1 ms
        {6, 3, 1, 2, 4},     // 9600 8E2: 3 x 12 bits = 3.75 ms
        {3, 3, 0, 0, 25},    // 1200 8N1
        {0, 3, 0, 0, 100},   // 110 baud: a tick at most
    };
    FakePlatform fake;
    for (const Case& c : cases) {
        CSerialPort port(fake.serial, fake.ui, u"Q", u"C");
        port.Configure(1, c.baudIndex, c.byteSizeIndex, c.parityIndex, c.stopBitsIndex, 0);
        EXPECT_EQ(port.QuietGapMs(), c.gapMs) << port.GetBaudRate();
    }
}

}  // namespace

namespace {

TEST_F(RealTimeTest, APhoneThatStoppedReadingIsAnsweredWhenItSpeaksAgain) {
    // The phone stops taking bytes: the answer cannot be sent and the port
    // counts as lost, as it does on the tick.
    line->failWrites = true;
    line->Queue(Join(kKey, kFlush));
    dlg.RunDue(0, false);
    ASSERT_TRUE(dlg.m_pCurrentPort->IsLost());
    // It reads again and sends its next key: that one is answered.
    line->failWrites = false;
    line->written.clear();
    line->Queue(Join(kKey, kFlush));
    dlg.RunDue(10, false);
    EXPECT_EQ(Acknowledgements(), 1);
    EXPECT_FALSE(dlg.m_pCurrentPort->IsLost());
}

}  // namespace
