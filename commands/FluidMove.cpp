#include "commands/FluidMove.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kCursorUp = 305;
constexpr int kCursorDown = 306;
constexpr int kCursorLeft = 307;
constexpr int kCursorRight = 308;

constexpr int kHighestSpeedClass = 7;
constexpr unsigned kStepsPerSpeedClass = 5;
constexpr int kDelayBaseMs = 10;

// The user-interface thread waits for an old worker in these slices, at most
// this many times (about 500 ms) before it gives up on it.
constexpr auto kEndWaitSlice = 5ms;
constexpr int kEndWaitSlices = 100;
// While another worker holds the cursor, a worker looks at its own state this
// often, so a stop or an abandonment still reaches it.
constexpr auto kCursorLockSlice = 1ms;

// The state word: generation in the high half, FluidState in the low half.
constexpr uint64_t Pack(uint32_t generation, FluidState state) {
    return (static_cast<uint64_t>(generation) << 32) | static_cast<uint32_t>(state);
}
constexpr uint32_t GenerationOf(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
constexpr FluidState StateOf(uint64_t value) {
    return static_cast<FluidState>(static_cast<uint32_t>(value));
}

CursorPosition OnePixelOn(CursorPosition position, int direction) {
    switch (direction) {
    case kCursorUp: --position.y; break;
    case kCursorDown: ++position.y; break;
    case kCursorLeft: --position.x; break;
    case kCursorRight: ++position.x; break;
    default: break;
    }
    return position;
}

enum class PixelResult { Moved, Ended };

// Ends the worker's part when the glide is no longer its own or a stop was
// asked for; Finish leaves an abandoned glide's state alone.
bool ShouldEnd(CFluidMoveState& state, uint32_t generation) {
    if (!state.IsCurrent(generation)) return true;
    if (state.IsStopRequested(generation)) {
        state.Finish(generation);
        return true;
    }
    return false;
}

PixelResult MoveOnePixel(CFluidMoveState& state, uint32_t generation, IInputInjector& injector,
                         int direction) {
    std::unique_lock lock(state.CursorMutex(), std::defer_lock);
    while (!lock.try_lock()) {
        if (ShouldEnd(state, generation)) return PixelResult::Ended;
        std::this_thread::sleep_for(kCursorLockSlice);
    }
    // Abandonment may have come during the sleep or the wait for the lock.
    if (!state.IsCurrent(generation)) return PixelResult::Ended;
    const CursorPosition position = injector.GetCursor();
    if (!state.IsCurrent(generation)) return PixelResult::Ended;
    // No Flush here: that belongs to the entries of the user-interface thread,
    // and a cursor set takes effect by itself.
    injector.SetCursor(OnePixelOn(position, direction));
    return PixelResult::Moved;
}

}  // namespace

int FluidSpeedClass(unsigned step) {
    return static_cast<int>(std::min<unsigned>(step / kStepsPerSpeedClass, kHighestSpeedClass));
}

int FluidPixelDelayMs(int rate, unsigned step) {
    return std::max(1, kDelayBaseMs - rate - FluidSpeedClass(step));
}

FluidState CFluidMoveState::State() const { return StateOf(m_value.load()); }

uint32_t CFluidMoveState::Generation() const { return GenerationOf(m_value.load()); }

uint32_t CFluidMoveState::BeginGlide() {
    uint64_t current = m_value.load();
    uint64_t next = 0;
    do {
        next = Pack(GenerationOf(current) + 1, FluidState::Running);
    } while (!m_value.compare_exchange_weak(current, next));
    return GenerationOf(next);
}

void CFluidMoveState::RequestStop() {
    uint64_t current = m_value.load();
    while (StateOf(current) == FluidState::Running &&
           !m_value.compare_exchange_weak(current,
                                          Pack(GenerationOf(current), FluidState::StopRequested))) {
    }
}

void CFluidMoveState::Abandon() {
    uint64_t current = m_value.load();
    while (!m_value.compare_exchange_weak(current,
                                          Pack(GenerationOf(current) + 1, FluidState::Idle))) {
    }
}

bool CFluidMoveState::IsCurrent(uint32_t generation) const {
    return GenerationOf(m_value.load()) == generation;
}

bool CFluidMoveState::IsStopRequested(uint32_t generation) const {
    return m_value.load() == Pack(generation, FluidState::StopRequested);
}

void CFluidMoveState::Finish(uint32_t generation) {
    uint64_t current = m_value.load();
    while (GenerationOf(current) == generation && StateOf(current) != FluidState::Idle &&
           !m_value.compare_exchange_weak(current, Pack(generation, FluidState::Idle))) {
    }
}

void FluidMoveWorker(std::shared_ptr<CFluidMoveState> state, uint32_t generation,
                     IInputInjector& injector, FluidGlide glide) {
    const auto delay = std::chrono::milliseconds(FluidPixelDelayMs(glide.rate, glide.step));
    const uint64_t pixels = uint64_t{glide.step} * kFluidPixelsPerStep;
    for (uint64_t pixel = 0; pixel < pixels; ++pixel) {
        if (ShouldEnd(*state, generation)) return;
        std::this_thread::sleep_for(delay);
        const PixelResult result = MoveOnePixel(*state, generation, injector, glide.direction);
        if (result == PixelResult::Ended) return;
        if (ShouldEnd(*state, generation)) return;
    }
    state->Finish(generation);
}

CFluidMover::CFluidMover(IInputInjector& injector)
    : m_injector(injector), m_state(std::make_shared<CFluidMoveState>()) {}

CFluidMover::~CFluidMover() { EndPreviousGlide(); }

void CFluidMover::Start(FluidGlide glide) {
    EndPreviousGlide();
    const uint32_t generation = m_state->BeginGlide();
    try {
        std::thread(FluidMoveWorker, m_state, generation, std::ref(m_injector), glide).detach();
        m_bWorkerStarted = true;
    } catch (...) {
        // No thread to be had: no glide, and the state says so.
        m_state->Finish(generation);
    }
}

void CFluidMover::Stop() { m_state->RequestStop(); }

void CFluidMover::EndPreviousGlide() {
    if (m_bWorkerStarted) m_state->RequestStop();
    for (int slices = 0; m_state->State() != FluidState::Idle; ++slices) {
        if (slices == kEndWaitSlices) {
            m_state->Abandon();
            break;
        }
        std::this_thread::sleep_for(kEndWaitSlice);
    }
    m_bWorkerStarted = false;
}
