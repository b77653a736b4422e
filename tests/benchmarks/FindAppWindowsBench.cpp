// The window search behind every application command: 1,000 processes and
// 200 top-level windows on the fake desktop, so what is measured is the
// search itself and not the X server.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"

namespace {

void BM_FindAppWindows(benchmark::State& state) {
    const int processCount = static_cast<int>(state.range(0));
    const int windowCount = static_cast<int>(state.range(1));
    FakePlatform fake;
    CTelvantaDlg dlg(fake.Get(), std::filesystem::temp_directory_path());
    auto entry = std::make_unique<CAppEntry>();
    entry->id = 2;
    entry->SetPath(u"/usr/bin/editor");
    dlg.m_apps.push_back(std::move(entry));

    // Every tenth process has windows; two of them are the editor.
    for (int pid = 1; pid <= processCount; ++pid) {
        const bool editor = pid == processCount / 2 || pid == processCount - 1;
        fake.desktop.AddProcess(static_cast<uint32_t>(pid),
                                editor ? "editor" : "process-" + std::to_string(pid));
    }
    for (int i = 0; i < windowCount; ++i) {
        const auto owner = static_cast<uint32_t>((i * 10) % processCount + 1);
        fake.desktop.AddWindow({static_cast<WindowHandle>(0x400000 + i), owner, i % 3 != 0, {}, {}});
    }
    fake.desktop.AddWindow({0x9000, static_cast<uint32_t>(processCount / 2), true, {}, {}});
    fake.desktop.AddWindow({0x9001, static_cast<uint32_t>(processCount - 1), true, {}, {}});

    for (auto _ : state) {
        dlg.m_apps[0]->windows.Reset();
        bool bFound = false;
        dlg.FindAppWindows(u"editor", bFound, 0, false);
        benchmark::DoNotOptimize(bFound);
        benchmark::DoNotOptimize(dlg.m_apps[0]->windows.windowCount);
    }
}
BENCHMARK(BM_FindAppWindows)->Args({1000, 200})->Args({1000, 1000})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
