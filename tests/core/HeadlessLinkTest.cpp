// The link of the program without windows, on the fake platform and
// simulated time: it starts by itself, a port that is missing or goes away
// is tried again every two seconds, and the state lines say what happens
// without repeating themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;

// Collects the link's lines in the order they come. The tests feed the status words into the same
// list, so one comparison checks the wording, the order and that nothing was said twice.
class RecordedReport : public ILinkReport {
public:
    void ReportLinkState(const std::string& line) override { lines.push_back(line); }
    // The lines since the last call.
    Lines Take() { return std::exchange(lines, {}); }
    // Open to the tests because the status hook appends here directly and the waiting loops look
    // for a first line without taking it.
    Lines lines;
};

// Puts a second 13-byte system frame, command 34 with both parameters zero, behind the given one,
// so a request and its follower are queued as one run of 26 bytes.
std::vector<uint8_t> WithFlush(std::vector<uint8_t> frame) {
    const std::vector<uint8_t> flush = {'T', 'V', 'K', '0', '1', 34, 0, 0, 'T', 'V', 'K', '0', '2'};
    frame.insert(frame.end(), flush.begin(), flush.end());
    return frame;
}

// The tests use command 4 to make the program say "Connected", 6 as the keep-alive, and 5 to make
// it say "phone disconnected".
std::vector<uint8_t> SystemRequest(uint8_t command) {
    return WithFlush({'T', 'V', 'K', '0', '1', command, 0, 0, 'T', 'V', 'K', '0', '2'});
}

// A headless program on a fixed port, built but not yet initialised, so that each test can add
// ports, break them or replace the settings hook before it calls Initialise.
class HeadlessLinkTest : public ::testing::Test {
protected:
    static constexpr int kCom = 4;

    // The language file must be there before Initialise. Line i holds "S" and i, counted from
    // zero, so a text on screen shows which string was used: "S118" is string 118.
    HeadlessLinkTest() {
        std::filesystem::create_directory(folder.Path() / "Language");
        std::ofstream file(folder.Path() / "Language" / "default.lng", std::ios::binary);
        for (int i = 0; i < kLanguageStringCount; ++i) file << "S" << i << "\n";
        // Runs when the program reads its settings, which happens inside Initialise. A test that
        // wants the port search therefore replaces this hook first.
        fake.settings.onRead = [](CTelvantaDlg& d) {
            d.m_bAutoSearch = false;
            d.m_nPortNumber = kCom;
        };
        // Set before Initialise, so that the lines said during start-up are recorded too.
        dlg.RunHeadless(report);
        // The status words are the headless program's state lines, in
        // order with the other lines.
        fake.ui.onStatus = [this](const std::u16string& status) {
            // Each UTF-16 unit is cut to one char, which keeps ASCII words whole. A character
            // beyond that would be damaged: an en dash, U+2013, would become the single byte 0x13.
            report.lines.push_back(std::string(status.begin(), status.end()));
        };
    }

    // One tick is 100 ms of simulated time, so Tick(50) is five seconds. The clock moves first, so
    // that OnTimer already sees the new time.
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            fake.clock.AdvanceMs(100);
            dlg.OnTimer();
        }
    }

    // Ticks until the report says something, at most `limit` ticks; how many it took.
    int TicksUntilReport(int limit) {
        // Expects an empty report: a line left from before would end the wait after the first
        // tick. The lines found stay in the report for the caller to take.
        for (int i = 1; i <= limit; ++i) {
            Tick();
            if (!report.lines.empty()) return i;
        }
        return -1;
    }

    // Counts failed and successful opens of the fixed port alike, the one at start-up included.
    int OpenAttempts() const {
        return static_cast<int>(std::count(fake.serial.openAttempts.begin(), fake.serial.openAttempts.end(), kCom));
    }

    // The order of these members matters: the program is built from the folder and the platform
    // and reports to the report, so it comes last and is destroyed first.
    support::CurrentTempFolder folder{"telvanta-headless"};
    FakePlatform fake;
    RecordedReport report;
    CTelvantaDlg dlg{fake.Get(), folder.Path()};
};

TEST_F(HeadlessLinkTest, StartsWithoutTheStartSwitchAndAnswersAtOnce) {
    FakeSerialLine& line = fake.serial.AddPort(kCom);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    EXPECT_TRUE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_EQ(report.Take(), Lines{"Waiting for the phone on COM4 (/dev/fake)"});

    // A single tick is enough both to answer the request and to report the connection.
    line.Queue(SystemRequest(4));
    Tick();
    EXPECT_FALSE(line.written.empty());
    EXPECT_EQ(report.Take(), Lines{"Connected on COM4 (/dev/fake)"});
}

