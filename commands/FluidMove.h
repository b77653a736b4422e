#pragma once
// The fluid cursor glide: a worker thread moves the cursor one pixel at a
// time while the user-interface thread may ask it to stop or replace it.
//
// The user-interface thread and the workers share one state value. It holds
// the glide state (running, stop requested, idle) and, in the same atomic
// word, the generation of the glide it belongs to. Every glide gets a new
// generation, and a worker only ever changes the state through a
// compare-exchange that names its own generation. A worker that hung and
// was given up on (abandoned) therefore cannot stop, idle or otherwise
// disturb the glide that replaced it, and it checks its generation before
// every cursor call, so it starts no cursor movement once it is abandoned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/IInputInjector.h"

enum class FluidState : uint32_t {
    Running = 0,
    StopRequested = 1,
    Idle = 2,
};

// A glide covers this many pixels per unit of step.
inline constexpr unsigned kFluidPixelsPerStep = 16;

// The speed class of a glide: 0 below a step of 5, then one more for every
// further 5, at most 7.
int FluidSpeedClass(unsigned step);
// Milliseconds between two pixels: 10 minus the rate minus the speed class,
// never less than 1.
int FluidPixelDelayMs(int rate, unsigned step);

// What one worker glides: its own copy, taken when it starts.
struct FluidGlide {
    int direction = 0;  // 305 up, 306 down, 307 left, 308 right
    int rate = 1;       // mouse rate, 1 to 8
    unsigned step = 0;  // the glide is step x 16 pixels
};

// The state value shared by the user-interface thread and the workers, and
// the lock that keeps the cursor moves of two workers from interleaving.
class CFluidMoveState {
public:
    FluidState State() const;
    uint32_t Generation() const;

    // User-interface side.
    // Starts a new generation in the running state and returns it.
    uint32_t BeginGlide();
    // Running becomes stop requested; idle and stop requested stay as they are.
    void RequestStop();
    // Gives up on the current worker: a new generation in the idle state, so
    // nothing the old worker does afterwards can match.
    void Abandon();

    // Worker side: each acts only while `generation` is still the current one.
    bool IsCurrent(uint32_t generation) const;
    bool IsStopRequested(uint32_t generation) const;
    // The worker's glide is over: its own generation becomes idle.
    void Finish(uint32_t generation);

    // Held by a worker around each read-and-set of the cursor. A worker that
    // hangs inside the injector keeps it, so its successor cannot read the
    // cursor until that call is over: a late cursor set of the old worker
    // never lands in the middle of the new glide.
    std::mutex& CursorMutex() { return m_cursorMutex; }

private:
    std::atomic<uint64_t> m_value{static_cast<uint64_t>(FluidState::Idle)};
    std::mutex m_cursorMutex;
};

// Runs one glide on the calling thread: step x 16 pixels in the direction,
// the delay of FluidPixelDelayMs before each, ending early when a stop is
// requested or the glide was abandoned. It touches nothing but `state`, its
// own copy of the glide and the cursor calls of `injector`.
void FluidMoveWorker(std::shared_ptr<CFluidMoveState> state, uint32_t generation,
                     IInputInjector& injector, FluidGlide glide);

// Starts, stops and hands over glides; used on the user-interface thread.
//
// Workers run detached. Each holds a share of the state and a reference to
// the injector, never a reference to this object, so a worker that outlives
// the mover (abandoned, or still ending) is harmless to it. The injector must
// outlive every worker; the program's injector lives until the process ends.
class CFluidMover {
public:
    explicit CFluidMover(IInputInjector& injector);
    // Stops the glide and waits for it like a new glide would (at most about
    // 500 ms); a worker that does not end in that time is abandoned.
    ~CFluidMover();
    CFluidMover(const CFluidMover&) = delete;
    CFluidMover& operator=(const CFluidMover&) = delete;

    // Ends or abandons the previous glide, then starts a new worker.
    void Start(FluidGlide glide);
    // Asks the running glide to stop before its next pixel; returns at once.
    void Stop();

    FluidState State() const { return m_state->State(); }
    // A view of the shared state that does not keep it alive: it expires when
    // the mover and every worker are gone.
    std::weak_ptr<const CFluidMoveState> SharedState() const { return m_state; }

private:
    void EndPreviousGlide();

    IInputInjector& m_injector;
    std::shared_ptr<CFluidMoveState> m_state;
    bool m_bWorkerStarted = false;
};
