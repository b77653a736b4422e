/*
 * Drives a CInputExecutor with a fake injector and a fake window focus, then compares what the two
 * recorded with exact lists. ExecuteKeyEntry takes one entry from a KeyTable by its command number
 * and turns the codes into clicks, cursor moves and key strokes; TypeText reads characters from a
 * frame, starting at byte 6. The case tables build a new Rig per case, so no recorded event,
 * cursor position or option carries over. Options, the character map and a refused foreground have
 * to be set before the executor is called.
 */
#include "commands/InputExecutor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/FakeInput.h"

namespace {

using E = InputEvent;
using Focus = FakeWindowFocus;
using namespace std::chrono_literals;

constexpr uint8_t kVkEnter = 13;
constexpr uint8_t kVkCtrl = 17;
constexpr uint8_t kVkAlt = 18;
constexpr uint8_t kVkEscape = 27;
constexpr uint8_t kVkA = 0x41;
constexpr uint8_t kVkC = 0x43;
constexpr uint8_t kVkF4 = 115;
constexpr WindowHandle kAppWindow = 0x2a00005;
// The expected cursor positions further down are absolute and count from this point, so they
// change with it.
constexpr CursorPosition kStart{100, 100};
constexpr int kCommand = 7;  // any entry but the first, so the numbering counts

// Everything one executor needs, fresh for each case.
struct Rig {
    // Members are built before this body runs, so the executor already exists when the rate and
    // the fluid flag are set. The cases need it to look at the options when it acts, not when it
    // is built.
    explicit Rig(int rate = 1, bool fluid = false) {
        options.mouseRate = rate;
        options.fluidMouseMove = fluid;
        injector.PlaceCursor(kStart);
    }
    // The order of declaration matters: the executor is built last, from the four members above
    // it, and destroyed first, so they outlive it.
    FakeInputInjector injector;
    FakeWindowFocus focus;
    GeneralOptions options;
    CTextCodec codec;
    CInputExecutor executor{injector, focus, options, codec};
};

// Commands count from 1 and slots from 0, so kCommand 7 fills slot 6 and the other slots keep
// their initial value. A command of 0 would become a huge index through the cast, which is why
// out-of-range commands are tested without this helper.
KeyTable TableWith(int command, KeyEntry entry) {
    KeyTable table{};
    table[static_cast<std::size_t>(command - 1)] = entry;
    return table;
}

// `entry` is a count followed by three codes. `events` and `focus` are complete lists in order, so
// an empty one demands that nothing was sent or requested.
struct EntryCase {
    const char* name;
    KeyEntry entry;
    uint8_t param;
    int rate;
    WindowHandle window;
    bool refuseForeground;
    std::vector<InputEvent> events;
    std::vector<Focus::Request> focus;
};

// The window is shown before it is asked to the foreground. Both requests are expected even when
// the foreground is then refused.
const std::vector<Focus::Request> kBroughtForward{{Focus::Call::ShowNormal, kAppWindow},
                                                  {Focus::Call::SetForeground, kAppWindow}};
// Keys go up in the reverse order of going down, so the modifier is held around the whole stroke.
const std::vector<InputEvent> kAltF4{E::KeyDown(kVkAlt), E::KeyDown(kVkF4), E::KeyUp(kVkF4),
                                     E::KeyUp(kVkAlt)};
const std::vector<InputEvent> kLeftClick{E::ButtonDown(MouseButton::Left),
                                         E::ButtonUp(MouseButton::Left)};

// `a` is taken by value, so the shared constants passed in stay as they are.
std::vector<InputEvent> Join(std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Mouse codes act whether or not a window can be brought forward, and an entry of mouse codes
// alone makes no focus request. Keys need the foreground: when it is refused they are dropped, but
// a click earlier in the same entry stays sent.
TEST(InputExecutorTest, ExecutesEntries) {
    // A move covers param times rate pixels: param 5 at rate 6 is 30, so code 305 takes y from 100
    // to 70. Params 0 and 255 count as 1, giving 94 at the same rate, and rate 0 is raised to 1,
    // giving x 99 for code 307. A key uses the low byte of its code, so 0x141 types 0x41.
    const EntryCase cases[] = {
        {"Alt+F4, no window", {2, {kVkAlt, kVkF4, 0}}, 0, 1, kNoWindow, false, kAltF4, {}},
        {"Alt+F4 to a window", {2, {kVkAlt, kVkF4, 0}}, 0, 1, kAppWindow, false, kAltF4,
         kBroughtForward},
        {"Alt+F4, foreground refused", {2, {kVkAlt, kVkF4, 0}}, 0, 1, kAppWindow, true, {},
         kBroughtForward},
        {"three keys nest", {3, {kVkCtrl, 16, kVkEscape}}, 0, 1, kNoWindow, false,
         {E::KeyDown(kVkCtrl), E::KeyDown(16), E::KeyDown(kVkEscape), E::KeyUp(kVkEscape),
          E::KeyUp(16), E::KeyUp(kVkCtrl)},
         {}},
        {"only the low byte is the key", {1, {0x100 | kVkA, 0, 0}}, 0, 1, kNoWindow, false,
         {E::KeyDown(kVkA), E::KeyUp(kVkA)}, {}},
        {"codes beyond the count are not used", {1, {kVkA, 1, 305}}, 5, 6, kNoWindow, false,
         {E::KeyDown(kVkA), E::KeyUp(kVkA)}, {}},
        {"a count above three uses three", {9, {kVkCtrl, 16, kVkEscape}}, 0, 1, kNoWindow, false,
         {E::KeyDown(kVkCtrl), E::KeyDown(16), E::KeyDown(kVkEscape), E::KeyUp(kVkEscape),
          E::KeyUp(16), E::KeyUp(kVkCtrl)},
         {}},
        {"empty entry", {0, {kVkAlt, kVkF4, 0}}, 0, 1, kAppWindow, false, {}, {}},
        {"negative count", {-1, {kVkAlt, 0, 0}}, 0, 1, kNoWindow, false, {}, {}},
        {"click then Enter", {2, {1, kVkEnter, 0}}, 0, 1, kNoWindow, false,
         Join(kLeftClick, {E::KeyDown(kVkEnter), E::KeyUp(kVkEnter)}), {}},
        {"click then Ctrl+C", {3, {1, kVkCtrl, kVkC}}, 0, 1, kNoWindow, false,
         Join(kLeftClick,
              {E::KeyDown(kVkCtrl), E::KeyDown(kVkC), E::KeyUp(kVkC), E::KeyUp(kVkCtrl)}),
         {}},
        {"click then Ctrl+C, foreground refused", {3, {1, kVkCtrl, kVkC}}, 0, 1, kAppWindow, true,
         kLeftClick, kBroughtForward},
        {"mouse only: no window brought forward", {1, {1, 0, 0}}, 0, 1, kAppWindow, false,
         kLeftClick, {}},
        {"right, middle and double click", {3, {2, 4, 300}}, 0, 1, kNoWindow, false,
         {E::ButtonDown(MouseButton::Right), E::ButtonUp(MouseButton::Right),
          E::ButtonDown(MouseButton::Middle), E::ButtonUp(MouseButton::Middle),
          E::ButtonDown(MouseButton::Left), E::ButtonUp(MouseButton::Left),
          E::ButtonDown(MouseButton::Left), E::ButtonUp(MouseButton::Left)},
         {}},
        {"buttons held and released", {3, {301, 303, 302}}, 0, 1, kNoWindow, false,
         {E::ButtonDown(MouseButton::Left), E::ButtonDown(MouseButton::Right),
          E::ButtonUp(MouseButton::Left)},
         {}},
        {"right button up", {1, {304, 0, 0}}, 0, 1, kNoWindow, false,
         {E::ButtonUp(MouseButton::Right)}, {}},
        {"up by param x rate", {1, {305, 0, 0}}, 5, 6, kNoWindow, false, {E::Cursor(100, 70)}, {}},
        {"param 0 counts as 1", {1, {305, 0, 0}}, 0, 6, kNoWindow, false, {E::Cursor(100, 94)}, {}},
        {"param 255 counts as 1", {1, {305, 0, 0}}, 255, 6, kNoWindow, false, {E::Cursor(100, 94)},
         {}},
        {"down and right", {2, {306, 308, 0}}, 3, 2, kNoWindow, false,
         {E::Cursor(100, 106), E::Cursor(106, 106)}, {}},
        {"moves add up", {2, {305, 307, 0}}, 2, 3, kNoWindow, false,
         {E::Cursor(100, 94), E::Cursor(94, 94)}, {}},
        {"a rate outside 1 to 8 is held to it", {1, {307, 0, 0}}, 1, 0, kNoWindow, false,
         {E::Cursor(99, 100)}, {}},
        {"move then a key to a window", {2, {308, kVkA, 0}}, 1, 4, kAppWindow, false,
         {E::Cursor(104, 100), E::KeyDown(kVkA), E::KeyUp(kVkA)}, kBroughtForward},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.rate);
        rig.focus.refuseForeground = c.refuseForeground;
        rig.executor.ExecuteKeyEntry(TableWith(kCommand, c.entry), kCommand, c.param, c.window);
        EXPECT_EQ(rig.injector.Events(), c.events);
        EXPECT_EQ(rig.focus.requests, c.focus);
        // One flush, after everything the entry sent; nothing to send, nothing to flush.
        const bool acts = c.entry.count > 0;
        // Each flush is recorded as the number of events sent before it, so Alt+F4 gives {4}. An
        // entry whose keys were all refused still flushes once and gives {0}.
        EXPECT_EQ(rig.injector.Flushes(), acts ? std::vector<std::size_t>{c.events.size()}
                                               : std::vector<std::size_t>{});
    }
}

TEST(InputExecutorTest, CommandOutsideTheTableDoesNothing) {
    KeyTable table{};
    // Every slot holds a working Alt+F4, so a command wrongly mapped to any slot would show up as
    // events.
    table.fill(KeyEntry{2, {kVkAlt, kVkF4, 0}});
    // 0 and 19 lie just outside the valid commands 1 to 18; the other two lie far outside.
    for (const int command : {0, 19, -1, 1000}) {
        SCOPED_TRACE(command);
        Rig rig;
        rig.executor.ExecuteKeyEntry(table, command, 0, kAppWindow);
        EXPECT_TRUE(rig.injector.Events().empty());
        EXPECT_TRUE(rig.focus.requests.empty());
    }
}

// At rate 8 and param 2 the glide is still 2 times kFluidPixelsPerStep pixels long, sent as one
// event per pixel.
TEST(InputExecutorTest, FluidMoveGlidesTheStepBaseNotTimesTheRate) {
    Rig rig(8, true);
    rig.executor.ExecuteKeyEntry(TableWith(kCommand, {1, {305, 0, 0}}), kCommand, 2, kNoWindow);
    // The glide runs on a worker thread, so the test polls for its end; the deadline turns a
    // worker that never finishes into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (rig.executor.FluidMover().State() != FluidState::Idle &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The events are complete only once the mover is idle, so the test stops here otherwise.
    ASSERT_EQ(rig.executor.FluidMover().State(), FluidState::Idle);
    const std::vector<InputEvent> events = rig.injector.Events();
    ASSERT_EQ(events.size(), 2u * kFluidPixelsPerStep);
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The first event is already one pixel up: index 0 is y 99, index 1 is y 98.
        EXPECT_EQ(events[i], E::Cursor(100, 100 - static_cast<int>(i) - 1));
        EXPECT_NE(events[i].thread, std::this_thread::get_id()) << "moved by the worker";
    }
}

