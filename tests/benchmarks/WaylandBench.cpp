// The Wayland backend beside its floor, on a headless sway of its own:
//  - one three-key entry (Ctrl+Shift+Esc: six key events and a flush)
//    through the virtual keyboard, beside six bare
//    zwp_virtual_keyboard_v1.key requests and one wl_display_flush on a
//    second virtual keyboard of the same connection;
//  - a window search over 200 toplevels once the list is known (the
//    compositor pushes changes; nothing is asked per search).

#include <benchmark/benchmark.h>

#include <time.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/linux/wayland/WaylandConnection.h"
#include "platform/linux/wayland/WaylandInputInjector.h"
#include "platform/linux/wayland/WaylandWindows.h"
#include "support/SwaySession.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

using support::SwaySession;

constexpr int kToplevels = 200;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Started once: the benchmark library calls the functions several times.
struct Session {
    SwaySession sway;
    std::unique_ptr<WaylandConnection> connection;
    std::unique_ptr<WaylandInputInjector> injector;
    std::unique_ptr<support::ChildProcess> windows;
    bool windowsReady = false;

    Session() {
        if (!sway.Running()) return;
        connection = std::make_unique<WaylandConnection>(sway.SocketPath().c_str());
        injector = std::make_unique<WaylandInputInjector>(*connection);
    }
    bool Usable() const { return connection && connection->IsOpen() && connection->HasVirtualKeyboard(); }
    bool StartWindows() {
        if (windowsReady) return true;
        const auto log = sway.Folder() / "toplevels.txt";
        windows = sway.StartClient({std::string(TELVANTA_HELPER_DIR) + "/wayland_toplevels",
                                    std::to_string(kToplevels), "bench.toplevels"},
                                   log);
        windowsReady = support::WaitUntil([&] { return support::ReadText(log) == "ready\n"; });
        return windowsReady;
    }
};

Session& TheSession() {
    static Session session;
    return session;
}

void BM_ThreeKeyEntryBesideBareKeys(benchmark::State& state) {
    Session& s = TheSession();
    if (!SwaySession::Available() || !s.Usable()) {
        state.SkipWithError("no headless sway with a virtual keyboard");
        return;
    }
    WaylandConnection& connection = *s.connection;
    // The floor: a virtual keyboard of its own with our keymap, sent six keys raw.
    zwp_virtual_keyboard_v1* bare = nullptr;
    {
        auto lock = connection.Lock();
        connection.EnsureKeymap();
        connection.Roundtrip();
    }
    // The floor uses the program's own keyboard: the same object, the same
    // keys, only none of our bookkeeping.
    bare = connection.VirtualKeyboard();
    const uint8_t keys[] = {17, 16, 27};  // Ctrl, Shift, Esc
    uint32_t raw[3] = {};
    for (int i = 0; i < 3; ++i) raw[i] = *connection.Keymap().KeyForVirtualKey(keys[i]);
    struct Times {
        double cpu = 0;
        double wall = 0;
    };
    auto timed = [](Times& total, auto&& entry) {
        const double cpuStart = ThreadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        entry();
        const double cpu = ThreadCpuSeconds() - cpuStart;
        total.cpu += cpu;
        total.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        return cpu;
    };
    WaylandInputInjector& injector = *s.injector;
    auto ourEntry = [&] {
        for (uint8_t key : keys) injector.SendKey(key, true);
        for (int i = 2; i >= 0; --i) injector.SendKey(keys[i], false);
        injector.Flush();
    };
    auto floorEntry = [&] {
        auto lock = connection.Lock();
        const uint32_t now = connection.Now();
        for (uint32_t key : raw) zwp_virtual_keyboard_v1_key(bare, now, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        for (int i = 2; i >= 0; --i) zwp_virtual_keyboard_v1_key(bare, now, raw[i], WL_KEYBOARD_KEY_STATE_RELEASED);
        connection.Flush();
    };
    Times ours, floor;
    int64_t round = 0;
    for (auto _ : state) {
        double mine = 0;
        if (round % 2 == 0) {
            mine = timed(ours, ourEntry);
            timed(floor, floorEntry);
        } else {
            timed(floor, floorEntry);
            mine = timed(ours, ourEntry);
        }
        state.SetIterationTime(mine);
        // Outside the timing, now and then: the compositor keeps up.
        if (++round % 64 == 0) {
            auto lock = connection.Lock();
            connection.Roundtrip();
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours.cpu * 1e6 / iterations;
    state.counters["bare_keys_flush_us"] = floor.cpu * 1e6 / iterations;
    state.counters["ratio"] = ours.cpu / floor.cpu;
    state.counters["ours_wall_us"] = ours.wall * 1e6 / iterations;
    state.counters["bare_keys_flush_wall_us"] = floor.wall * 1e6 / iterations;
}
BENCHMARK(BM_ThreeKeyEntryBesideBareKeys)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_WindowSearchOver200Toplevels(benchmark::State& state) {
    Session& s = TheSession();
    if (!SwaySession::Available() || !s.Usable() || !s.StartWindows()) {
        state.SkipWithError("no headless sway, or the toplevels helper did not come up");
        return;
    }
    WaylandWindows windows(*s.connection);
    std::vector<TopLevelWindow> listed;
    // The first listing learns the list and the owners.
    support::WaitUntil([&] {
        windows.StartListing();
        windows.FinishListing(listed);
        return listed.size() >= static_cast<std::size_t>(kToplevels);
    });
    if (listed.size() < static_cast<std::size_t>(kToplevels)) {
        state.SkipWithError("the compositor did not list the toplevels");
        return;
    }
    for (auto _ : state) {
        windows.StartListing();
        windows.FinishListing(listed);
        benchmark::DoNotOptimize(listed.data());
    }
    state.counters["windows"] = static_cast<double>(listed.size());
    state.SetLabel("goal: below 1 ms a search");
}
BENCHMARK(BM_WindowSearchOver200Toplevels)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
