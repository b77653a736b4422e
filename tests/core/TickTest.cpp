// The 100 ms tick and the link state around it, on simulated time: every
// tick moves the fake clock by 100 ms and calls OnTimer itself.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "core/TextCodec.h"
#include "support/FakeProgram.h"
#include "support/NumberedStrings.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

using support::NumberedStrings;

// A system frame's block as the phone receives it: the 13 frame bytes, the
// zero after the end marker, 0xFF to the end.
std::vector<uint8_t> SystemBlock(uint8_t command) {
    std::vector<uint8_t> block(kBlockSize, 0xFF);
    const std::string head = "TVK01";
    const std::string tail = "TVK02";
    std::copy(head.begin(), head.end(), block.begin());
    // Positions 6 and 7, between command and end marker, keep the 0xFF of the fill, so a block
    // with other values there does not match.
    block[5] = command;
    std::copy(tail.begin(), tail.end(), block.begin() + 8);
    block[13] = 0x00;
    return block;
}

// A fresh folder made current for the test and removed after it.
class TempFolder : public support::CurrentTempFolder {
public:
    TempFolder() : support::CurrentTempFolder("telvanta-link") {}
};

using support::ReadText;

class TickTest : public ::testing::Test {
protected:
    // Expected texts such as S118 name the language string the code must pick by its number.
    TickTest() { dlg.m_languageStrings = NumberedStrings(); }
    // The flag is global to the test program, so it is cleared here even when a test stops at a
    // failed ASSERT.
    ~TickTest() override { g_bLogging = false; }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            // The clock moves before the call, so OnTimer sees the 100 ms step it would see in
            // ordinary running, well under the clock-jump limit.
            fake.clock.AdvanceMs(100);
            dlg.OnTimer();
        }
    }

    // The fixed-port set-up of start-up: one current port for COM<com>.
    FakeSerialLine* UseFixedPort(int com, bool bOpen) {
        // Without bOpen no device is added and the result is null: the port object exists but
        // opening it must fail. The port number is set before CreatePortObjects, which builds the
        // port for it.
        FakeSerialLine* line = bOpen ? &fake.serial.AddPort(com) : nullptr;
        dlg.m_bAutoSearch = false;
        dlg.m_nPortNumber = com;
        dlg.CreatePortObjects();
        if (bOpen) dlg.StartLink(true);
        return line;
    }

    // An auto-search candidate opened on COM<com>, as the port search leaves it.
    FakeSerialLine& AddCandidate(int com) {
        // Does by hand what the search would do: opens the port, marks it opened as a separate
        // step, and hands it over to the dialog's candidate list. The returned line is the fake's
        // side of it, for queuing bytes.
        FakeSerialLine& line = fake.serial.AddPort(com);
        auto port = std::make_unique<CSerialPort>(fake.serial, fake.ui, u"S114", u"S115");
        port->SetPortNumber(com);
        EXPECT_TRUE(port->Open());
        port->SetOpened(true);
        dlg.m_candidatePorts.push_back(std::move(port));
        return line;
    }

    FakePlatform fake;
    CTelvantaDlg dlg{fake.Get(), std::filesystem::temp_directory_path()};
};

// ---------------------------------------------------------------------------
// Watchdog