struct TextCase {
    const char* name;
    std::string bytes;  // the text area, as the phone sends it
    std::vector<InputEvent> events;
};

TEST(InputExecutorTest, TypesText) {
    // A layout value holds the shift state in its high byte and the virtual key in its low byte.
    constexpr uint16_t kShifted = kShiftStateShift << 8;
    constexpr uint16_t kAltGr = kShiftStateAlt << 8;
    constexpr uint16_t kCtrl = kShiftStateCtrl << 8;
    // Part of a US layout, with a few made-up keys for the other shift states.
    const std::map<char16_t, uint16_t> layout{
        {u'A', kShifted | kVkA}, {u'a', kVkA},      {u'\u0105', kAltGr | kVkA},
        {u'\u0104', kShifted | kAltGr | kVkA},      {u'\u0001', kCtrl | kVkA},
    };
    // Each half of a surrogate pair arrives as its own three bytes: ED A0 BD is D83D and ED B8 80
    // is DE00, together 1F600. The literal before "a" is split because the hex escape would
    // otherwise take the letter as a further digit. The text with a zero inside needs its length
    // given, or the string would end at that zero.
    const TextCase cases[] = {
        {"capital with Shift", "A",
         {E::KeyDown(16), E::KeyDown(kVkA), E::KeyUp(kVkA), E::KeyUp(16)}},
        {"plain", "a", {E::KeyDown(kVkA), E::KeyUp(kVkA)}},
        {"right Alt", "\xC4\x85",
         {E::KeyDown(165), E::KeyDown(kVkA), E::KeyUp(kVkA), E::KeyUp(165)}},
        {"Shift and right Alt, Shift released first", "\xC4\x84",
         {E::KeyDown(16), E::KeyDown(165), E::KeyDown(kVkA), E::KeyUp(kVkA), E::KeyUp(16),
          E::KeyUp(165)}},
        {"the Ctrl bit is not used", "\x01", {E::KeyDown(kVkA), E::KeyUp(kVkA)}},
        {"not on the layout: typed, not skipped", "\xC3\xA9", {E::Unmapped(0xE9)}},
        {"a surrogate pair is one character", "\xED\xA0\xBD\xED\xB8\x80",
         {E::Unmapped(0x1F600)}},
        {"half a pair types nothing", "\xED\xA0\xBD" "a", {E::KeyDown(kVkA), E::KeyUp(kVkA)}},
        {"the first zero ends the text", std::string("a\0A", 3),
         {E::KeyDown(kVkA), E::KeyUp(kVkA)}},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.injector.SetCharacterMap(layout);
        // The frame is zero-filled, so the byte after the copied text ends it.
        std::vector<uint8_t> frame(137, 0);
        std::copy(c.bytes.begin(), c.bytes.end(), frame.begin() + 6);
        rig.executor.TypeText(frame.data(), frame.size());
        EXPECT_EQ(rig.injector.Events(), c.events);
        EXPECT_EQ(rig.injector.Flushes(), std::vector<std::size_t>{c.events.size()});
        EXPECT_TRUE(rig.focus.requests.empty());
    }
}

