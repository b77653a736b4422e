// Speed of one three-key entry (Ctrl+Shift+Esc: six key events and a flush)
// through the X11 backend. It runs on a private Xvfb so that the keys reach
// no test running beside it; without Xvfb it uses $DISPLAY.

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputInjector.h"
#include "support/PrivateXServer.h"
#include "benchmarks/reference/XlibReference.h"

namespace {

using support::PrivateXServer;

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Started once: the benchmark library calls the function several times.
struct Backend {
    PrivateXServer server{{"-screen", "0", "1280x1024x24"}};
    X11Connection connection{server.Display().empty() ? nullptr : server.Display().c_str()};
    X11InputInjector injector{connection};
};

void BM_ThreeKeyEntry(benchmark::State& state) {
    static Backend backend;
    X11InputInjector& injector = backend.injector;
    if (!injector.IsUsable()) {
        state.SkipWithError("no X server with XTest and XKB (neither Xvfb nor DISPLAY)");
        return;
    }
    const uint8_t keys[] = {17, 16, 27};  // Ctrl, Shift, Esc
    for (auto _ : state) {
        for (uint8_t key : keys) injector.SendKey(key, true);
        for (int i = 2; i >= 0; --i) injector.SendKey(keys[i], false);
        injector.Flush();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = entries");
}
BENCHMARK(BM_ThreeKeyEntry)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same entry beside its floor: the six XTest key events written with
// Xlib and one XFlush, on a connection of its own to the same server. Each
// is timed by the processor time of this thread: on a busy machine the
// wall time of a write is mostly the woken X server taking the processor,
// which falls on whichever client wrote first. They take turns going
// first, and both connections are synchronised now and then outside the
// timing, so neither runs ahead of the server. The wall times are given
// too.
void BM_ThreeKeyEntryBesideXTestFlush(benchmark::State& state) {
    static Backend backend;
    X11InputInjector& injector = backend.injector;
    if (!injector.IsUsable()) {
        state.SkipWithError("no X server with XTest and XKB (neither Xvfb nor DISPLAY)");
        return;
    }
    static XlibReference reference(backend.server.Display().empty() ? nullptr : backend.server.Display().c_str());
    if (!reference.IsOpen() || !reference.HasXTest()) {
        state.SkipWithError("Xlib cannot use XTest on the display");
        return;
    }
    const uint8_t keys[] = {17, 16, 27};  // Ctrl, Shift, Esc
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
    auto ourEntry = [&] {
        for (uint8_t key : keys) injector.SendKey(key, true);
        for (int i = 2; i >= 0; --i) injector.SendKey(keys[i], false);
        injector.Flush();
    };
    auto floorEntry = [&] { reference.ThreeKeyEntry(); };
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
        if (++round % 64 == 0) {
            backend.connection.Sync();
            reference.Sync();
        }
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_us"] = ours.cpu * 1e6 / iterations;
    state.counters["xtest_flush_us"] = floor.cpu * 1e6 / iterations;
    state.counters["ratio"] = ours.cpu / floor.cpu;
    state.counters["ours_wall_us"] = ours.wall * 1e6 / iterations;
    state.counters["xtest_flush_wall_us"] = floor.wall * 1e6 / iterations;
}
BENCHMARK(BM_ThreeKeyEntryBesideXTestFlush)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
