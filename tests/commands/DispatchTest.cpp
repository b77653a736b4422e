// Command frames from the phone, sent the phone's way (frame, flush frame,
// one tick): which table runs, what is injected, what is logged, and the
// one acknowledgement that must follow the frame's input.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/AppTestSupport.h"

using namespace apptest;

namespace {

// Sends command frames through a dialog built on fakes and compares what comes out: injected
// events, port writes, log lines, plug-in calls and window requests. Input reaches the recording
// fake through a wrapper that stores the port's block count at each event, which ties the order of
// input and acknowledgement together. The fixture sets up system keys and one application with an
// open window. A table of frames covers the routing, and smaller tests cover window focus, the
// packet log, starting a program and running without logging. Where several frames share a test,
// the queue run is ended by hand after each, because a plug-in frame leaves it open.
constexpr int32_t kVkA = 'A';
constexpr int32_t kVkB = 'B';
constexpr int32_t kVkC = 'C';
constexpr WindowHandle kEditorWindow = 0x500;

// Passes input on to the recording fake and notes, for every key or button
// event, how many blocks the port had written by then: an acknowledgement
// sent too early shows up as a later count on the frame's events.
class SequencedInjector : public IInputInjector {
public:
    explicit SequencedInjector(FakeInputInjector& inner) : m_inner(inner) {}

    void SendKey(uint8_t virtualKey, bool down) override {
        // Counted before the event is passed on, so the number describes the port as it was when
        // the input arrived.
        Note();
        m_inner.SendKey(virtualKey, down);
    }
    void SendButton(MouseButton button, bool down) override {
        Note();
        m_inner.SendButton(button, down);
    }
    CursorPosition GetCursor() override { return m_inner.GetCursor(); }
    // Cursor moves and unmapped characters count as input too; cursor queries, character mapping
    // and flushing are passed on without a note.
    void SetCursor(CursorPosition position) override {
        Note();
        m_inner.SetCursor(position);
    }
    uint16_t MapCharacter(char16_t unit) override { return m_inner.MapCharacter(unit); }
    void TypeUnmappedCharacter(char32_t codePoint) override {
        Note();
        m_inner.TypeUnmappedCharacter(codePoint);
    }
    void Flush() override { m_inner.Flush(); }

    // Stays null until the fixture has built its rig; events noted before then count as 0 blocks.
    const FakeSerialLine* line = nullptr;
    std::vector<std::size_t> blocksWrittenAtEvent;

private:
    void Note() { blocksWrittenAtEvent.push_back(line != nullptr ? line->written.size() : 0); }

    FakeInputInjector& m_inner;
};

// Copies the fake's platform with only the injector exchanged. The initialisers are positional, so
// they must keep the struct's member order, with the injector in seventh place.
TelvantaPlatform WithInjector(FakePlatform& fake, IInputInjector& input) {
    TelvantaPlatform platform = fake.Get();
    return TelvantaPlatform{platform.serialPorts, platform.clock,    platform.ui,
                            platform.shutdown,    platform.restarter, platform.settings,
                            input,                platform.windowFocus, platform.desktop,
                            platform.icons,       platform.plugins,   platform.display};
}

class DispatchTest : public ::testing::Test {
protected:
    DispatchTest() {
        // Can only be set here: the rig that owns the line is built after the injector, because it
        // needs the injector itself.
        injector.line = rig.line;
        // Tables are indexed from 0 and key numbers from 1, so key number 3 in a frame runs entry
        // 2. A last parameter of 0 picks this table; 1 or 7 picks the second one.
        rig.dlg.m_systemKeys[2] = Keys({kVkA});
        rig.dlg.m_systemKeys2[2] = Keys({kVkB});
        // Entry 4 of the system table: a left click, then Enter.
        rig.dlg.m_systemKeys[3] = Keys({kCodeLeftClick, 13});

        // 200 is the highest program number that still means an application; 201 already goes to
        // the plug-ins.
        CAppEntry& editor = rig.AddApp(200, u"/usr/bin/editor");
        editor.keys[2] = Keys({kVkC});
        editor.keys2[2] = Keys({kVkB});
        // Process 40 with its window makes the editor count as running, so its frames press keys
        // instead of starting it.
        FillDesktop(fake.desktop, {{40, "editor"}}, {{kEditorWindow, 40}});
    }