TEST(InputExecutorTest, TextStopsAtTheTextAreaAndTheFrameEnd) {
    // A text area with no zero, then the end marker; every byte of the frame
    // would be typed if the reading ran on.
    std::vector<uint8_t> frame(160, 'z');
    // The text area is bytes 6 to 131, 126 in all. The running alphabet makes a wrong starting
    // offset visible, which a single repeated letter would not.
    for (std::size_t i = 6; i < 132; ++i) frame[i] = static_cast<uint8_t>('a' + (i - 6) % 26);
    const std::string marker = "TVK10";
    std::copy(marker.begin(), marker.end(), frame.begin() + 132);
    std::map<char16_t, uint16_t> layout;
    // Each printable character maps to its own code with no shift state, so a typed byte is
    // exactly one key down and one key up of that value.
    for (char16_t ch = 0x20; ch < 0x7F; ++ch) layout[ch] = static_cast<uint16_t>(ch);

    const struct {
        std::size_t frameSize;
        std::size_t typed;
    } cases[] = {{137, 126}, {frame.size(), 126}, {132, 126}, {10, 4}, {7, 1}, {6, 0}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frameSize);
        Rig rig;
        rig.injector.SetCharacterMap(layout);
        // The buffer keeps its 160 bytes whatever size is passed, so reading past the given size
        // would type extra letters. Size 10 leaves 10 - 6 = 4 characters; sizes 6 and 0 leave
        // none.
        rig.executor.TypeText(frame.data(), c.frameSize);
        std::vector<InputEvent> expected;
        for (std::size_t i = 0; i < c.typed; ++i) {
            expected.push_back(E::KeyDown(frame[6 + i]));
            expected.push_back(E::KeyUp(frame[6 + i]));
        }
        EXPECT_EQ(rig.injector.Events(), expected);
    }
}

}  // namespace
