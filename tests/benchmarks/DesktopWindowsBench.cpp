// The cost of one window search's reading against a real X server (Xvfb
// from the test script): every top-level window with its visibility and
// owner, with 200 windows of one client on the screen; and of the process
// list from /proc.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"
#include "platform/XWindowClientProcess.h"

namespace {

constexpr int kWindows = 200;

// Set up once for every run of the benchmark; the helper ends with us.
struct WindowsOnScreen {
    WindowsOnScreen() {
        if (!std::getenv("DISPLAY")) {
            problem = "needs an X server: DISPLAY is not set (scripts/test.sh starts Xvfb)";
            return;
        }
        folder = std::filesystem::temp_directory_path() / ("telvanta-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        if (!client.Start(XWindowClientProcess::BuiltHelper(),
                          {"--windows", std::to_string(kWindows), "--timeout", "600"}, folder)) {
            problem = "the x_window_client helper did not show its windows";
            return;
        }
        connection = std::make_unique<X11Connection>();
        if (!connection->IsOpen()) {
            problem = "cannot connect to the X server";
            return;
        }
        desktop = std::make_unique<LinuxDesktop>(*connection);
    }
    ~WindowsOnScreen() {
        client.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string problem;
    std::filesystem::path folder;
    XWindowClientProcess client;
    std::unique_ptr<X11Connection> connection;
    std::unique_ptr<LinuxDesktop> desktop;
};

void BM_ListTopLevelWindows(benchmark::State& state) {
    static WindowsOnScreen screen;
    if (!screen.problem.empty()) {
        state.SkipWithError(screen.problem.c_str());
        return;
    }
    std::vector<TopLevelWindow> windows;
    for (auto _ : state) {
        screen.desktop->ListTopLevelWindows(windows);
        benchmark::DoNotOptimize(windows.data());
    }
    state.counters["windows"] = static_cast<double>(windows.size());
}
BENCHMARK(BM_ListTopLevelWindows)->Unit(benchmark::kMillisecond);

void BM_ListProcesses(benchmark::State& state) {
    X11Connection none("telvanta-no-such-display:0");
    LinuxDesktop desktop(none);
    std::vector<ProcessInfo> processes;
    for (auto _ : state) {
        desktop.ListProcesses(processes);
        benchmark::DoNotOptimize(processes.data());
    }
    state.counters["processes"] = static_cast<double>(processes.size());
}
BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMillisecond);

// A whole search for an application's windows as a phone command makes it:
// every process from /proc and every window from the X server, once each.
void BM_FindAppWindows(benchmark::State& state) {
    static WindowsOnScreen screen;
    if (!screen.problem.empty()) {
        state.SkipWithError(screen.problem.c_str());
        return;
    }
    FakePlatform fake;
    const TelvantaPlatform p = fake.Get();
    CTelvantaDlg dlg(TelvantaPlatform{p.serialPorts, p.clock, p.ui, p.shutdown, p.restarter,
                                      p.settings, p.input, p.windowFocus, *screen.desktop,
                                      p.icons, p.plugins, p.display},
                     screen.folder);
    dlg.m_apps.push_back(std::make_unique<CAppEntry>());
    dlg.m_apps[0]->id = 2;
    dlg.m_apps[0]->SetPath(XWindowClientProcess::BuiltHelper().u16string());
    const std::u16string name = XWindowClientProcess::BuiltHelper().filename().u16string();
    bool bFound = false;
    for (auto _ : state) {
        dlg.m_apps[0]->windows.Reset();
        dlg.FindAppWindows(name, bFound, 0, false);
        benchmark::DoNotOptimize(bFound);
    }
    if (!bFound) state.SkipWithError("the helper's windows were not found");
    state.counters["windows found"] = dlg.m_apps[0]->windows.windowCount;
}
BENCHMARK(BM_FindAppWindows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
