// System and text frames from the phone, sent the phone's way (frame,
// flush frame, one tick): what each request changes, what it sends and in
// which order, and what typed text reaches.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"
#include "commands/ReplyFrames.h"

using namespace apptest;
using namespace replytest;

namespace {

constexpr WindowHandle kEditorWindow = 0x500;

// A text frame: target, the text and its zero, the end marker (pushed
// further on with zeros when `markerPosition` is given).
Bytes TextFrame(uint8_t target, std::string_view utf8, std::size_t markerPosition = 0) {
    Bytes frame;
    Append(frame, "TVK09");
    frame.push_back(target);
    Append(frame, utf8);
    frame.push_back(0);
    // The position must lie past the text's zero, or resize would cut the frame instead of padding
    // it. "ab" makes 5 + 1 + 2 + 1 = 9 bytes, so 133 adds 124 zeros and the marker fills 133 to
    // 137.
    if (markerPosition != 0) frame.resize(markerPosition, 0);
    Append(frame, "TVK10");
    return frame;
}

// Passes the power requests on to the recording fake and notes how many
// blocks the phone had been sent when each came.
class OrderedShutdown : public IShutdownExecutor {
public:
    // Refers to the caller's pointer itself, not to the line it points at: the fixture builds this
    // object before the rig, while the pointer is still null, and a test sets it later.
    OrderedShutdown(FakeShutdownExecutor& inner, const FakeSerialLine*& line)
        : m_inner(inner), m_line(line) {}
    bool ExitSystem(uint32_t flags) override {
        Note();
        return m_inner.ExitSystem(flags);
    }
    bool SetPowerState(bool suspend, bool force) override {
        Note();
        return m_inner.SetPowerState(suspend, force);
    }
    std::vector<std::size_t> blocksSentBefore;

private:
    void Note() { blocksSentBefore.push_back(m_line != nullptr ? m_line->written.size() : 0); }
    FakeShutdownExecutor& m_inner;
    const FakeSerialLine*& m_line;
};

// The initialisers go by position, so they must follow the member order of TelvantaPlatform; a
// member added there needs its place here too.
TelvantaPlatform WithShutdown(FakePlatform& fake, IShutdownExecutor& shutdown) {
    const TelvantaPlatform p = fake.Get();
    return TelvantaPlatform{p.serialPorts, p.clock,       p.ui,      shutdown,  p.restarter,
                            p.settings,    p.input,       p.windowFocus, p.desktop, p.icons,
                            p.plugins,     p.display};
}

class SystemPacketsTest : public ::testing::Test {
protected:
    // Hands over the frames written since the last call and empties the record, so successive
    // checks in one test do not see each other's frames.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> frames = rig.line->written;
        rig.line->written.clear();
        return frames;
    }

    // Declaration order matters: shutdown binds to fake.shutdown and observedLine, and the rig is
    // built on both fake and shutdown. Destruction runs backwards, so the rig goes while what it
    // was given still exists.
    TempFolder folder;
    FakePlatform fake;
    const FakeSerialLine* observedLine = nullptr;
    OrderedShutdown shutdown{fake.shutdown, observedLine};
    Rig rig{fake, WithShutdown(fake, shutdown)};
};

