#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/PacketQueue.h"
#include "core/SerialPort.h"
#include "support/FakeProgram.h"
#include "support/FileText.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Repeat(uint8_t byte, std::size_t count) { return Bytes(count, byte); }

// Frames as the phone sends them.
Bytes Command(uint8_t prog, uint8_t command, uint8_t param = 0, uint8_t param2 = 0) {
    return Join({Text("TVK03"), {prog, command, param, param2}, Text("TVK04")});
}
Bytes System(uint8_t command, uint8_t param = 0, uint8_t param2 = 0) {
    return Join({Text("TVK01"), {command, param, param2}, Text("TVK02")});
}
Bytes Flush() { return System(34); }
Bytes TextFrame(const std::string& text) {
    return Join({Text("TVK09"), {1}, Text(text), {0}, Text("TVK10")});
}
Bytes ListEntry() { return Join({Text("TVK05"), Text("ab"), Text("TVK06")}); }

enum class Kind { System, Command, Text };

struct Executed {
    Kind kind;
    Bytes frame;  // the bytes up to the end marker; the handler's copy is zero after them
};

// Stands in for the program object: records every frame it is handed and
// answers command frames the way the acknowledgement does, through a real
// CSerialPort on a fake line.
class RecordingHandler : public IPacketHandler {
public:
    RecordingHandler(CSerialPort& port, CPacketQueue*& queue) : m_port(port), m_queue(queue) {}

    void AnalyseSystemPacket(const FrameBlock& frame) override { Record(Kind::System, frame); }
    void AnalyseTextPacket(const FrameBlock& frame) override { Record(Kind::Text, frame); }
    void AnalyseCommandPacket(const FrameBlock& frame) override {
        Record(Kind::Command, frame);
        TransmitBlock block = MakeSystemFrameBlock(kAcknowledgeCommand, kNoParam, kNoParam);
        m_port.Write(block);
        m_queue->EndRun();
    }

    std::vector<Kind> kinds;
    std::vector<FrameBlock> frames;

private:
    void Record(Kind kind, const FrameBlock& frame) {
        kinds.push_back(kind);
        frames.push_back(frame);
    }
    CSerialPort& m_port;
    CPacketQueue*& m_queue;
};

// Log files land in a fresh folder of their own; the working folder and the
// logging switch are put back afterwards.
class TempFolder : public support::CurrentTempFolder {
public:
    TempFolder() : support::CurrentTempFolder("telvanta-queue") {}
};

using support::ReadLines;

// A queue wired to a recording handler whose acknowledgements go out through
// a real CSerialPort on fake COM3.
struct Link {
    Link() : port(ports, ui, u"", u""), handler(port, queuePtr), queue(handler) {
        queuePtr = &queue;
        line = &ports.AddPort(3);
        port.SetPortNumber(3);
        opened = port.Open();
    }
    // One read as the tick hands it over: the bytes, then zeros.
    void Receive(const Bytes& bytes) {
        ReceiveBuffer buffer{};
        std::copy_n(bytes.begin(), std::min(bytes.size(), kMaxReadBytes), buffer.begin());
        queue.ScanReceivedData(buffer);
    }

    FakeSerialPorts ports;
    FakeUserInterface ui;
    FakeSerialLine* line = nullptr;
    CSerialPort port;
    CPacketQueue* queuePtr = nullptr;
    RecordingHandler handler;
    CPacketQueue queue;
    bool opened = false;
};

// Every test here logs, so the log lines can be checked too.
class PacketQueueTest : public ::testing::Test {
protected:
    void SetUp() override { g_bLogging = true; }
    void TearDown() override { g_bLogging = false; }
};

struct ReceiveCase {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Executed> executed;
    std::size_t queueLeft;
    std::size_t acknowledgements;
    std::vector<std::string> logLines;
};

const std::string kNoMarker = "Not found end marker in AnalysePacket.";
const std::string kAnalyse = "AnalysePacket.";

