// The headless program's loop beside a reference that blocks on the port, in
// the same run, over pseudo-terminals on the X display: phone key to
// KeyPress (p50/p95), a held mouse key's steps, exec to the first reply with
// a frame already waiting, and idle cost (CPU time and wake-ups per second,
// phone silent and with a keep-alive every second). The reference is a plain
// process that sleeps in read() on its port, presses the key with XTest when
// a frame and its flush have come, and writes the acknowledgement block.
//
// Not a Google Benchmark: the figures are distributions over real time. Run
// by scripts/bench.sh; the test command runs it with --benchmark_min_time
// (any value) for a short pass that only shows it still works.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks/reference/LinkReference.h"
#include "e2e/RemoteControlSupport.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

double MsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

std::vector<uint8_t> WithFlush(std::vector<uint8_t> frame) {
    const std::vector<uint8_t> flush = phone::SystemFrame(34);
    frame.insert(frame.end(), flush.begin(), flush.end());
    return frame;
}

// ---------------------------------------------------------------------------
// Process cost from /proc: CPU time (ns) and context switches (wake-ups),
// summed over the process's threads.

struct Cost {
    double cpuNs = 0;
    double switches = 0;
};

Cost CostOf(pid_t pid) {
    Cost cost;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns) cost.cpuNs += ns;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                cost.switches += std::atof(line.c_str() + line.find(':') + 1);
            }
        }
    }
    return cost;
}

// ---------------------------------------------------------------------------

struct Side {
    std::string name;
    std::vector<double> keyMs;
    std::vector<double> stepMs;
    double execMs = 0;
    double execedMs = 0;  // the reference only: started by exec as the program is
    Cost idle;
    Cost keepAlive;
};

// Sends `presses` key frames, stop-and-wait, and times each to its KeyPress.
void MeasureKeys(phone::CPhoneLink& link, KeyWindow& window, int presses, Side& side) {
    const std::vector<uint8_t> key = WithFlush(phone::CommandFrame(1, 1));
    for (int i = 0; i < presses; ++i) {
        window.Drain();
        link.Discard();
        const auto sent = SteadyClock::now();
        if (!link.Send(key)) break;
        const auto pressed = window.WaitForKeyPress(2000ms);
        if (pressed) side.keyMs.push_back(MsBetween(sent, *pressed));
        link.ReadUntilAcknowledge(2000ms);
    }
}

// A mouse key held: each acknowledgement lets the phone send the next step.
void MeasureHeldKey(phone::CPhoneLink& link, std::chrono::milliseconds hold, Side& side) {
    const std::vector<uint8_t> step = WithFlush(phone::CommandFrame(1, 16));
    link.Discard();
    const auto end = SteadyClock::now() + hold;
    std::optional<SteadyClock::time_point> last;
    while (SteadyClock::now() < end) {
        if (!link.Send(step) || !link.ReadUntilAcknowledge(2000ms)) break;
        const auto now = SteadyClock::now();
        if (last) side.stepMs.push_back(MsBetween(*last, now));
        last = now;
    }
}

