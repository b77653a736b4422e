// The receive path over one read of frames, beside memmem finding every
// marker in the same bytes, in the same run: the reference is the least any
// scan of the read must do. The table at the end gives the ratio for each
// read size and the cost per byte, which stays flat when the cost is linear.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/PacketQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// `commands` command frames and the flush that runs them, as one read.
Bytes MakeRead(std::size_t commands) {
    Bytes read;
    for (std::size_t i = 0; i < commands; ++i) {
        Append(read, "TVK03");
        read.insert(read.end(), {static_cast<uint8_t>(2 + i % 199), 1, 0, 0});
        Append(read, "TVK04");
    }
    Append(read, "TVK01");
    read.insert(read.end(), {kFlushCommand, 0, 0});
    Append(read, "TVK02");
    return read;
}

ReceiveBuffer ToBuffer(const Bytes& read) {
    ReceiveBuffer buffer{};
    std::copy_n(read.begin(), std::min(read.size(), kMaxReadBytes), buffer.begin());
    return buffer;
}

// Answers nothing, so the flush runs every queued frame in one go and the
// queue is empty again for the next read.
class CountingHandler : public IPacketHandler {
public:
    void AnalyseSystemPacket(const FrameBlock&) override {}
    void AnalyseTextPacket(const FrameBlock&) override {}
    void AnalyseCommandPacket(const FrameBlock& frame) override {
        benchmark::DoNotOptimize(frame[kCommandProgOffset]);
        ++commands;
    }
    long commands = 0;
};

// Read sizes from a few frames to a full read (72 commands and the flush
// take 1021 of its 1023 bytes).
void ReadSizes(benchmark::internal::Benchmark* b) {
    for (int commands : {9, 18, 36, 72}) b->Arg(commands);
}

void BM_ReceivePath(benchmark::State& state) {
    const auto commands = static_cast<std::size_t>(state.range(0));
    const Bytes read = MakeRead(commands);
    const ReceiveBuffer buffer = ToBuffer(read);
    CountingHandler handler;
    CPacketQueue queue(handler);
    for (auto _ : state) {
        queue.ScanReceivedData(buffer);
        benchmark::ClobberMemory();
    }
    if (handler.commands != static_cast<long>(commands) * static_cast<long>(state.iterations()) ||
        queue.Size() != 0) {
        state.SkipWithError("not every command frame was executed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * read.size()));
    state.counters["read_bytes"] = static_cast<double>(read.size());
}
BENCHMARK(BM_ReceivePath)->Apply(ReadSizes);

void BM_MemmemMarkers(benchmark::State& state) {
    const auto commands = static_cast<std::size_t>(state.range(0));
    const Bytes read = MakeRead(commands);
    const ReceiveBuffer buffer = ToBuffer(read);
    long found = 0;
    for (auto _ : state) {
        const uint8_t* at = buffer.data();
        const uint8_t* const end = buffer.data() + read.size();
        while (const void* hit = memmem(at, static_cast<std::size_t>(end - at), "TVK", 3)) {
            ++found;
            at = static_cast<const uint8_t*>(hit) + kMarkerSize;
        }
        benchmark::DoNotOptimize(found);
    }
    // Every frame has a start and an end marker.
    if (found != 2 * static_cast<long>(commands + 1) * static_cast<long>(state.iterations())) {
        state.SkipWithError("memmem did not find every marker");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * read.size()));
    state.counters["read_bytes"] = static_cast<double>(read.size());
}
BENCHMARK(BM_MemmemMarkers)->Apply(ReadSizes);

// The console report, then the two side by side.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            // With repetitions, the median stands for the run; without, the one run.
            const bool bMedian = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !bMedian) continue;
            if (run.run_name.args.empty()) continue;
            const int commands = std::stoi(run.run_name.args);
            Timing& timing = m_timings[commands];
            const double ns = run.GetAdjustedRealTime() * TimeUnitMultiplier(benchmark::kNanosecond) /
                              TimeUnitMultiplier(run.time_unit);
            double& slot = run.run_name.function_name == "BM_ReceivePath" ? timing.receive : timing.memmem;
            if (bMedian || run.repetitions <= 1) slot = ns;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-8s %-6s %-14s %-14s %-8s %-12s\n", "frames", "bytes", "receive (ns)", "memmem (ns)",
                    "ratio", "receive ns/B");
        double worst = 0;
        for (const auto& [commands, timing] : m_timings) {
            if (timing.receive <= 0 || timing.memmem <= 0) continue;
            const std::size_t bytes = MakeRead(static_cast<std::size_t>(commands)).size();
            const double ratio = timing.receive / timing.memmem;
            worst = std::max(worst, ratio);
            std::printf("%-8d %-6zu %-14.0f %-14.0f %-8.2f %-12.2f\n", commands + 1, bytes, timing.receive,
                        timing.memmem, ratio, timing.receive / static_cast<double>(bytes));
        }
        std::printf("worst ratio %.2f (goal: at most 2.00 times memmem)\n", worst);
    }

private:
    static double TimeUnitMultiplier(benchmark::TimeUnit unit) { return benchmark::GetTimeUnitMultiplier(unit); }

    struct Timing {
        double receive = 0;
        double memmem = 0;
    };
    std::map<int, Timing> m_timings;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