TEST_F(HeadlessLinkTest, LostDeviceIsTriedEveryTwoSecondsAndSaidOnceLostAndOnceBack) {
    struct Case {
        const char* what;
        void (*lose)(FakeSerialLine&);
        void (*mend)(FakeSerialLine&);
        const char* reason;
    };
    // Both flags change together: `vanished` takes the open line away, and `missing` makes the
    // following attempts to open it fail until the case is mended.
    const Case cases[] = {
        {"vanished", [](FakeSerialLine& l) { l.vanished = l.missing = true; },
         [](FakeSerialLine& l) { l.vanished = l.missing = false; }, "the device has gone away"},
        // A device that only stopped taking bytes is kept open (below).
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own platform, report, folder and program, so the attempts and lines
        // counted below belong to that case alone.
        FakePlatform platform;
        RecordedReport lines;
        support::CurrentTempFolder here{"telvanta-headless"};
        // Without options, copy takes the files directly inside the folder and does not descend
        // further, which is enough for default.lng.
        std::filesystem::copy(folder.Path() / "Language", here.Path() / "Language");
        platform.settings.onRead = fake.settings.onRead;
        CTelvantaDlg program(platform.Get(), here.Path());
        program.RunHeadless(lines);
        platform.ui.onStatus = [&lines](const std::u16string& status) {
            lines.lines.push_back(std::string(status.begin(), status.end()));
        };
        FakeSerialLine& line = platform.serial.AddPort(kCom);
        ASSERT_TRUE(program.Initialise(CommandLine("telvanta")));
        lines.Take();
        const auto tick = [&](int count) {
            for (int i = 0; i < count; ++i) {
                platform.clock.AdvanceMs(100);
                program.OnTimer();
            }
        };

        c.lose(line);
        line.Queue(SystemRequest(6));  // a keep-alive, whose answer does not get through
        tick(1);
        // The reason comes first, through the report, and then the new status. It waits for the
        // port here, not for the phone, because there is no device to listen on.
        EXPECT_EQ(lines.Take(), (Lines{std::string("lost COM4 (/dev/fake): COM4: ") + c.reason +
                                           "; trying again every 2 s",
                                       "Waiting for the port COM4"}));
        // Ten seconds gone: five attempts, not a word more.
        const std::size_t attemptsBefore = platform.serial.openAttempts.size();
        // 100 ticks are 10 s; one attempt every 2 s makes five.
        tick(100);
        EXPECT_EQ(platform.serial.openAttempts.size() - attemptsBefore, 5u);
        EXPECT_TRUE(lines.Take().empty());

        c.mend(line);
        int ticks = 0;
        // The bound lies past the two-second retry, so a program that stays silent leaves the loop
        // with 25 ticks and fails the check below.
        while (lines.lines.empty() && ticks < 25) {
            tick(1);
            ++ticks;
        }
        EXPECT_LE(ticks, CTelvantaDlg::kPortRetryTicks);
        EXPECT_EQ(lines.Take(), Lines{"Waiting for the phone on COM4 (/dev/fake)"});
        // The line keeps what was written before the loss, so only growth shows that the new
        // request was answered.
        const std::size_t before = line.written.size();
        line.Queue(SystemRequest(6));
        tick(1);
        EXPECT_GT(line.written.size(), before) << "the keep-alive is answered again";
        program.ExitApplication(false);
    }
}

// A phone that stops reading is still there: its port is not closed (which
// would hang up a Bluetooth link and lose what the phone sends meanwhile),
// the stall is said once, and the phone is answered as soon as it speaks.
TEST_F(HeadlessLinkTest, StalledDeviceStaysOpenAndThePhoneIsAnsweredWhenItSpeaksAgain) {
    FakeSerialLine& line = fake.serial.AddPort(kCom);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    line.Queue(SystemRequest(4));
    Tick();
    report.Take();
    // Taken once the phone is connected, so any attempt beyond this number means that the port was
    // opened again.
    const int attempts = OpenAttempts();

    // Only writing fails. The line can still be read, which is how the phone can be heard again
    // later.
    line.failWrites = true;
    line.Queue(SystemRequest(6));  // a keep-alive, whose answer does not get through
    Tick();
    EXPECT_EQ(report.Take(), (Lines{"lost COM4 (/dev/fake): COM4: the device stopped taking bytes; the port "
                                    "stays open and the phone is answered when it speaks again",
                                    "Waiting for the phone on COM4 (/dev/fake)"}));
    // Ten seconds, in which a lost port would have been tried five times.
    Tick(100);
    EXPECT_TRUE(report.Take().empty());
    EXPECT_EQ(OpenAttempts(), attempts) << "a stalled port was closed and opened again";
    EXPECT_TRUE(dlg.m_pCurrentPort->HasDevice());

    line.failWrites = false;
    const std::size_t before = line.written.size();
    // Command 4 again, since the status went back to waiting and has to return to "Connected".
    line.Queue(SystemRequest(4));
    Tick();
    EXPECT_GT(line.written.size(), before) << "the phone that speaks again is not answered";
    EXPECT_EQ(report.Take(), Lines{"Connected on COM4 (/dev/fake)"});
}

