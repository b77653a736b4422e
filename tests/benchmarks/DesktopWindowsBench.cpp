// The cost of one window search's reading against a real X server (Xvfb
// from the test script): every top-level window with its visibility and
// owner, with 200 windows of one client on the screen; the process list
// from /proc; and a whole search beside a plain sequential Xlib walk of the
// same windows, in the same run.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/TelvantaDlg.h"
#include "support/FakeProgram.h"
#include "platform/linux/LinuxDesktop.h"
#include "platform/linux/X11Connection.h"
#include "platform/XWindowClientProcess.h"
#include "benchmarks/reference/XlibReference.h"

namespace {

constexpr int kWindows = 200;
// About what a desktop in use runs, kernel threads included.
constexpr int kProcesses = 280;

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

// One client with its windows for every benchmark of the run.
WindowsOnScreen& Screen() {
    static WindowsOnScreen screen;
    return screen;
}

int CountProcesses() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
    }
    return count;
}

// Sleeping children top the machine's own processes up to kProcesses, so
// that the search reads as many as on a desktop in use.
struct ExtraProcesses {
    ExtraProcesses() {
        char sleepName[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleepName, seconds, nullptr};
        for (int missing = kProcesses - CountProcesses(); missing > 0; --missing) {
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
            children.push_back(pid);
        }
    }
    ~ExtraProcesses() {
        for (const pid_t pid : children) kill(pid, SIGTERM);
        for (const pid_t pid : children) waitpid(pid, nullptr, 0);
    }
    std::vector<pid_t> children;
};

void BM_ListTopLevelWindows(benchmark::State& state) {
    WindowsOnScreen& screen = Screen();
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
    WindowsOnScreen& screen = Screen();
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

// The whole search (processes and windows) against the plain way of reading
// the windows alone: XQueryTree, then XGetWindowAttributes, WM_STATE and
// _NET_WM_PID for each window, one round trip each. The two alternate
// within each iteration, so a load on the machine falls on both; the
// iteration time is ours, the counters give both and the ratio.
void BM_SearchBesideSequentialXlibWalk(benchmark::State& state) {
    WindowsOnScreen& screen = Screen();
    if (!screen.problem.empty()) {
        state.SkipWithError(screen.problem.c_str());
        return;
    }
    static ExtraProcesses extra;
    static XlibReference reference;
    if (!reference.IsOpen()) {
        state.SkipWithError("Xlib cannot open the display");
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
    const std::u16string name = XWindowClientProcess::BuiltHelper().filename().u16string();
    using Clock = std::chrono::steady_clock;
    std::chrono::duration<double> ours{0}, walk{0};
    bool bFound = false;
    int walked = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        dlg.m_apps[0]->windows.Reset();
        dlg.FindAppWindows(name, bFound, 0, false);
        const Clock::time_point searched = Clock::now();
        walked = reference.SequentialWindowWalk();
        const Clock::time_point done = Clock::now();
        ours += searched - start;
        walk += done - searched;
        state.SetIterationTime(std::chrono::duration<double>(searched - start).count());
    }
    if (!bFound) state.SkipWithError("the helper's windows were not found");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours.count() * 1e3 / iterations;
    state.counters["xlib_walk_ms"] = walk.count() * 1e3 / iterations;
    state.counters["times_faster"] = walk.count() / ours.count();
    state.counters["windows"] = walked;
    state.counters["processes"] = CountProcesses();
}
BENCHMARK(BM_SearchBesideSequentialXlibWalk)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
