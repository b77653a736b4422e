#include "commands/FluidMove.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/fake/FakeInput.h"

namespace {

using E = InputEvent;
using namespace std::chrono_literals;

constexpr CursorPosition kStart{500, 500};
// Long enough for any worker on a loaded machine; reaching it is a failure.
constexpr auto kDeadline = 10s;

bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Holds a worker inside a cursor call until the test lets it go.
class Gate {
public:
    void Hold() {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 2 * kDeadline, [this] { return m_open; });
    }
    bool WaitHeld(std::chrono::milliseconds limit = kDeadline) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_held; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// Holds the first cursor call of kind `kind` made by each of the first two
// worker threads, at gate 0 and gate 1.
class FirstCallHolds {
public:
    explicit FirstCallHolds(CursorCall kind) : m_kind(kind) {}
    void operator()(CursorCall call) {
        if (call != m_kind) return;
        Gate* gate = nullptr;
        {
            std::lock_guard lock(m_mutex);
            const auto id = std::this_thread::get_id();
            const bool known = std::find(m_threads.begin(), m_threads.end(), id) != m_threads.end();
            if (known || m_threads.size() == 2) return;
            gate = &m_gates[m_threads.size()];
            m_threads.push_back(id);
        }
        gate->Hold();
    }
    Gate& At(std::size_t i) { return m_gates[i]; }
    std::thread::id Thread(std::size_t i) {
        std::lock_guard lock(m_mutex);
        return i < m_threads.size() ? m_threads[i] : std::thread::id{};
    }
    void OpenAll() {
        for (Gate& gate : m_gates) gate.Open();
    }

private:
    CursorCall m_kind;
    std::mutex m_mutex;
    std::vector<std::thread::id> m_threads;
    Gate m_gates[2];
};

// A mover on a recording injector. Workers may outlive the mover, so the
// injector and anything its hook uses live on the heap and are let go of
// only once every worker is gone.
class FluidMoveTest : public ::testing::Test {
protected:
    struct Rig {
        FakeInputInjector injector;
        std::unique_ptr<FirstCallHolds> holds;
    };

    FluidMoveTest() {
        m_rig->injector.PlaceCursor(kStart);
        m_state = m_mover->SharedState();
    }
    ~FluidMoveTest() override {
        if (m_rig->holds) m_rig->holds->OpenAll();
        m_mover.reset();
        if (!WaitUntil([this] { return m_state.expired(); })) {
            ADD_FAILURE() << "a glide worker did not end; its injector is left alive for it";
            (void)m_rig.release();
        }
    }

    FakeInputInjector& Injector() { return m_rig->injector; }
    FirstCallHolds& HoldFirstCalls(CursorCall kind) {
        m_rig->holds = std::make_unique<FirstCallHolds>(kind);
        FirstCallHolds* holds = m_rig->holds.get();
        Injector().SetCursorHook([holds](CursorCall call) { (*holds)(call); });
        return *holds;
    }
    // Workers still running (each holds a share of the state, as does the mover).
    long Workers() const { return m_state.use_count() - (m_mover ? 1 : 0); }
    bool WaitForGlideEnd() {
        return WaitUntil([this] { return m_mover->State() == FluidState::Idle && Workers() == 0; });
    }
    std::shared_ptr<const CFluidMoveState> State() const { return m_state.lock(); }