TEST_F(HeadlessLinkTest, DeviceMissingAtStartUpIsPickedUpWhenItAppears) {
    FakeSerialLine& line = fake.serial.AddPort(kCom);
    line.missing = true;
    // Start-up succeeds without the device, and the link counts as started, which lets the timer
    // go on trying.
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    // The failure is said once, with the system's reason.
    ASSERT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_EQ(fake.ui.boxes[0].text, u"S118\nCOM4: no such device");
    EXPECT_TRUE(dlg.m_bStarted);

    EXPECT_EQ(report.Take(), Lines{"Waiting for the port COM4"});
    Tick(50);  // five seconds
    EXPECT_EQ(fake.ui.boxes.size(), 1u);
    EXPECT_TRUE(report.Take().empty());
    // One attempt at start-up and two in the five seconds after it, at about 2 s and 4 s.
    EXPECT_EQ(OpenAttempts(), 1 + 2);

    line.missing = false;
    EXPECT_LE(TicksUntilReport(25), CTelvantaDlg::kPortRetryTicks);
    EXPECT_EQ(report.Take(), Lines{"Waiting for the phone on COM4 (/dev/fake)"});
    EXPECT_TRUE(dlg.m_pCurrentPort->IsOpened());
    EXPECT_EQ(fake.ui.startedLook.back(), true);
    line.Queue(SystemRequest(4));
    Tick();
    EXPECT_FALSE(line.written.empty());
}

TEST_F(HeadlessLinkTest, StoppedLinkIsNotTriedAgain) {
    FakeSerialLine& line = fake.serial.AddPort(kCom);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    // Stopped before the device goes, so the loss meets a link that nobody wants open. The 60
    // ticks below would otherwise hold three attempts.
    dlg.StopLink(true);
    line.vanished = true;
    const int attempts = OpenAttempts();
    Tick(60);
    EXPECT_EQ(OpenAttempts(), attempts);
    EXPECT_EQ(report.Take(), (Lines{"Waiting for the phone on COM4 (/dev/fake)", "Stopped"}));
}

TEST_F(HeadlessLinkTest, PhoneStateLinesComeOnlyWhenTheStateChanges) {
    FakeSerialLine& line = fake.serial.AddPort(kCom);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    report.Take();
    line.Queue(SystemRequest(4));
    Tick();
    // The keep-alive arrives while the phone is already connected, so it must not bring a second
    // "Connected" line.
    line.Queue(SystemRequest(6));
    Tick();
    EXPECT_EQ(report.Take(), Lines{"Connected on COM4 (/dev/fake)"});
    // Runs 20 ticks past the watchdog limit, so that a silence reported more than once would show
    // as extra lines.
    Tick(static_cast<int>(kWatchdogLimitTicks) + 20);
    EXPECT_EQ(report.Take(), (Lines{"phone silent for 15 s", "Waiting for the phone on COM4 (/dev/fake)"}));
    line.Queue(SystemRequest(4));
    Tick();
    line.Queue(SystemRequest(5));
    Tick(3);
    EXPECT_EQ(report.Take(), (Lines{"Connected on COM4 (/dev/fake)", "phone disconnected", "Waiting for the phone on COM4 (/dev/fake)"}));
    // A stop is said as such, and the phone is no longer connected.
    line.Queue(SystemRequest(4));
    Tick();
    // Stopping while the phone is connected gives "Stopped" alone, without the "phone
    // disconnected" line that the phone's own command 5 causes.
    dlg.StopLink(true);
    Tick();
    EXPECT_EQ(report.Take(), (Lines{"Connected on COM4 (/dev/fake)", "Stopped"}));
    EXPECT_FALSE(dlg.m_bPhoneActive);
}

