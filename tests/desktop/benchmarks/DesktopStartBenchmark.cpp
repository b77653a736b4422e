// How fast the desktop program comes up and how much memory it holds while
// idle, on a private Xvfb with IceWM: from the exec of `telvanta` until its
// icon sits in the system tray, and the resident set size of the running
// program with its window and tray icon shown.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "XDesktop.h"
#include "e2e/RemoteControlSupport.h"
#include "support/PrivateXServer.h"

namespace {

namespace fs = std::filesystem;
using desktope2e::XDesktop;
using support::ChildProcess;
using support::ChildSetup;
using support::WaitUntil;

// Kilobytes of the process's resident set, from /proc.
long ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of "VmRSS:"; the extraction then passes over the blanks and
            // stops before the unit, so "VmRSS:   51200 kB" gives 51200.
            std::istringstream fields(line.substr(6));
            long kilobytes = 0;
            fields >> kilobytes;
            return kilobytes;
        }
    }
    // Reached when the status file cannot be read, for example because the process is gone, or
    // when it has no such line.
    return 0;
}

// Holds the X server, the window manager and the folders that all runs share. Members are
// destroyed in reverse order, so the display connection and the window manager go before the
// folders and the server they use; keep that order when adding members. `ready` stays false if the
// constructor returns early.
struct Desktop {
    Desktop() {
        if (server.Display().empty()) return;
        fs::create_directories(home.Path() / "runtime");
        // The XDG base directory specification demands a runtime folder that only its owner can
        // access.
        fs::permissions(home.Path() / "runtime", fs::perms::owner_all);
        wm = std::make_unique<ChildProcess>(
            ChildSetup({"icewm"})
                .Environment({{"DISPLAY", server.Display()}, {"HOME", home.Path().string()}})
                .Redirect(support::OutputTo(STDERR_FILENO, "/dev/null")));
        x = std::make_unique<XDesktop>(server.Display());
        // The program must not start before a tray exists, or the wait for its icon would be
        // measured as start-up time.
        ready = x->IsOpen() && WaitUntil([&] { return x->TrayOwner() != XCB_WINDOW_NONE; });
        e2e::PrepareProgramFolder(folder.Path(), "/dev/null");
        fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Skins", folder.Path() / "Skins",
                 fs::copy_options::recursive);
        ready = ready && e2e::WriteProgramSettings(folder.Path(), {}).has_value();
    }

    std::unique_ptr<ChildProcess> Start() {
        return std::make_unique<ChildProcess>(
            ChildSetup({"telvanta", "--dry-run", "--folder", folder.Path().string()})
                .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                .Environment({{"DISPLAY", server.Display()},
                              {"HOME", home.Path().string()},
                              {"XDG_CONFIG_HOME", (home.Path() / "config").string()},
                              {"XDG_RUNTIME_DIR", (home.Path() / "runtime").string()},
                              {"QT_QPA_PLATFORM", "xcb"}})
                .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(support::OutputTo(STDERR_FILENO, "/dev/null")));
    }

    support::PrivateXServer server{{"-screen", "0", "1024x768x24"}};
    e2e::TempFolder home{"telvanta-bench-home"};
    e2e::TempFolder folder{"telvanta-bench"};
    std::unique_ptr<ChildProcess> wm;
    std::unique_ptr<XDesktop> x;
    bool ready = false;
};

void BM_ExecToTrayIcon(benchmark::State& state) {
    Desktop desktop;
    if (!desktop.ready) {
        state.SkipWithError("no Xvfb with IceWM's tray");
        return;
    }
    // Overwritten in every iteration, so the counter reports the last run's memory, not an
    // average.
    long residentKb = 0;
    for (auto _ : state) {
        // The clock starts before the process is created, so the cost of launching it is part of
        // the result.
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<ChildProcess> program = desktop.Start();
        const bool shown =
            WaitUntil([&] { return desktop.x->TrayIconOf(program->Pid()).has_value(); });
        const auto end = std::chrono::steady_clock::now();
        if (!shown) {
            state.SkipWithError("the tray icon did not appear");
            return;
        }
        // With UseManualTime this value is the one reported, so the idle wait and the termination
        // below do not count.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        state.PauseTiming();
        // Idle: the window and tray shown, the first ticks past.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        // Has to be read while the program still runs, since its /proc entry goes away with it.
        residentKb = ResidentKilobytes(program->Pid());
        program->Terminate();
        state.ResumeTiming();
    }
    state.counters["idle_rss_kB"] = static_cast<double>(residentKb);
}
// The count is fixed because each run idles for 1.5 seconds; otherwise the library would choose
// the number of iterations itself.
BENCHMARK(BM_ExecToTrayIcon)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