    std::unique_ptr<Rig> m_rig = std::make_unique<Rig>();
    std::unique_ptr<CFluidMover> m_mover = std::make_unique<CFluidMover>(m_rig->injector);
    std::weak_ptr<const CFluidMoveState> m_state;
};

std::vector<InputEvent> Glide(CursorPosition from, int dx, int dy, std::size_t pixels) {
    std::vector<InputEvent> events;
    for (std::size_t i = 1; i <= pixels; ++i) {
        const int n = static_cast<int>(i);
        events.push_back(E::Cursor(from.x + n * dx, from.y + n * dy));
    }
    return events;
}

TEST(FluidDelayTest, SpeedClassAndDelay) {
    const struct {
        unsigned step;
        int rate;
        int speedClass;
        int delayMs;
    } cases[] = {
        {40, 8, 7, 1},  // 10 - 8 - 7 is below 1
        {3, 6, 0, 4},   {0, 1, 0, 9},   {4, 1, 0, 9},   {5, 1, 1, 8},   {9, 1, 1, 8},
        {10, 1, 2, 7},  {14, 1, 2, 7},  {15, 1, 3, 6},  {19, 1, 3, 6},  {20, 1, 4, 5},
        {24, 1, 4, 5},  {25, 1, 5, 4},  {29, 1, 5, 4},  {30, 1, 6, 3},  {34, 1, 6, 3},
        {35, 1, 7, 2},  {4000000000u, 1, 7, 2},
        {5, 8, 1, 1},   {10, 8, 2, 1},  // exactly 1, and 0 held to 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", rate " << c.rate);
        EXPECT_EQ(FluidSpeedClass(c.step), c.speedClass);
        EXPECT_EQ(FluidPixelDelayMs(c.rate, c.step), c.delayMs);
    }
}

TEST_F(FluidMoveTest, GlidesSixteenPixelsPerStepInTheDirection) {
    const struct {
        int direction;
        int dx;
        int dy;
        unsigned step;
    } cases[] = {{305, 0, -1, 1}, {306, 0, 1, 1}, {307, -1, 0, 1}, {308, 1, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction);
        Injector().PlaceCursor(kStart);
        Injector().ClearRecords();
        m_mover->Start({c.direction, 8, c.step});
        ASSERT_TRUE(WaitForGlideEnd());
        EXPECT_EQ(Injector().Events(), Glide(kStart, c.dx, c.dy, c.step * kFluidPixelsPerStep));
    }
}

TEST_F(FluidMoveTest, SecondGlideStopsTheFirstAndStartsWhereItLeftTheCursor) {
    m_mover->Start({308, 8, 40});  // 640 pixels right
    ASSERT_TRUE(WaitUntil([this] { return Injector().Events().size() >= 3; }));
    m_mover->Start({305, 8, 1});
    ASSERT_TRUE(WaitForGlideEnd());

    // The two workers ran one after the other and may have had the same
    // thread id, so the first glide is told apart by its direction.
    const std::vector<InputEvent> events = Injector().Events();
    const auto firstEnd = std::find_if(events.begin(), events.end(), [](const InputEvent& e) {
        return e.position.y != kStart.y;
    });
    const auto firstPixels = static_cast<std::size_t>(firstEnd - events.begin());
    ASSERT_LT(firstPixels, 640u) << "the first glide was not stopped";
    const CursorPosition stoppedAt{kStart.x + static_cast<int>(firstPixels), kStart.y};
    std::vector<InputEvent> expected = Glide(kStart, 1, 0, firstPixels);
    const std::vector<InputEvent> second = Glide(stoppedAt, 0, -1, kFluidPixelsPerStep);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(events, expected);
}

TEST_F(FluidMoveTest, StopIsHonouredBeforeTheNextPixel) {
    // Shared with the hook, which runs on the worker's thread and may outlive
    // this body if an assertion ends it early.
    auto thirdPixel = std::make_shared<Gate>();
    auto sets = std::make_shared<int>(0);
    Injector().SetCursorHook([thirdPixel, sets](CursorCall call) {
        if (call == CursorCall::Set && ++*sets == 3) thirdPixel->Hold();
    });
    m_mover->Start({306, 8, 4});
    ASSERT_TRUE(thirdPixel->WaitHeld());
    m_mover->Stop();
    EXPECT_EQ(m_mover->State(), FluidState::StopRequested);
    thirdPixel->Open();
    ASSERT_TRUE(WaitForGlideEnd());
    EXPECT_EQ(Injector().Events(), Glide(kStart, 0, 1, 3));
}

TEST_F(FluidMoveTest, StopWithoutAGlideChangesNothing) {
    m_mover->Stop();
    EXPECT_EQ(m_mover->State(), FluidState::Idle);
    m_mover->Start({305, 8, 1});
    ASSERT_TRUE(WaitForGlideEnd());
    const uint32_t generation = State()->Generation();
    const std::size_t events = Injector().Events().size();
    m_mover->Stop();
    EXPECT_EQ(m_mover->State(), FluidState::Idle);
    EXPECT_EQ(State()->Generation(), generation);
    EXPECT_EQ(Injector().Events().size(), events);
}

// A worker that hangs inside the injector is given up on after about 500 ms.
// Once its successor has started it must neither move the cursor again nor
// touch the state that now belongs to the successor.
class AbandonedWorkerTest : public FluidMoveTest,
                            public ::testing::WithParamInterface<CursorCall> {};

TEST_P(AbandonedWorkerTest, NeverMovesTheCursorNorWritesTheStateAgain) {
    const CursorCall hangsIn = GetParam();
    FirstCallHolds& holds = HoldFirstCalls(hangsIn);
    m_mover->Start({305, 8, 1});
    ASSERT_TRUE(holds.At(0).WaitHeld());

    m_mover->Start({308, 8, 1});  // waits for the hung worker, then gives up on it
    const uint32_t successor = State()->Generation();
    EXPECT_EQ(m_mover->State(), FluidState::Running);

    // While the old worker is inside its cursor call the successor must not
    // touch the cursor, or the old call would land in the middle of its glide.
    EXPECT_FALSE(holds.At(1).WaitHeld(200ms)) << "the successor used the cursor meanwhile";

    // Let the old worker go while the successor is still running, and wait
    // until only the successor is left.
    holds.At(0).Open();
    ASSERT_TRUE(WaitUntil([this] { return Workers() == 1; }));
    EXPECT_EQ(m_mover->State(), FluidState::Running);
    EXPECT_EQ(State()->Generation(), successor);

    holds.At(1).Open();
    ASSERT_TRUE(WaitForGlideEnd());
    EXPECT_EQ(State()->Generation(), successor);

    // The old worker read the cursor once. A set it was already inside when
    // it was abandoned cannot be called back; it lands, whole, before the
    // successor reads the cursor. Nothing of the old worker comes after.
    const std::thread::id old = holds.Thread(0);
    const std::vector<std::thread::id> readers = Injector().CursorReaders();
    EXPECT_EQ(std::count(readers.begin(), readers.end(), old), 1);
    const std::size_t oldPixels = hangsIn == CursorCall::Set ? 1 : 0;
    std::vector<InputEvent> expected = Glide(kStart, 0, -1, oldPixels);
    const CursorPosition from{kStart.x, kStart.y - static_cast<int>(oldPixels)};
    const std::vector<InputEvent> successorGlide = Glide(from, 1, 0, kFluidPixelsPerStep);
    expected.insert(expected.end(), successorGlide.begin(), successorGlide.end());
    EXPECT_EQ(Injector().Events(), expected);
    EXPECT_EQ(Injector().EventsOf(old).size(), oldPixels);
}

INSTANTIATE_TEST_SUITE_P(HangingCursorCall, AbandonedWorkerTest,
                         ::testing::Values(CursorCall::Get, CursorCall::Set),
                         [](const ::testing::TestParamInfo<CursorCall>& param) {
                             return param.param == CursorCall::Get ? "GetCursor" : "SetCursor";
                         });

TEST_F(FluidMoveTest, DestroyedMoverLeavesAHungWorkerHarmless) {
    FirstCallHolds& holds = HoldFirstCalls(CursorCall::Get);
    m_mover->Start({307, 8, 1});
    ASSERT_TRUE(holds.At(0).WaitHeld());
    m_mover.reset();  // gives up on the worker after about 500 ms
    EXPECT_FALSE(m_state.expired()) << "the hung worker keeps its share of the state";
    holds.At(0).Open();
    ASSERT_TRUE(WaitUntil([this] { return m_state.expired(); }));
    EXPECT_TRUE(Injector().Events().empty());
}

}  // namespace