TEST_F(HeadlessLinkTest, CountdownIsSaidAtItsStartEachMinuteAndInItsLastTenSeconds) {
    fake.serial.AddPort(kCom);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    report.Take();
    dlg.m_bCountdownActive = true;
    // At ten ticks a second 1255 ticks are 125.5 s, and the half second is dropped: 00:02:05. The
    // next lines fall at 1200 and 600 ticks, then each second from 100 ticks down.
    dlg.m_nCountdownTicks = 1255;  // 2:05.5
    Tick(1255 + 30);               // to zero, and on, asking for the shutdown again
    Lines expected = {"System shutdown: 00:02:05", "System shutdown: 00:02:00", "System shutdown: 00:01:00"};
    // Eleven lines, 10 to 0, with a zero put before the single digits: "10", "09", "08".
    for (int s = 10; s >= 0; --s) expected.push_back("System shutdown: 00:00:" + std::string(s < 10 ? "0" : "") + std::to_string(s));
    EXPECT_EQ(report.Take(), expected);

    // Only the flag is cleared. The timer has to notice the change by itself and say it once in
    // the five ticks.
    dlg.m_bCountdownActive = false;
    Tick(5);
    EXPECT_EQ(report.Take(), Lines{"shutdown countdown cancelled"});
}

TEST_F(HeadlessLinkTest, SearchSaysWhereItLooksAndWhereItFoundThePhone) {
    // Replaces the fixture's hook before Initialise, so no port number is given and the search has
    // to find the phone.
    fake.settings.onRead = [](CTelvantaDlg& d) { d.m_bAutoSearch = true; };
    FakeSerialLine& line = fake.serial.AddPort(9);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    EXPECT_EQ(report.Take(), (Lines{"searching COM1\u2013COM256 for the phone", "Searching for the phone"}));
    // The request itself gives the phone away: the candidate it arrives on is named as found and
    // is then reported as connected.
    line.Queue(SystemRequest(4));
    Tick();
    EXPECT_EQ(report.Take(), (Lines{"phone found on COM9 (/dev/fake)", "Connected on COM9 (/dev/fake)"}));
}

TEST_F(HeadlessLinkTest, SearchTriesTheMissingPortsAgainAndFindsAPhoneThatCameLater) {
    fake.settings.onRead = [](CTelvantaDlg& d) { d.m_bAutoSearch = true; };
    fake.serial.AddPort(3);
    FakeSerialLine& later = fake.serial.AddPort(9);
    later.missing = true;
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    ASSERT_EQ(dlg.m_candidatePorts.size(), 1u);
    report.Take();

    Tick(50);  // five seconds: two rounds of attempts, nothing said
    EXPECT_TRUE(report.Take().empty());
    EXPECT_EQ(std::count(fake.serial.openAttempts.begin(), fake.serial.openAttempts.end(), 9), 1 + 2);
    EXPECT_EQ(std::count(fake.serial.openAttempts.begin(), fake.serial.openAttempts.end(), 3), 1)
        << "a candidate already open is left as it is";

    later.missing = false;
    // A full retry period holds one attempt wherever in the period the earlier ticks ended.
    Tick(CTelvantaDlg::kPortRetryTicks);
    ASSERT_EQ(dlg.m_candidatePorts.size(), 2u);
    EXPECT_EQ(dlg.m_candidatePorts[0]->GetPortNumber(), 3);
    EXPECT_EQ(dlg.m_candidatePorts[1]->GetPortNumber(), 9);
    later.Queue(SystemRequest(4));
    Tick();
    EXPECT_EQ(report.Take(), (Lines{"phone found on COM9 (/dev/fake)", "Connected on COM9 (/dev/fake)"}));
    EXPECT_FALSE(later.written.empty());
}

TEST_F(HeadlessLinkTest, SearchLetsAVanishedCandidateGoAndTakesItUpWhenItIsBack) {
    fake.settings.onRead = [](CTelvantaDlg& d) { d.m_bAutoSearch = true; };
    FakeSerialLine& line = fake.serial.AddPort(5);
    ASSERT_TRUE(dlg.Initialise(CommandLine("telvanta")));
    ASSERT_EQ(dlg.m_candidatePorts.size(), 1u);
    // No request is queued here: one tick must notice the loss without any traffic from the phone.
    line.vanished = line.missing = true;
    Tick();
    EXPECT_TRUE(dlg.m_candidatePorts.empty());
    // The candidate is closed as well as dropped from the list.
    EXPECT_FALSE(line.isOpen);
    line.vanished = line.missing = false;
    Tick(CTelvantaDlg::kPortRetryTicks);
    ASSERT_EQ(dlg.m_candidatePorts.size(), 1u);
    line.Queue(SystemRequest(4));
    Tick();
    EXPECT_FALSE(line.written.empty());
}

}  // namespace