Cost MeasureIdle(const std::vector<std::pair<pid_t, Cost*>>& who, std::vector<phone::CPhoneLink*> keepAlive,
                 std::chrono::seconds span) {
    std::vector<Cost> before;
    for (const auto& [pid, cost] : who) before.push_back(CostOf(pid));
    const auto end = SteadyClock::now() + span;
    while (SteadyClock::now() < end) {
        if (keepAlive.empty()) {
            std::this_thread::sleep_until(end);
            break;
        }
        for (phone::CPhoneLink* link : keepAlive) {
            link->Send(WithFlush(phone::SystemFrame(6)));
            link->ReadUntilAcknowledge(1000ms);
        }
        std::this_thread::sleep_for(1s);
    }
    for (std::size_t i = 0; i < who.size(); ++i) {
        const Cost after = CostOf(who[i].first);
        who[i].second->cpuNs = after.cpuNs - before[i].cpuNs;
        who[i].second->switches = after.switches - before[i].switches;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--blocking-reference") RunBlockingReference(argv[2]);
    bool quick = false;
    int presses = 100;
    int idleSeconds = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--benchmark_min_time", 0) == 0) quick = true;
        if (arg == "--presses" && i + 1 < argc) presses = std::atoi(argv[++i]);
        if (arg == "--idle-seconds" && i + 1 < argc) idleSeconds = std::atoi(argv[++i]);
    }
    if (quick) {
        presses = 5;
        idleSeconds = 1;
    }
    signal(SIGPIPE, SIG_IGN);
    KeyWindow window;
    if (!window.IsOpen()) {
        std::puts("LinkLoopBench: no X display, nothing measured");
        return 0;
    }
    e2e::TempFolder folder("telvanta-loop-bench");
    const fs::path xdg = folder.Path() / "xdg";

    std::string oursDevice, refDevice, error;
    auto ours = phone::CPhoneLink::OpenPseudoTerminal(oursDevice, error);
    auto ref = phone::CPhoneLink::OpenPseudoTerminal(refDevice, error);
    if (!ours || !ref) {
        std::fprintf(stderr, "LinkLoopBench: %s\n", error.c_str());
        return 1;
    }
    e2e::PrepareProgramFolder(folder.Path(), oursDevice);
    if (!e2e::WriteProgramSettings(folder.Path(), {})) return 1;

    Side us{"telvanta --headless", {}, {}, 0, 0, {}, {}};
    Side reference{"blocking read()", {}, {}, 0, 0, {}, {}};

    // Exec to the first answer. Opening a port empties it, so the phone's
    // frame goes out the moment the port is open (seen in /proc, polled
    // every 0.2 ms) and waits there for the program's first look.
    const auto holds = [](pid_t pid, const std::string& device) {
        std::error_code failed;
        for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", failed)) {
            if (fs::read_symlink(fd.path(), failed) == device) return true;
        }
        return false;
    };
    const auto execToReply = [&](phone::CPhoneLink& link, const std::string& device,
                                 const std::function<pid_t()>& start, const std::function<void(pid_t)>& stop) {
        link.Discard();
        const auto begin = SteadyClock::now();
        const pid_t pid = start();
        double ms = -1;
        while (SteadyClock::now() - begin < 10s && !holds(pid, device)) std::this_thread::sleep_for(200us);
        link.Send(WithFlush(phone::CommandFrame(1, 1)));
        if (link.ReadUntilAcknowledge(10s)) ms = MsBetween(begin, SteadyClock::now());
        stop(pid);
        link.Discard();
        return ms;
    };
    {
        std::unique_ptr<e2e::ProgramProcess> first;
        us.execMs = execToReply(
            *ours, oursDevice,
            [&] {
                first = std::make_unique<e2e::ProgramProcess>(folder.Path(), xdg, std::vector<std::string>{"/start"});
                return first->Pid();
            },
            [&](pid_t) { first->Terminate(); });
        const auto stopReference = [](pid_t pid) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        };
        reference.execMs = execToReply(
            *ref, refDevice, [&] { return StartBlockingReference(refDevice); }, stopReference);
        // The forked reference starts without an exec or a library to load;
        // started as a program of its own it pays what the program pays.
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        reference.execedMs = execToReply(
            *ref, refDevice, [&] { return ExecBlockingReference(self, refDevice); }, stopReference);
        window.Drain();
    }

    e2e::ProgramProcess program(folder.Path(), xdg, {"/start"});
    if (!program.WaitForDevice(oursDevice) || !ours->Connect(10s)) {
        std::fprintf(stderr, "LinkLoopBench: the program did not answer: %s\n", program.Stderr().c_str());
        return 1;
    }
    const pid_t refPid = StartBlockingReference(refDevice);

    // Alternating rounds, so that both see the same load on the machine.
    for (int done = 0; done < presses; done += 10) {
        const int round = std::min(10, presses - done);
        MeasureKeys(*ours, window, round, us);
        MeasureKeys(*ref, window, round, reference);
    }
    const auto hold = quick ? 300ms : 5000ms;
    MeasureHeldKey(*ours, hold, us);
    MeasureHeldKey(*ref, hold, reference);

    // Idle side by side: the phone connected and silent, then a keep-alive
    // every second.
    ours->Connect(10s);
    std::this_thread::sleep_for(quick ? 200ms : 2000ms);
    MeasureIdle({{program.Pid(), &us.idle}, {refPid, &reference.idle}}, {}, std::chrono::seconds(idleSeconds));
    MeasureIdle({{program.Pid(), &us.keepAlive}, {refPid, &reference.keepAlive}}, {ours.get(), ref.get()},
                std::chrono::seconds(idleSeconds));

    program.Terminate();
    kill(refPid, SIGKILL);
    waitpid(refPid, nullptr, 0);

    const double seconds = idleSeconds;
    const auto percent = [&](const Cost& cost) { return cost.cpuNs / (seconds * 1e9) * 100.0; };
    const auto wakeups = [&](const Cost& cost) { return cost.switches / seconds; };
    std::printf("| What | %s | %s | Goal |\n|---|---|---|---|\n", us.name.c_str(), reference.name.c_str());
    std::printf("| Phone key -> KeyPress p50 (%zu/%zu presses) | %.2f ms | %.2f ms | <= 2 ms |\n", us.keyMs.size(),
                reference.keyMs.size(), Percentile(us.keyMs, 0.5), Percentile(reference.keyMs, 0.5));
    std::printf("| Phone key -> KeyPress p95 | %.2f ms | %.2f ms | <= 5 ms |\n", Percentile(us.keyMs, 0.95),
                Percentile(reference.keyMs, 0.95));
    std::printf("| Held mouse key, steps p50 / p95 / max | %.2f / %.2f / %.2f ms | %.2f / %.2f / %.2f ms | <= 20 ms |\n",
                Percentile(us.stepMs, 0.5), Percentile(us.stepMs, 0.95), Percentile(us.stepMs, 1.0),
                Percentile(reference.stepMs, 0.5), Percentile(reference.stepMs, 0.95),
                Percentile(reference.stepMs, 1.0));
    std::printf("| Exec -> first reply, frame waiting | %.1f ms | %.1f ms forked, %.1f ms exec'd | <= 10 ms |\n",
                us.execMs, reference.execMs, reference.execedMs);
    std::printf("| Idle %d s, phone silent: CPU | %.4f %% | %.4f %% | <= 1.2x |\n", idleSeconds, percent(us.idle),
                percent(reference.idle));
    std::printf("| Idle, phone silent: wake-ups | %.2f /s | %.2f /s | |\n", wakeups(us.idle), wakeups(reference.idle));
    std::printf("| Idle %d s, keep-alive every 1 s: CPU | %.4f %% | %.4f %% | <= 1.2x |\n", idleSeconds,
                percent(us.keepAlive), percent(reference.keepAlive));
    std::printf("| Idle, keep-alive: wake-ups | %.2f /s | %.2f /s | |\n", wakeups(us.keepAlive),
                wakeups(reference.keepAlive));
    const bool ok = !us.keyMs.empty() && us.keyMs.size() == reference.keyMs.size();
    return ok ? 0 : 1;
}