std::vector<ReceiveCase> ReceiveCases() {
    const Bytes c1 = Command(2, 7), c2 = Command(3, 8), c3 = Command(4, 9);
    const Bytes keyText = Text("TVK08");
    const Bytes stray250 = Repeat('x', 250);
    const Bytes stray300 = Repeat('y', 300);
    return {
        {"command and flush in one read", {Join({c1, Flush()})}, {{Kind::Command, c1}}, 0, 1, {kAnalyse}},
        {"three commands and a flush run only the first",
         {Join({c1, c2, c3, Flush()})}, {{Kind::Command, c1}}, 2, 1, {kAnalyse}},
        {"each further flush runs one more, then nothing",
         {Join({c1, c2, c3, Flush()}), Flush(), Flush(), Flush()},
         {{Kind::Command, c1}, {Kind::Command, c2}, {Kind::Command, c3}}, 0, 3,
         {kAnalyse, kAnalyse, kAnalyse}},
        {"flush with an empty queue", {Flush()}, {}, 0, 0, {}},
        {"command after a flush in the same read is lost", {Join({Flush(), c1}), Flush()}, {}, 0, 0, {}},
        // The first read has no marker; the second starts with the tail of the
        // command, so its fields come from whatever lies at the fixed offsets.
        {"frame split over two reads",
         {Bytes(c1.begin(), c1.begin() + 7), Join({Bytes(c1.begin() + 7, c1.end()), Flush()})},
         {{Kind::Command, Join({{0, 0}, Text("TVK04")})}}, 0, 1, {kNoMarker, kAnalyse}},
        {"a TVK08 in front queues the command twice",
         {Join({keyText, c1, Flush()}), Flush()},
         {{Kind::Command, Join({keyText, c1})}, {Kind::Command, c1}}, 0, 2, {kAnalyse, kAnalyse}},
        {"a TVK06 frame is dropped and the run goes on", {Join({ListEntry(), c1, Flush()})},
         {{Kind::Command, c1}}, 0, 1, {kAnalyse, kAnalyse}},
        {"unanswered system and text frames let the run go on",
         {Join({System(4), TextFrame("hi"), c1, c2, Flush()})},
         {{Kind::System, System(4)}, {Kind::Text, TextFrame("hi")}, {Kind::Command, c1}}, 1, 1,
         {kAnalyse, kAnalyse, kAnalyse}},
        {"system frame ending beyond byte 12 acts as a flush", {Join({c1, Text("ab"), System(4)})},
         {{Kind::Command, c1}}, 0, 1, {"Error - received buffer size is too big.", kAnalyse}},
        {"system frame whose marker misses the frame copy acts as a flush",
         {Join({c1, stray250, System(4)})}, {{Kind::Command, c1}}, 0, 1,
         {"Error - not found end marker.", kAnalyse}},
        {"queued frame cut off before its marker runs as nothing", {Join({stray300, c1, Flush()})}, {}, 0, 0,
         {kAnalyse, kNoMarker}},
        {"read without a flush only queues", {Join({c1, c2})}, {}, 2, 0, {kNoMarker}},
    };
}

TEST_F(PacketQueueTest, ReadsBecomeExecutedFramesAcknowledgementsAndLogLines) {
    // The acknowledgement exactly as the phone sees it on the line: the
    // 13-byte frame, the zero after its marker, 1010 bytes of fill.
    Bytes acknowledgement = Join({Text("TVK01"), {0x25, 0xFF, 0xFF}, Text("TVK02"), {0x00}});
    acknowledgement.resize(kBlockSize, 0xFF);

    for (const ReceiveCase& c : ReceiveCases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Link link;
        ASSERT_TRUE(link.opened);

        for (const Bytes& read : c.reads) link.Receive(read);

        ASSERT_EQ(link.handler.kinds.size(), c.executed.size());
        for (std::size_t i = 0; i < c.executed.size(); ++i) {
            EXPECT_EQ(link.handler.kinds[i], c.executed[i].kind) << "frame " << i;
            FrameBlock expected{};
            std::copy(c.executed[i].frame.begin(), c.executed[i].frame.end(), expected.begin());
            EXPECT_EQ(link.handler.frames[i], expected) << "frame " << i;
        }
        EXPECT_EQ(link.queue.Size(), c.queueLeft);
        ASSERT_EQ(link.line->written.size(), c.acknowledgements);
        for (const auto& block : link.line->written) EXPECT_EQ(block, acknowledgement);
        EXPECT_EQ(ReadLines("log.txt"), c.logLines);
    }
}