TEST_F(SystemPacketsTest, LinkRequestsChangeThePhoneStateAndAnswerAsTheirRowSays) {
    struct Case {
        const char* name;
        bool phoneActiveBefore;
        Bytes request;
        std::vector<Bytes> frames;
        bool phoneActiveAfter;
        int trayState;
        bool watchdogReset;
    };
    // Announcing sets the active flag, going away clears it, and a keep-alive leaves it as it was
    // while still showing the phone-active icon and resetting the watchdog. Commands without a row
    // change nothing and get no answer, not even an acknowledgement.
    const Case cases[] = {
        {"announce", false, SystemFrame(4, 0, 0), {Sys(4), Ack()}, true, kTrayPhoneActive, true},
        {"go away", true, SystemFrame(5, 0, 0), {}, false, kTrayReady, false},
        {"keep alive", false, SystemFrame(6, 0, 0), {Sys(6), Ack()}, false, kTrayPhoneActive,
         true},
        {"keep alive when announced", true, SystemFrame(6, 0, 0), {Sys(6), Ack()}, true,
         kTrayPhoneActive, true},
        {"no row: 99", true, SystemFrame(99, 1, 2), {}, true, kTrayPhoneActive, false},
        {"no row: 0", true, SystemFrame(0, 0, 0), {}, true, kTrayPhoneActive, false},
        {"no row: 41", true, SystemFrame(41, 3, 1), {}, true, kTrayPhoneActive, false},
        {"no row: 255", true, SystemFrame(255, 255, 255), {}, true, kTrayPhoneActive, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.dlg.m_bPhoneActive = c.phoneActiveBefore;
        fake.ui.SetTrayState(c.phoneActiveBefore ? kTrayPhoneActive : kTrayReady);
        // A count between zero and the 150-tick limit tells the two outcomes apart: a reset
        // followed by the tick's own count gives 1, no reset gives 101.
        rig.dlg.m_nWatchdogTicks = 100;
        rig.line->written.clear();

        rig.Send(c.request);

        EXPECT_EQ(Sent(), c.frames);
        EXPECT_EQ(rig.dlg.m_bPhoneActive, c.phoneActiveAfter);
        EXPECT_EQ(fake.ui.trayState, c.trayState);
        // The tick that ran the request counts one more after it.
        EXPECT_EQ(rig.dlg.m_nWatchdogTicks, c.watchdogReset ? 1u : 101u);
        // Ends the run by hand so that the next case's frame meets an idle queue, whatever this
        // request left behind.
        rig.dlg.PacketQueue().EndRun();
    }
}

TEST_F(SystemPacketsTest, UnansweredRequestsLetTheNextQueuedFrameRun) {
    rig.dlg.m_bPhoneActive = true;
    rig.line->Queue(SystemFrame(5, 0, 0));
    rig.line->Queue(SystemFrame(99, 0, 0));
    // The three frames share one tick. If 5 or 99, which send nothing, kept the queue occupied,
    // the keep-alive behind them would go unanswered.
    rig.Send(SystemFrame(6, 0, 0));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{Sys(6), Ack()}));
    EXPECT_FALSE(rig.dlg.m_bPhoneActive);
    EXPECT_FALSE(rig.dlg.PacketQueue().IsRunning());
}

TEST_F(SystemPacketsTest, AnnouncedPhoneFallsSilentAfter150Ticks) {
    rig.Send(SystemFrame(4, 0, 0));
    // The tick inside Send already counted 1 after the reset, so 149 more make 150, which is still
    // within the limit; the next one passes it.
    for (int i = 0; i < 149; ++i) rig.dlg.OnTimer();
    EXPECT_EQ(fake.ui.trayState, kTrayPhoneActive);
    rig.dlg.OnTimer();
    EXPECT_EQ(fake.ui.trayState, kTrayReady);
    EXPECT_FALSE(rig.dlg.m_bPhoneActive);
}

TEST_F(SystemPacketsTest, TooLongRequestIsLoggedAndNotAnswered) {
    LoggingOn logging(rig.dlg);
    Bytes tooLong = SystemFrame(4, 0, 0);
    tooLong.insert(tooLong.begin() + 8, 0);  // end marker at 9
    FrameBlock block{};
    std::copy(tooLong.begin(), tooLong.end(), block.begin());

    // Called directly, without the serial line or a tick, so the length check is tested on its
    // own. The block beyond the 14 frame bytes is zero.
    rig.dlg.PacketQueue().AnalysePacket(block);

    EXPECT_TRUE(Sent().empty());
    EXPECT_FALSE(rig.dlg.m_bPhoneActive);
    EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"),
                                {"Error - received buffer size is too big."}));
}

TEST_F(SystemPacketsTest, PowerRequestsTellThePhoneBeforeTheSystemActs) {
    observedLine = rig.line;
    struct Case {
        uint8_t request;
        std::vector<uint32_t> exitFlags;
        std::vector<std::pair<bool, bool>> powerStates;
    };
    const Case cases[] = {
        {22, {5}, {}},              // forced shutdown
        {23, {4}, {}},              // forced log-off
        {28, {6}, {}},              // forced restart
        {24, {}, {{false, false}}}, // hibernation, without force
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        fake.shutdown.exitRequests.clear();
        fake.shutdown.powerRequests.clear();
        shutdown.blocksSentBefore.clear();

        rig.Send(SystemFrame(c.request, 0, 0));

        EXPECT_EQ(Sent(), (std::vector<Bytes>{Sys(5), Ack()}));
        EXPECT_EQ(fake.shutdown.exitRequests, c.exitFlags);
        EXPECT_EQ(fake.shutdown.powerRequests, c.powerStates);
        // One entry means one system call, and its 2 means that both the system frame and the
        // acknowledgement were out by then.
        EXPECT_EQ(shutdown.blocksSentBefore, std::vector<std::size_t>{2});
    }
}

