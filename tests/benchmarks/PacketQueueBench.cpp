// How long the receive path takes over one full read (1023 bytes) of frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/PacketQueue.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void AppendCommand(Bytes& out, uint8_t prog) {
    Append(out, "TVK03");
    out.insert(out.end(), {prog, 1, 0, 0});
    Append(out, "TVK04");
}

void AppendFlush(Bytes& out) {
    Append(out, "TVK01");
    out.insert(out.end(), {kFlushCommand, 0, 0});
    Append(out, "TVK02");
}

// Acknowledges every command frame at no cost beyond ending the run.
class AckingHandler : public IPacketHandler {
public:
    void AnalyseSystemPacket(const FrameBlock&) override {}
    void AnalyseTextPacket(const FrameBlock&) override {}
    void AnalyseCommandPacket(const FrameBlock& frame) override {
        benchmark::DoNotOptimize(frame[kCommandProgOffset]);
        ++commands;
        queue->EndRun();
    }
    CPacketQueue* queue = nullptr;
    long commands = 0;
};

ReceiveBuffer ToBuffer(const Bytes& read) {
    ReceiveBuffer buffer{};
    std::copy_n(read.begin(), std::min(read.size(), kMaxReadBytes), buffer.begin());
    return buffer;
}

// 72 command frames and a flush fill the read; the flush runs the first
// command, and the runs that further flushes would start execute the rest.
void BM_CommandsThenFlush(benchmark::State& state) {
    Bytes read;
    while (read.size() + kCommandPacketSize + kSystemPacketSize <= kMaxReadBytes) AppendCommand(read, 2);
    const std::size_t commandsPerRead = read.size() / kCommandPacketSize;
    AppendFlush(read);
    const ReceiveBuffer full = ToBuffer(read);

    AckingHandler handler;
    CPacketQueue queue(handler);
    handler.queue = &queue;
    for (auto _ : state) {
        ReceiveBuffer buffer = full;
        queue.ScanReceivedData(buffer);
        while (queue.Size() > 0) queue.RunPacketQueue();
    }
    if (handler.commands != static_cast<long>(commandsPerRead * state.iterations())) {
        state.SkipWithError("not every command frame was executed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (commandsPerRead + 1)));
    state.counters["frames_per_read"] = static_cast<double>(commandsPerRead + 1);
}
BENCHMARK(BM_CommandsThenFlush);

// Command and flush pairs fill the read, as a phone that ignores stop-and-wait
// would send them: the first pair runs and the rest of the read is dropped.
void BM_CommandFlushPairs(benchmark::State& state) {
    Bytes read;
    while (read.size() + kCommandPacketSize + kSystemPacketSize <= kMaxReadBytes) {
        AppendCommand(read, 2);
        AppendFlush(read);
    }
    const ReceiveBuffer full = ToBuffer(read);

    AckingHandler handler;
    CPacketQueue queue(handler);
    handler.queue = &queue;
    for (auto _ : state) {
        ReceiveBuffer buffer = full;
        queue.ScanReceivedData(buffer);
    }
    if (handler.commands != state.iterations() || queue.Size() != 0) {
        state.SkipWithError("each read should run exactly its first command");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_CommandFlushPairs);

}  // namespace

BENCHMARK_MAIN();