TEST_F(PacketQueueTest, MarkerInTheFinalByteIsRemovedWithoutRunningPastTheBuffer) {
    // A read never fills the last byte, but the buffer is the caller's: a
    // marker ending there must still leave a clean, all-zero buffer.
    TempFolder folder;
    ReceiveBuffer buffer{};
    const Bytes marker = Text("TVK04");
    std::copy(marker.begin(), marker.end(), buffer.end() - 5);
    ASSERT_TRUE(CPacketQueue::RemoveFirstFrame(buffer));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));

    Link link;
    std::copy(marker.begin(), marker.end(), buffer.end() - 5);
    link.queue.ScanReceivedData(buffer);
    EXPECT_EQ(link.queue.Size(), 1u);
}

TEST_F(PacketQueueTest, NestedRunFromAHandlerNeitherRepeatsNorLosesFrames) {
    TempFolder folder;
    // A handler that opens a message box lets further ticks in: here the first
    // command's handling receives a second flush before it acknowledges.
    class NestingHandler : public IPacketHandler {
    public:
        void AnalyseSystemPacket(const FrameBlock&) override {}
        void AnalyseTextPacket(const FrameBlock&) override {}
        void AnalyseCommandPacket(const FrameBlock& frame) override {
            progs.push_back(frame[kCommandProgOffset]);
            if (progs.size() == 1) {
                ReceiveBuffer nested{};
                const Bytes flush = Flush();
                std::copy(flush.begin(), flush.end(), nested.begin());
                queue->ScanReceivedData(nested);
            }
            queue->EndRun();
        }
        CPacketQueue* queue = nullptr;
        std::vector<uint8_t> progs;
    } handler;
    CPacketQueue queue(handler);
    handler.queue = &queue;

    ReceiveBuffer buffer{};
    const Bytes read = Join({Command(2, 1), Command(3, 1), Command(4, 1), Flush()});
    std::copy(read.begin(), read.end(), buffer.begin());
    queue.ScanReceivedData(buffer);

    EXPECT_EQ(handler.progs, (std::vector<uint8_t>{2, 3}));
    ASSERT_EQ(queue.Size(), 1u);
    EXPECT_EQ(queue.At(0)[kCommandProgOffset], 4);
}

// Records every frame handed to it and answers none, so a run executes
// the whole queue.
class SilentHandler : public IPacketHandler {
public:
    void AnalyseSystemPacket(const FrameBlock& frame) override { Record(Kind::System, frame); }
    void AnalyseTextPacket(const FrameBlock& frame) override { Record(Kind::Text, frame); }
    void AnalyseCommandPacket(const FrameBlock& frame) override { Record(Kind::Command, frame); }
    std::vector<std::pair<Kind, FrameBlock>> handled;

private:
    void Record(Kind kind, const FrameBlock& frame) { handled.emplace_back(kind, frame); }
};

// The receive path the slow way, step by step as the phone's protocol
// describes it: find the first end marker from the front, copy the frame,
// shift the rest of the buffer forward, start again. What it queues, and
// whether the read ended in a run.
struct ReferenceScan {
    std::vector<FrameBlock> queued;
    bool ran = false;
};

ReferenceScan ScanTheSlowWay(ReceiveBuffer buffer) {
    ReferenceScan result;
    for (;;) {
        const auto hit = FindFirstMarker(buffer, 1019, kReceivedMarkers);
        if (!hit) return result;
        FrameBlock frame{};
        std::copy_n(buffer.begin(), std::min<std::size_t>(hit->position + 5, frame.size()), frame.begin());
        if (hit->marker == Marker::System &&
            CPacketQueue::CheckFlushFrame(frame) != CPacketQueue::FlushCheck::NotFlush) {
            result.ran = true;
            return result;
        }
        result.queued.push_back(frame);
        if (!CPacketQueue::RemoveFirstFrame(buffer)) return result;
    }
}