TEST_F(TickTest, WatchdogExpiresOnThe151stSilentTick) {
    struct Case {
        const char* name;
        bool bSearching;
        bool bStarted;
        bool bPortOpen;
        int expectedTray;
    };
    // After the silence the icon depends on the port while a port is in use, but on m_bStarted
    // during a search, when there is no current port. The first row has m_bStarted false and still
    // returns to ready.
    const Case cases[] = {
        {"port open", false, false, true, kTrayReady},
        {"port closed", false, false, false, kTrayStopped},
        {"searching, started", true, true, false, kTrayReady},
        {"searching, not started", true, false, false, kTrayStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
        link.m_languageStrings = NumberedStrings();
        if (!c.bSearching) {
            local.serial.AddPort(2);
            link.m_nPortNumber = 2;
            link.CreatePortObjects();
            if (c.bPortOpen) link.StartLink(true);
        }
        // Set after StartLink, which changes m_bStarted itself; set earlier, the row's value would
        // be lost.
        link.m_bSearching = c.bSearching;
        link.m_bStarted = c.bStarted;
        // The phone announced itself, then went silent.
        link.m_bPhoneActive = true;
        link.m_nWatchdogTicks = 0;
        local.ui.SetTrayState(kTrayPhoneActive);

        // The count reaches 150 in this loop and that is still allowed; the 151st tick below goes
        // over it.
        for (int i = 0; i < 150; ++i) {
            local.clock.AdvanceMs(100);
            link.OnTimer();
        }
        EXPECT_TRUE(link.m_bPhoneActive);
        EXPECT_EQ(local.ui.trayState, kTrayPhoneActive);

        local.clock.AdvanceMs(100);
        link.OnTimer();
        EXPECT_FALSE(link.m_bPhoneActive);
        EXPECT_EQ(local.ui.trayState, c.expectedTray);
    }
}

// ---------------------------------------------------------------------------
// Shutdown countdown

TEST_F(TickTest, OneTickCountdownShowsZeroHidesAndShutsDownInTheSameTick) {
    FakeSerialLine* line = UseFixedPort(3, true);
    line->written.clear();
    dlg.m_generalOptions.showShutdownMessage = true;
    dlg.m_bCountdownActive = true;
    // The single tick takes the count to zero, and showing the text, hiding it, telling the phone
    // and asking for the shutdown must all follow within that tick.
    dlg.m_nCountdownTicks = 1;

    Tick();
    EXPECT_EQ(fake.ui.shownTexts, std::vector<std::u16string>{u"System shutdown: 00:00:00"});
    EXPECT_FALSE(fake.ui.messageShown);
    EXPECT_EQ(fake.shutdown.exitRequests, std::vector<uint32_t>{5});
    ASSERT_EQ(line->written.size(), 2u);
    EXPECT_EQ(line->written[0], SystemBlock(kDisconnectCommand));
    EXPECT_EQ(line->written[1], SystemBlock(kAcknowledgeCommand));

    // It stays active, so every further tick asks again.
    Tick();
    EXPECT_EQ(fake.ui.shownTexts.size(), 2u);
    EXPECT_EQ(fake.shutdown.exitRequests, (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(line->written.size(), 4u);
    EXPECT_TRUE(dlg.m_bCountdownActive);
}

// Nothing has created a port here, so the end of the countdown must cope with having no current
// port and still ask for the shutdown.
TEST_F(TickTest, CountdownEndWithoutOpenPortSendsNothing) {
    dlg.m_bCountdownActive = true;
    dlg.m_nCountdownTicks = 1;
    Tick();
    EXPECT_EQ(fake.shutdown.exitRequests, std::vector<uint32_t>{5});
}

TEST_F(TickTest, CountdownTextIsShownByTheLastSecondsRuleAndTheOption) {
    struct Case {
        bool bLastSeconds;
        bool bShowOption;
        uint32_t ticks;
        bool bShown;
    };
    // Without the last-seconds rule the option alone decides, however low the count. With it the
    // count decides and the option is ignored: 100 ticks, ten seconds, shows the text, while 101
    // does not, although that tick leaves 100 behind.
    const Case cases[] = {
        {false, true, 500, true},   {false, false, 500, false}, {false, false, 50, false},
        {true, true, 101, false},   {true, true, 100, true},    {true, false, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last seconds " << c.bLastSeconds << ", option "
                                        << c.bShowOption << ", ticks " << c.ticks);
        fake.ui.shownTexts.clear();
        dlg.m_bCountdownActive = true;
        dlg.m_bCountdownLastSeconds = c.bLastSeconds;
        dlg.m_generalOptions.showShutdownMessage = c.bShowOption;
        dlg.m_nCountdownTicks = c.ticks;
        Tick();
        EXPECT_EQ(fake.ui.shownTexts.size(), c.bShown ? 1u : 0u);
        EXPECT_EQ(dlg.m_nCountdownTicks, c.ticks - 1);
    }
    EXPECT_TRUE(fake.shutdown.exitRequests.empty());
}

TEST_F(TickTest, CountdownTextHasHoursMinutesSeconds) {
    dlg.m_generalOptions.showShutdownMessage = true;
    dlg.m_bCountdownActive = true;
    // 3725 seconds are 1 h, 2 min and 5 s, at ten ticks a second. The text matches the count
    // before the tick: 37250 / 10 is 3725, while the 37249 left after it would divide to 3724.
    dlg.m_nCountdownTicks = 3725 * 10;
    Tick();
    ASSERT_EQ(fake.ui.shownTexts.size(), 1u);
    EXPECT_EQ(fake.ui.shownTexts[0], u"System shutdown: 01:02:05");
}

TEST_F(TickTest, ShutdownBarLeftShownWithoutCountdownIsHidden) {
    // Shows the bar without any countdown running. The next tick must take it down, and the one
    // after finds nothing shown and makes no second call.
    fake.ui.ShowText(u"System shutdown: 00:00:10");
    Tick();
    EXPECT_FALSE(fake.ui.messageShown);
    EXPECT_EQ(fake.ui.hideMessageCalls, 1);
    Tick();
    EXPECT_EQ(fake.ui.hideMessageCalls, 1);
}

// ---------------------------------------------------------------------------
// Port search

TEST_F(TickTest, LaterCandidateWinsWhenTwoDeliverInOneTick) {
    dlg.m_bAutoSearch = true;
    FakeSerialLine& com3 = AddCandidate(3);
    FakeSerialLine& com7 = AddCandidate(7);
    dlg.m_bSearching = true;
    // Both candidates hold bytes before the tick, so the search passes over the whole list and the
    // last one that delivered is kept, not the first or the one with more bytes.
    com3.Queue({'a', 'b', 'c'});
    com7.Queue({'x', 'y'});

    Tick();
    ASSERT_NE(dlg.m_pCurrentPort, nullptr);
    // The current port is the candidate itself; the list goes on owning it, so the entry must not
    // be removed while the port is in use.
    EXPECT_EQ(dlg.m_pCurrentPort, dlg.m_candidatePorts[1].get());
    EXPECT_TRUE(dlg.m_pCurrentPort->IsCurrent());
    EXPECT_FALSE(dlg.m_candidatePorts[0]->IsCurrent());
    EXPECT_FALSE(dlg.m_bSearching);
    EXPECT_EQ(dlg.m_nPortNumber, 7);
    EXPECT_EQ(dlg.m_portOptions.portNumberText, u"7");
    ASSERT_EQ(fake.settings.saves.size(), 1u);
    EXPECT_FALSE(fake.settings.saves[0].searching);
    EXPECT_EQ(fake.settings.saves[0].portNumber, 7);
    EXPECT_EQ(fake.ui.trayState, kTrayReady);
    EXPECT_TRUE(com7.incoming.empty());

    // The loser stays open and is never read again; the winner is.
    com3.Queue({'d'});
    com7.Queue({'z'});
    Tick(3);
    EXPECT_TRUE(com3.isOpen);
    // Four bytes are the three queued at first and the 'd', so not even the deciding tick took
    // anything from the loser.
    EXPECT_EQ(com3.incoming.size(), 4u);
    EXPECT_TRUE(com7.incoming.empty());
    EXPECT_EQ(fake.settings.saves.size(), 1u);
}

TEST_F(TickTest, SearchWithoutDataChangesNothing) {
    dlg.m_bAutoSearch = true;
    AddCandidate(5);
    dlg.m_bSearching = true;
    Tick(3);
    EXPECT_TRUE(dlg.m_bSearching);
    EXPECT_EQ(dlg.m_pCurrentPort, nullptr);
    EXPECT_TRUE(fake.settings.saves.empty());
}

// ---------------------------------------------------------------------------
// Clock jump

TEST_F(TickTest, ClockJumpOfMoreThanFiveSecondsStopsTheLink) {
    struct Case {
        const char* name;
        int64_t jumpMs;
        bool bStops;
    };
    // The limit is more than 5000 ms, so exactly 5000 passes, and a clock set back gives a
    // negative step, which does not count as a jump.
    const Case cases[] = {
        {"forward 6 s", 6000, true},
        {"forward 5 s", 5000, false},
        {"put back a minute", -60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform local;
        CTelvantaDlg link(local.Get(), std::filesystem::temp_directory_path());
        link.m_languageStrings = NumberedStrings();
        FakeSerialLine& line = local.serial.AddPort(1);
        // No port number is set beforehand; the test leans on a new dialog starting out with COM1.
        link.CreatePortObjects();
        link.StartLink(true);
        ASSERT_TRUE(line.isOpen);

        local.clock.AdvanceMs(c.jumpMs);
        link.OnTimer();
        EXPECT_EQ(line.isOpen, !c.bStops);
        EXPECT_EQ(link.m_pCurrentPort->IsOpened(), !c.bStops);
        EXPECT_EQ(link.m_bStarted, !c.bStops);
        EXPECT_EQ(local.ui.trayState, c.bStops ? kTrayStopped : kTrayReady);

        // The next ordinary tick measures from the jumped time, not from before it.
        local.clock.AdvanceMs(100);
        link.OnTimer();
        // Shows that each tick keeps its own time: after the 5 s jump, a tick still measuring from
        // the start would see 5100 ms and close the port.
        EXPECT_EQ(line.closeCount, c.bStops ? 1 : 0);
    }
}

TEST_F(TickTest, TheScreenSaverComingOnByItselfStopsTheLinkWithoutFeedback) {
    FakeSerialLine& line = fake.serial.AddPort(1);
    dlg.CreatePortObjects();
    dlg.StartLink(true);
    ASSERT_TRUE(line.isOpen);
    Tick(3);
    EXPECT_TRUE(line.isOpen);

    fake.display.SimulateScreenSaver();
    Tick();
    EXPECT_FALSE(line.isOpen);
    EXPECT_FALSE(dlg.m_bStarted);
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
    EXPECT_TRUE(fake.ui.pressedButtons.empty());
    // It stays stopped until the user starts it again.
    Tick(30);
    // One screen saver closes the port once: the count is still 1 after 30 ticks, and the user's
    // start survives the tick that follows it.
    EXPECT_EQ(line.closeCount, 1);
    dlg.StartLink(true);
    Tick();
    EXPECT_TRUE(line.isOpen);
}

// ---------------------------------------------------------------------------
// Restart

TEST_F(TickTest, RestartPassesTheSwitchesAndEndsTheProgram) {
    enum class Port { None, Open, Closed };
    struct Case {
        const char* name;
        bool bLogging;
        Port port;
        bool bStarted;
        std::u16string switches;
    };
    // /start goes along if the port is open, or if there is no port and the link was started; a
    // closed port drops it even with m_bStarted set. The switches are joined without a space, /log
    // first.
    const Case cases[] = {
        {"logging, port open", true, Port::Open, true, u"/log/start"},
        {"no port, started", false, Port::None, true, u"/start"},
        {"port closed though started", false, Port::Closed, true, u""},
        {"no port, not started", false, Port::None, false, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;  // logging writes beside the program
        FakePlatform local;
        CTelvantaDlg link(local.Get(), folder.Path());
        link.m_languageStrings = NumberedStrings();
        if (c.port != Port::None) {
            local.serial.AddPort(4);
            link.m_nPortNumber = 4;
            link.CreatePortObjects();
            if (c.port == Port::Open) link.StartLink(true);
        }
        // Overrides what StartLink left in the flag, so that flag and port can disagree. Logging
        // comes on after the set-up, which therefore writes nothing to the log.
        link.m_bStarted = c.bStarted;
        g_bLogging = c.bLogging;
        link.m_bRestartRequested = true;

        local.clock.AdvanceMs(100);
        link.OnTimer();
        EXPECT_EQ(local.restarter.requests, std::vector<std::u16string>{c.switches});
        EXPECT_TRUE(link.HasExited());
        g_bLogging = false;
    }
}

TEST_F(TickTest, FailedRestartIsLoggedAndTheProgramEndsAnyway) {
    TempFolder folder;
    g_bLogging = true;
    fake.restarter.result = false;
    dlg.m_bRestartRequested = true;
    Tick();
    EXPECT_TRUE(dlg.HasExited());
    EXPECT_EQ(ReadText(folder.Path() / "log.txt"), "RA_ActivateRestartProcess failed!.\n");

    // The timer is gone with the program.
    Tick();
    EXPECT_EQ(fake.restarter.requests.size(), 1u);
}

// ---------------------------------------------------------------------------
// One-shot notice, skin feedback, hide request

TEST_F(TickTest, SearchNoticeComesOnceOnTheSixthTick) {
    dlg.m_bAutoSearch = true;
    dlg.m_bSearching = true;
    dlg.m_bStarted = true;
    int nesting = 0;
    fake.ui.whileBoxOpen = [&] {
        // A box runs its own message loop, in which ticks go on.
        if (nesting++ == 0) Tick(3);
    };
    Tick(5);
    EXPECT_TRUE(fake.ui.boxes.empty());
    Tick();
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"S182");
    EXPECT_EQ(fake.ui.boxes[0].caption, u"S183");
    EXPECT_EQ(fake.ui.boxes[0].icon, MessageIcon::Information);
    Tick(20);
    EXPECT_EQ(fake.ui.boxes.size(), 1u);
}

// One state, one set of words, whichever way the link got there; a phone
// is never connected over a stopped link.
TEST_F(TickTest, StatusWordsFollowTheLink) {
    dlg.m_bSearching = true;
    EXPECT_EQ(dlg.LinkStatusText(), "Stopped");
    dlg.StartLink(true);
    EXPECT_EQ(dlg.LinkStatusText(), "Searching for the phone");

    dlg.m_bSearching = false;
    UseFixedPort(4, true);
    EXPECT_EQ(dlg.LinkStatusText(), "Waiting for the phone on COM4 (/dev/fake)");
    dlg.m_bPhoneActive = true;
    EXPECT_EQ(dlg.LinkStatusText(), "Connected on COM4 (/dev/fake)");
    EXPECT_EQ(dlg.CurrentLinkState(), CTelvantaDlg::LinkState::Connected);
    dlg.StopLink(true);
    EXPECT_EQ(dlg.LinkStatusText(), "Stopped");
    EXPECT_FALSE(dlg.m_bPhoneActive);
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
}

TEST_F(TickTest, NoSearchNoNotice) {
    dlg.m_bAutoSearch = false;
    Tick(20);
    EXPECT_TRUE(fake.ui.boxes.empty());
}

// The notice says the program searches: not while the link is stopped (the
// tray red), and not once the phone has been found.
TEST_F(TickTest, SearchNoticeComesOnlyWhileTheSearchRuns) {
    dlg.m_bAutoSearch = true;
    dlg.m_bSearching = true;
    Tick(20);
    EXPECT_TRUE(fake.ui.boxes.empty()) << "stopped";
    dlg.StartLink(true);
    Tick(6);
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"S182");

    CTelvantaDlg found{fake.Get(), std::filesystem::temp_directory_path()};
    found.m_bAutoSearch = true;  // as read, but the search is over
    found.m_bStarted = true;
    for (int i = 0; i < 20; ++i) found.OnTimer();
    EXPECT_EQ(fake.ui.boxes.size(), 1u) << "the search was over";
}

TEST_F(TickTest, PressedSkinButtonsAreResetOnTheSecondTick) {
    dlg.m_bSkinned = true;
    dlg.m_bSearching = true;  // Start then only changes the look
    // With false the pressed Start button is recorded; with true, as in the screen saver test,
    // none is.
    dlg.StartLink(false);
    EXPECT_EQ(fake.ui.pressedButtons, std::vector<LinkButton>{LinkButton::Start});
    Tick();
    EXPECT_EQ(fake.ui.skinResets, 0);
    Tick();
    EXPECT_EQ(fake.ui.skinResets, 1);
    Tick(10);
    EXPECT_EQ(fake.ui.skinResets, 1);
}

TEST_F(TickTest, HideRequestHidesTheWindowOnTheFirstTickOnly) {
    dlg.m_bHideOnFirstTick = true;
    Tick();
    EXPECT_TRUE(fake.ui.mainWindowHidden);
    EXPECT_FALSE(dlg.m_bHideOnFirstTick);
    // Showing the window again proves that the request was used up by the first tick and does not
    // hide it a second time.
    fake.ui.ShowMainWindow();
    Tick();
    EXPECT_FALSE(fake.ui.mainWindowHidden);
}

// ---------------------------------------------------------------------------
// Start and Stop

TEST_F(TickTest, StartFailureWarnsWithTheSystemsReason) {
    UseFixedPort(9, false);  // COM9 has no device
    const std::size_t looks = fake.ui.startedLook.size();
    dlg.StartLink(true);
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"S118\nCOM9: no such device");
    EXPECT_EQ(fake.ui.boxes[0].caption, u"S117");
    EXPECT_EQ(fake.ui.boxes[0].icon, MessageIcon::Warning);
    // m_bStarted tells that a start was asked for, not that it worked: it is true here while the
    // port is closed, so IsOpened is what shows an open port.
    EXPECT_TRUE(dlg.m_bStarted);
    EXPECT_FALSE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_EQ(fake.ui.startedLook.size(), looks);
    EXPECT_TRUE(fake.ui.pressedButtons.empty());
}

TEST_F(TickTest, StartOpensAndStopClosesTheCurrentPort) {
    FakeSerialLine& line = fake.serial.AddPort(6);
    dlg.m_nPortNumber = 6;
    dlg.CreatePortObjects();

    dlg.StartLink(false);
    EXPECT_TRUE(line.isOpen);
    EXPECT_TRUE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_EQ(fake.ui.trayState, kTrayReady);
    EXPECT_TRUE(fake.ui.startedLook.back());

    // The port is read by the tick once it is open.
    line.Queue({1, 2, 3});
    Tick();
    EXPECT_TRUE(line.incoming.empty());

    dlg.StopLink(true);
    EXPECT_FALSE(line.isOpen);
    EXPECT_FALSE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_FALSE(dlg.m_bStarted);
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
    EXPECT_FALSE(fake.ui.startedLook.back());
    EXPECT_EQ(fake.ui.pressedButtons, std::vector<LinkButton>{LinkButton::Start});
    EXPECT_TRUE(fake.ui.boxes.empty());

    // A closed port is not read.
    line.Queue({4});
    Tick();
    EXPECT_EQ(line.incoming.size(), 1u);
}

TEST_F(TickTest, CloseFailureWarnsAndThePortCountsAsClosed) {
    FakeSerialLine* line = UseFixedPort(6, true);
    ASSERT_TRUE(dlg.m_pCurrentPort->IsOpened());
    line->failClose = true;
    // The port is already marked closed while the warning is open, so a tick
    // running meanwhile neither reads it nor warns again.
    fake.ui.whileBoxOpen = [&] {
        EXPECT_FALSE(dlg.m_pCurrentPort->IsOpened());
        Tick();
    };

    dlg.StopLink(true);
    // A second box would mean that the tick run inside the first one had tried to close the port
    // again.
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"S119");
    EXPECT_EQ(fake.ui.boxes[0].caption, u"S117");
    EXPECT_EQ(fake.ui.boxes[0].icon, MessageIcon::Warning);
    EXPECT_FALSE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
}

TEST_F(TickTest, StartAndStopWhileSearchingOnlyChangeTheLook) {
    dlg.m_bSearching = true;
    dlg.StartLink(true);
    EXPECT_EQ(fake.ui.trayState, kTrayReady);
    dlg.StopLink(true);
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
    // The test has created no port, and during a search neither call may reach the serial ports or
    // end the search.
    EXPECT_TRUE(fake.serial.openAttempts.empty());
    EXPECT_TRUE(dlg.m_bSearching);
}

TEST_F(TickTest, DisconnectGoesOnlyToAnOpenPort) {
    FakeSerialLine* line = UseFixedPort(2, true);
    line->written.clear();
    dlg.SendDisconnect();
    ASSERT_EQ(line->written.size(), 2u);
    EXPECT_EQ(line->written[0], SystemBlock(kDisconnectCommand));
    EXPECT_EQ(line->written[1], SystemBlock(kAcknowledgeCommand));

    // Clears the mark while the fake line itself remains open, which shows that SendDisconnect
    // goes by the port's own mark.
    dlg.m_pCurrentPort->SetOpened(false);
    dlg.SendDisconnect();
    EXPECT_EQ(line->written.size(), 2u);
}

// ---------------------------------------------------------------------------
// Start-up and exit

class LinkStartupTest : public ::testing::Test {
protected:
    // Runs after dlg has been built, which is early enough because the file is read in Initialise.
    // Line i, counted from zero, holds "Si", and binary mode keeps the line ends as written.
    LinkStartupTest() {
        std::filesystem::create_directory(folder.Path() / "Language");
        std::ofstream file(folder.Path() / "Language" / "default.lng", std::ios::binary);
        for (int i = 0; i < kLanguageStringCount; ++i) file << "S" << i << "\n";
    }
    ~LinkStartupTest() override { g_bLogging = false; }

    TempFolder folder;
    FakePlatform fake;
    CTelvantaDlg dlg{fake.Get(), folder.Path()};
};

TEST_F(LinkStartupTest, FixedPortWithTrayAndStartSwitches) {
    fake.serial.AddPort(4);
    // Plays the stored settings: Initialise calls for them, and what is set here is in place
    // before it creates the port.
    fake.settings.onRead = [](CTelvantaDlg& d) {
        d.m_bAutoSearch = false;
        d.m_nPortNumber = 4;
    };
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta /tray /start")));
    EXPECT_EQ(dlg.LanguageString(118), u"S118");
    // The settings hook does not touch these three, so they show the values a start without stored
    // options has.
    EXPECT_TRUE(dlg.m_generalOptions.showShutdownMessage);
    EXPECT_TRUE(dlg.m_generalOptions.fluidMouseMove);
    EXPECT_EQ(dlg.m_generalOptions.mouseRate, 6);
    ASSERT_NE(dlg.m_pCurrentPort, nullptr);
    EXPECT_EQ(dlg.m_pCurrentPort->GetPortNumber(), 4);
    EXPECT_TRUE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_TRUE(dlg.m_bStarted);
    EXPECT_EQ(fake.ui.trayState, kTrayReady);
    EXPECT_FALSE(g_bLogging);
    // /tray does not hide the window during Initialise but leaves it to the first tick.
    EXPECT_FALSE(fake.ui.mainWindowHidden);

    fake.clock.AdvanceMs(100);
    dlg.OnTimer();
    EXPECT_TRUE(fake.ui.mainWindowHidden);
    EXPECT_TRUE(dlg.m_pCurrentPort->IsOpened());
}

TEST_F(LinkStartupTest, SearchModeOpensTheCandidatesAndWaits) {
    fake.serial.AddPort(2);
    fake.serial.AddPort(40);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta /log")));
    EXPECT_TRUE(g_bLogging);
    EXPECT_TRUE(dlg.m_bSearching);
    EXPECT_EQ(dlg.m_pCurrentPort, nullptr);
    EXPECT_EQ(dlg.m_candidatePorts.size(), 2u);
    EXPECT_FALSE(dlg.m_bStarted);
    // The candidates are open, yet without /start the link counts as stopped and the icon says so.
    EXPECT_EQ(fake.ui.trayState, kTrayStopped);
    EXPECT_EQ(fake.settings.reads, 1);
}

TEST_F(LinkStartupTest, MissingLanguageEndsTheProgram) {
    std::filesystem::remove_all(folder.Path() / "Language");
    EXPECT_FALSE(dlg.Initialise(CommandLine("telvanta")));
    // One box, which names the file looked for in full.
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes.back().text.rfind(u"Error load language file. Application can't be run.\n"
                                              u"Not found default language file: " +
                                                  (folder.Path() / "Language" / "default.lng").u16string(),
                                              0),
              0u)
        << Utf16ToUtf8(fake.ui.boxes.back().text);
    EXPECT_EQ(fake.ui.boxes.back().caption, u"Error lang");
    EXPECT_EQ(fake.ui.boxes.back().icon, MessageIcon::Warning);
    EXPECT_TRUE(dlg.HasExited());
}

TEST_F(LinkStartupTest, ExitTellsAnActivePhoneClosesThePortAndHappensOnce) {
    FakeSerialLine& line = fake.serial.AddPort(3);
    fake.settings.onRead = [](CTelvantaDlg& d) {
        d.m_bAutoSearch = false;
        d.m_nPortNumber = 3;
    };
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta /start")));
    dlg.m_bPhoneActive = true;

    dlg.ExitApplication(true);
    EXPECT_TRUE(dlg.HasExited());
    // The record was not cleared since the port was opened, so opening it sent nothing and both
    // blocks belong to the exit.
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.written[0], SystemBlock(kDisconnectCommand));
    EXPECT_FALSE(line.isOpen);
    EXPECT_EQ(dlg.m_pCurrentPort, nullptr);

    // Neither a second exit nor a late tick may reach the port, which the dialog no longer holds.
    dlg.ExitApplication(true);
    dlg.OnTimer();
    EXPECT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.closeCount, 1);
}

}  // namespace