TEST_F(SystemPacketsTest, DisplayRequestsAreAnsweredFirst) {
    using Action = FakeDisplayControl::Action;
    struct Seen {
        std::size_t blocksSent;
        bool portOpen;
    };
    std::vector<Seen> seen;
    // Runs inside the display call, the one moment at which the order of answering, closing the
    // port and acting can be seen.
    fake.display.onAction = [&](Action) {
        seen.push_back({rig.line->written.size(), rig.line->isOpen});
    };
    // Request 27 has to stay last: it leaves the link stopped, and nothing in the loop starts it
    // again for a further case.
    const struct {
        uint8_t request;
        Action action;
        bool linkStaysUp;
    } cases[] = {
        {25, Action::DisplayOn, true},
        {26, Action::DisplayStandby, true},
        // The screen saver closes the link first; the user starts it again.
        {27, Action::ScreenSaver, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.request));
        fake.display.actions.clear();
        seen.clear();

        rig.Send(SystemFrame(c.request, 0, 0));

        EXPECT_EQ(Sent(), std::vector<Bytes>{Ack()});
        EXPECT_EQ(fake.display.actions, std::vector<Action>{c.action});
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].blocksSent, 1u);
        EXPECT_EQ(seen[0].portOpen, c.linkStaysUp);
        EXPECT_EQ(rig.dlg.m_bStarted, c.linkStaysUp);
    }
}

TEST_F(SystemPacketsTest, MouseSettingsSetByThePhoneAreStoredAndReadBack) {
    const struct {
        uint8_t rate;
        uint8_t fluid;
        uint8_t shownRate;
        bool fluidAfter;
    } cases[] = {
        {3, 0, 3, false},
        {8, 1, 8, true},
        // The slider holds its position within 1 to 8.
        {0, 1, 1, true},
        {200, 0, 8, false},
        // Only 1 ticks the check box.
        {5, 2, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.rate} << ", " << int{c.fluid});
        const std::size_t savesBefore = fake.settings.saves.size();

        rig.Send(SystemFrame(42, c.rate, c.fluid));
        EXPECT_EQ(Sent(), std::vector<Bytes>{Ack()});
        EXPECT_EQ(rig.dlg.m_generalOptions.mouseRate, c.shownRate);
        EXPECT_EQ(rig.dlg.m_generalOptions.fluidMouseMove, c.fluidAfter);
        EXPECT_EQ(fake.settings.saves.size(), savesBefore + 1);

        // Reads the stored values back rather than the sent ones: after 42 with 200 and 0, request
        // 40 must yield 41 with 8 and 0.
        rig.Send(SystemFrame(40, 0, 0));
        EXPECT_EQ(Sent(), (std::vector<Bytes>{Sys(41, c.shownRate, c.fluidAfter ? 1 : 0), Ack()}));
    }
}

// Holds a worker thread at one point until the test lets it go; every wait
// is bounded so a fault fails the test instead of hanging it.
class Gate {
public:
    // Waiting releases the mutex, which lets WaitHeld and Open in. Since m_bOpen is never set
    // back, a Hold that comes after Open passes straight through, so later cursor calls of the
    // glide are not held.
    void Hold() {
        std::unique_lock lock(m_mutex);
        m_bHeld = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_bOpen; });
    }
    // False means that no thread arrived within five seconds. Because the condition is tested
    // first, a thread that arrived before this call is noticed too.
    bool WaitHeld() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_bHeld; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bHeld = false;
    bool m_bOpen = false;
};

TEST_F(SystemPacketsTest, ReleasedMouseKeyStopsTheGlideAndIsDumpedWhenLogging) {
    // Shared with the hook, which stays in fake.input after the test body has ended, early or not,
    // and would otherwise refer to a destroyed gate.
    auto gate = std::make_shared<Gate>();
    fake.input.SetCursorHook([gate](CursorCall call) {
        if (call == CursorCall::Set) gate->Hold();
    });
    rig.dlg.m_inputExecutor.MoveCursorFluid(308, 40);
    ASSERT_TRUE(gate->WaitHeld());
    {
        LoggingOn logging(rig.dlg);
        rig.Send(SystemFrame(32, 0, 0));
    }
    // Looked at while the worker is still held in its cursor call; once released it could act on
    // the stop and move on to another state.
    EXPECT_EQ(rig.dlg.m_inputExecutor.FluidMover().State(), FluidState::StopRequested);
    gate->Open();
    EXPECT_EQ(Sent(), std::vector<Bytes>{Ack()});
    const std::string dump = ReadText(folder.Path() / "PacketLog.txt");
    EXPECT_NE(dump.find("MSG_SP_SYSTEM_MOUSENOMOVE\n\nSYSTEM_PACKET: TVK01\nuiCommand = 32\n"
                        "uiParam = 0, uiParam2 = 0\nTVK02\n"),
              std::string::npos)
        << dump;
}

