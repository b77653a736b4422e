// Speed of one three-key entry (Ctrl+Shift+Esc: six key events and a flush)
// through the X11 backend. It runs on a private Xvfb so that the keys reach
// no test running beside it; without Xvfb it uses $DISPLAY.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputInjector.h"
#include "support/PrivateXServer.h"

namespace {

using support::PrivateXServer;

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

}  // namespace

BENCHMARK_MAIN();