// Reads made of frames, markers of every kind, stray bytes that look almost
// like markers, and long runs without any.
ReceiveBuffer RandomRead(std::mt19937& random) {
    const std::vector<Bytes> pieces = {
        Command(2, 7), Command(9, 1, 2, 3), System(4), System(6), Flush(), TextFrame("hello"),
        ListEntry(), Text("TVK08"), Text("TVK12"), Text("TVK14"), Text("TVK0"), Text("TV"),
        Text("TTVK04"), Repeat('T', 3), Repeat(0, 4), Repeat('x', 40), Repeat('y', 260),
    };
    Bytes read;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, kMaxReadBytes)(random);
    while (read.size() < length) {
        const Bytes& piece = pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        read.insert(read.end(), piece.begin(), piece.end());
    }
    read.resize(length);
    ReceiveBuffer buffer{};
    std::copy(read.begin(), read.end(), buffer.begin());
    return buffer;
}

TEST_F(PacketQueueTest, OneScanQueuesAndRunsExactlyWhatTheStepByStepScanDoes) {
    TempFolder folder;
    g_bLogging = false;  // thousands of reads; the log lines are checked above
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        const ReceiveBuffer buffer = RandomRead(random);
        const ReferenceScan expected = ScanTheSlowWay(buffer);

        SilentHandler handler;
        CPacketQueue queue(handler);
        queue.ScanReceivedData(buffer);

        // The frames handed on by a run are those the slow way queued, each
        // cut at its end marker exactly as a run over them would cut it.
        SilentHandler expectedHandler;
        CPacketQueue reference(expectedHandler);
        for (const FrameBlock& frame : expected.queued) reference.AnalysePacket(frame);
        if (expected.ran) {
            ASSERT_EQ(queue.Size(), 0u) << "round " << round;
            ASSERT_EQ(handler.handled, expectedHandler.handled) << "round " << round;
        } else {
            ASSERT_TRUE(handler.handled.empty()) << "round " << round;
            ASSERT_EQ(queue.Size(), expected.queued.size()) << "round " << round;
            for (std::size_t i = 0; i < queue.Size(); ++i) {
                ASSERT_EQ(queue.At(i), expected.queued[i]) << "round " << round << " frame " << i;
            }
            queue.RunPacketQueue();
            ASSERT_EQ(handler.handled, expectedHandler.handled) << "round " << round;
        }
    }
}

TEST_F(PacketQueueTest, FullQueueDropsWhatComesBeyondItWithOneLogLineAndKeepsTheOrder) {
    TempFolder folder;
    Link link;
    // 73 command frames fill one read; five such reads without a flush hold
    // more frames than the queue keeps.
    int sent = 0;
    for (int read = 0; read < 5; ++read) {
        Bytes bytes;
        for (int i = 0; i < 73; ++i, ++sent) {
            const Bytes frame = Command(static_cast<uint8_t>(2 + sent % 199), 1, static_cast<uint8_t>(sent),
                                        static_cast<uint8_t>(sent >> 8));
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
        link.Receive(bytes);
    }
    ASSERT_EQ(link.queue.Size(), CPacketQueue::kMaxQueuedFrames);
    EXPECT_EQ(link.queue.DroppedFrames(), sent - CPacketQueue::kMaxQueuedFrames);
    for (std::size_t i = 0; i < link.queue.Size(); ++i) {
        const FrameBlock& frame = link.queue.At(i);
        EXPECT_EQ(frame[kCommandParamOffset] | frame[kCommandParamOffset + 1] << 8, static_cast<int>(i));
    }
    const std::vector<std::string> full = {kNoMarker, kNoMarker, kNoMarker,
                                           "Packet queue full - frames dropped.",
                                           kNoMarker, kNoMarker};
    EXPECT_EQ(ReadLines("log.txt"), full);

    // The oldest frame runs first; once there is room again a later
    // overflow is said again.
    link.Receive(Flush());
    ASSERT_EQ(link.handler.frames.size(), 1u);
    EXPECT_EQ(link.handler.frames[0][kCommandParamOffset], 0);
    link.Receive(Join({Command(2, 1), Command(2, 2)}));
    EXPECT_EQ(link.queue.Size(), CPacketQueue::kMaxQueuedFrames);
    const std::vector<std::string> lines = ReadLines("log.txt");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Packet queue full - frames dropped."), 2);
}

}  // namespace