TEST_F(SystemPacketsTest, LargeIconRequestGoesToTheOwnerOfItsProgramNumber) {
    const std::string appError = "Error SendAppIconLarge - not found application.";
    const std::string plugError = "Error SendPlugIconLarge - not found application.";
    // The test adds no program, so whichever owner is asked logs its own error and gives itself
    // away. The numbers sit on the borders: 1 belongs to neither, 2 to 200 to the applications,
    // 201 to the plugins.
    const struct {
        uint8_t program;
        bool appHandler;
        bool plugHandler;
    } cases[] = {{1, false, false}, {2, true, false}, {200, true, false}, {201, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.program));
        LoggingOn logging(rig.dlg);
        std::filesystem::remove(folder.Path() / "log.txt");
        rig.Send(SystemFrame(17, c.program, 0));
        const std::vector<std::string> lines = ReadLines(folder.Path() / "log.txt");
        EXPECT_EQ(ContainsInOrder(lines, {appError}), c.appHandler);
        EXPECT_EQ(ContainsInOrder(lines, {plugError}), c.plugHandler);
        rig.dlg.PacketQueue().EndRun();
    }
}

TEST_F(SystemPacketsTest, HandledRequestsAreNumberedInTheRequestLog) {
    {
        LoggingOn logging(rig.dlg);
        // Requests 30, 99 and 40 are sent among the others and must leave no line, although 40 is
        // one that gets an answer.
        for (const uint8_t request : std::vector<uint8_t>{4, 30, 6, 99, 1, 5, 40}) {
            rig.Send(SystemFrame(request, 0, 0));
            rig.dlg.PacketQueue().EndRun();
        }
    }
    EXPECT_EQ(ReadLines(folder.Path() / "bufor_analysePacket.txt"),
              (std::vector<std::string>{"4.", "6.", "1.", "5."}));

    // Without "/log" nothing is written.
    std::filesystem::remove(folder.Path() / "bufor_analysePacket.txt");
    rig.Send(SystemFrame(4, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "bufor_analysePacket.txt"));
}

TEST_F(SystemPacketsTest, TextIsTypedOnlyWhereItsTargetIsInFront) {
    using Call = FakeWindowFocus::Call;
    using Focus = std::vector<FakeWindowFocus::Request>;
    const std::vector<InputEvent> typedAb{InputEvent::KeyDown('A'), InputEvent::KeyUp('A'),
                                          InputEvent::KeyDown('B'), InputEvent::KeyUp('B')};
    const Focus editorInFront{{Call::ShowNormal, kEditorWindow},
                              {Call::SetForeground, kEditorWindow}};
    struct Case {
        const char* name;
        Bytes frame;
        bool refuseFocus;
        std::vector<InputEvent> typed;
        Focus focus;
        std::vector<std::u16string> started;
        std::string logLine;
    };
    // Target 1 types without touching the focus. Targets 2 and 3 are programs: a running one is
    // brought forward first and typed into only if that succeeds, one that is not running is
    // started and the text is dropped.
    const Case cases[] = {
        {"the window in front", TextFrame(1, "ab"), false, typedAb, {}, {}, ""},
        {"an application's window", TextFrame(2, "ab"), false, typedAb, editorInFront, {}, ""},
        {"a window that will not come forward", TextFrame(2, "ab"), true, {}, editorInFront,
         {}, ""},
        {"an application that does not run", TextFrame(3, "ab"), false, {}, {},
         {u"/usr/bin/viewer"}, ""},
        {"a program number no application has", TextFrame(9, "ab"), false, {}, {}, {},
         "Not found ID application."},
        {"a frame too long", TextFrame(1, "ab", 133), false, {}, {}, {},
         "Error - received buffer size is too big."},
    };
    rig.AddApp(2, u"/usr/bin/editor");
    rig.AddApp(3, u"/usr/bin/viewer");
    // Gives the editor a process and a window but the viewer neither, which is what makes target 3
    // count as not running.
    FillDesktop(fake.desktop, {{40, "editor"}}, {{kEditorWindow, 40}});
    fake.input.SetCharacterMap({{u'a', 'A'}, {u'b', 'B'}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingOn logging(rig.dlg);
        std::filesystem::remove(folder.Path() / "log.txt");
        fake.input.ClearRecords();
        fake.windowFocus.requests.clear();
        fake.windowFocus.refuseForeground = c.refuseFocus;
        fake.desktop.openedPaths.clear();

        rig.Send(c.frame);

        EXPECT_EQ(fake.input.Events(), c.typed);
        EXPECT_EQ(fake.windowFocus.requests, c.focus);
        EXPECT_EQ(fake.desktop.openedPaths, c.started);
        // The phone gets its acknowledgement even where nothing was typed, so the answer says
        // nothing about the text having arrived.
        EXPECT_EQ(Sent(), std::vector<Bytes>{Ack()});
        // An empty logLine leaves the log unchecked; it does not claim the log is empty.
        if (!c.logLine.empty()) {
            EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"), {c.logLine}));
        }
    }
}

}  // namespace