    TempFolder folder;
    FakePlatform fake;
    // Declaration order matters: the injector refers to the fake and the rig to the injector, so
    // each must be built after, and destroyed before, the one it uses.
    SequencedInjector injector{fake.input};
    Rig rig{fake, WithInjector(fake, injector)};
};

std::vector<InputEvent> Press(int vk) { return {InputEvent::KeyDown(vk), InputEvent::KeyUp(vk)}; }

TEST_F(DispatchTest, EveryFrameRunsItsTableAndIsAcknowledgedOnceAfterItsInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        // Compared exactly, so an extra or missing event fails the row.
        std::vector<InputEvent> events;
        bool acknowledged;
        // An empty list demands nothing of the log.
        std::vector<std::string> logLines;
        std::size_t pluginCommands;
    };
    std::vector<InputEvent> clickThenEnter{InputEvent::ButtonDown(MouseButton::Left),
                                           InputEvent::ButtonUp(MouseButton::Left),
                                           InputEvent::KeyDown(13), InputEvent::KeyUp(13)};
    // The rows sit on the borders: program 0, 1, 200, 201 and 255, key numbers 0 and 19. Frames
    // that are rejected or run nothing are still acknowledged; only plug-in frames are not.
    const Case cases[] = {
        {"system, first table", CommandFrame(1, 3, 0, 0), Press(kVkA), true,
         {"AnalyseCommandPacket.", "ExecuteCommandForSystem."}, 0},
        {"system, second table", CommandFrame(1, 3, 0, 7), Press(kVkB), true, {}, 0},
        {"system, click then key", CommandFrame(1, 4, 0, 0), clickThenEnter, true, {}, 0},
        {"program 0 names no application", CommandFrame(0, 3, 0, 0), {}, true,
         {"ExecuteCommandForApp.", "Not found ID application."}, 0},
        {"unknown application", CommandFrame(57, 3, 0, 0), {}, true,
         {"Not found ID application."}, 0},
        {"application 200, first table", CommandFrame(200, 3, 0, 0), Press(kVkC), true,
         {"ExecuteCommandForApp."}, 0},
        {"application 200, second table", CommandFrame(200, 3, 0, 1), Press(kVkB), true, {}, 0},
        {"plug-in 201", CommandFrame(201, 3, 0, 0), {}, false, {"AnalyseCommandPacket."}, 1},
        {"plug-in 255", CommandFrame(255, 1, 2, 3), {}, false, {}, 1},
        {"marker at 10 is too late", CommandFrame(1, 3, 0, 0, 10), {}, true,
         {"AnalyseCommandPacket.", "Error - received buffer size is too big."}, 0},
        {"marker past 250", CommandFrame(1, 3, 0, 0, 251), {}, true,
         {"Error - not found end marker."}, 0},
        {"key number 0", CommandFrame(1, 0, 0, 0), {}, true, {}, 0},
        {"key number 19", CommandFrame(1, 19, 0, 0), {}, true, {}, 0},
        {"application key number 19", CommandFrame(200, 19, 0, 0), {}, true, {}, 0},
        {"entry without actions", CommandFrame(1, 5, 0, 0), {}, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingOn logging(rig.dlg);
        // Otherwise lines from an earlier row could satisfy this one. Removing a file that does
        // not exist is no error.
        std::filesystem::remove(folder.Path() / "log.txt");
        fake.input.ClearRecords();
        fake.plugins.commands.clear();
        injector.blocksWrittenAtEvent.clear();
        // Must be empty before sending, since the order check below expects a count of exactly 0
        // at each event.
        rig.line->written.clear();

        rig.Send(c.frame);

        EXPECT_EQ(fake.input.Events(), c.events);
        // Together these two say that the acknowledgement is the only block written.
        EXPECT_EQ(rig.line->written.size(), c.acknowledged ? 1u : 0u);
        EXPECT_EQ(rig.Acknowledgements(), c.acknowledged ? 1u : 0u);
        // The acknowledgement lets the phone send on: no input of this
        // frame may come after it.
        EXPECT_TRUE(std::all_of(injector.blocksWrittenAtEvent.begin(),
                                injector.blocksWrittenAtEvent.end(),
                                [](std::size_t written) { return written == 0; }));
        EXPECT_TRUE(ContainsInOrder(ReadLines(folder.Path() / "log.txt"), c.logLines));
        // Asserted rather than expected, because the element is read next.
        ASSERT_EQ(fake.plugins.commands.size(), c.pluginCommands);
        if (c.pluginCommands == 1) {
            // The plug-in receives the first 14 bytes of the frame, unchanged.
            EXPECT_EQ(fake.plugins.commands[0],
                      std::vector<uint8_t>(c.frame.begin(), c.frame.begin() + 14));
        }
        // The queue run ends with an acknowledged frame, and only then.
        EXPECT_EQ(rig.dlg.PacketQueue().IsRunning(), !c.acknowledged);
        // A plug-in row leaves the run open; ending it lets the next row's frame start a new one.
        rig.dlg.PacketQueue().EndRun();
    }
}

TEST_F(DispatchTest, ApplicationKeysGoToItsWindowBroughtToTheFront) {
    rig.Send(CommandFrame(200, 3, 0, 0));
    // The whole list is compared, so the window must be shown before it is made the foreground
    // one.
    EXPECT_EQ(fake.windowFocus.requests,
              (std::vector<FakeWindowFocus::Request>{
                  {FakeWindowFocus::Call::ShowNormal, kEditorWindow},
                  {FakeWindowFocus::Call::SetForeground, kEditorWindow}}));

    // System keys go to whatever has the focus; no window is touched.
    fake.windowFocus.requests.clear();
    rig.Send(CommandFrame(1, 3, 0, 0));
    EXPECT_TRUE(fake.windowFocus.requests.empty());
}

TEST_F(DispatchTest, PluginFrameIsDumpedToThePacketLogWithItsLabel) {
    {
        LoggingOn logging(rig.dlg);
        rig.Send(CommandFrame(201, 3, 4, 5));
    }
    const std::string dump = ReadText(folder.Path() / "PacketLog.txt");
    EXPECT_NE(dump.find("CTelvantaDlg::AnalyseCommandPacket - if(packet.uiProg > 200)\n"
                        "\nCOMMAN_PACKET: TVK03\nuiProg = 201\nuiCommand = 3\n"
                        "uiParam = 4, uiParam2 = 5\nTVK04\n"),
              std::string::npos)
        << dump;
}

TEST_F(DispatchTest, NotRunningApplicationIsStartedAndTheSameKeyRunsOnceItShowsAWindow) {
    rig.AddApp(9, u"/opt/viewer/viewer").keys[0] = Keys({kVkA});
    fake.desktop.StartOnOpen(u"/opt/viewer/viewer", {{77, "viewer", "viewer"}, {{0x900, 77, true, {}, {}}}});

    // The first frame only starts the program. Its key is dropped, not kept for later, yet the
    // frame is acknowledged.
    rig.Send(CommandFrame(9, 1, 0, 0));
    EXPECT_EQ(fake.desktop.openedPaths, std::vector<std::u16string>{u"/opt/viewer/viewer"});
    EXPECT_TRUE(fake.input.Events().empty());
    EXPECT_EQ(rig.Acknowledgements(), 1u);

    // Now the window exists, so the same frame presses the key and opens nothing more.
    rig.Send(CommandFrame(9, 1, 0, 0));
    EXPECT_EQ(fake.input.Events(), Press(kVkA));
    EXPECT_EQ(fake.desktop.openedPaths.size(), 1u);
    EXPECT_EQ(rig.Acknowledgements(), 2u);
}

TEST_F(DispatchTest, WithoutLoggingNoFileIsWritten) {
    // These frames take the paths that write log lines or a packet dump when logging is on.
    for (const auto& frame : {CommandFrame(1, 3, 0, 0), CommandFrame(0, 3, 0, 0),
                              CommandFrame(200, 3, 0, 0), CommandFrame(201, 3, 0, 0),
                              CommandFrame(1, 3, 0, 0, 10), CommandFrame(1, 3, 0, 0, 251)}) {
        rig.Send(frame);
        rig.dlg.PacketQueue().EndRun();
    }
    EXPECT_TRUE(folder.IsEmpty());
}

}  // namespace
