#include "tools/phone/PhoneLink.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace phone {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A write the PC does not take within this long has failed: the phone does
// not queue up frames behind a stuck line.
constexpr milliseconds kWriteLimit{2000};
// How long to rest when the line has no one at the other end (a
// pseudo-terminal whose slave is closed reports that at once, every time).
constexpr milliseconds kHangUpPause{10};
// One try of the announcement: long enough for a busy PC to answer, so a
// late answer to the previous try is rare.
constexpr milliseconds kConnectTry{1500};

// The phone's start markers are the end marker's number minus one, as the
// PC's own are; the PC never looks at them.
constexpr int kSystemStart = 1;
constexpr int kCommandStart = 3;
constexpr int kTextStart = 9;

struct FrameShape {
    int startNumber;
    PcFrameKind kind;
    std::size_t size;
};

constexpr std::array<FrameShape, 6> kShapes{{
    {1, PcFrameKind::System, 13},
    {5, PcFrameKind::ListEntry, 43},
    {7, PcFrameKind::KeyDescription, 45},
    {9, PcFrameKind::WindowTitle, 137},
    {11, PcFrameKind::IconData, kBlockSize},
    {13, PcFrameKind::PluginReply, 147},
}};

void PutMarker(std::vector<uint8_t>& out, int number) {
    out.push_back('T');
    out.push_back('V');
    out.push_back('K');
    out.push_back(static_cast<uint8_t>('0' + number / 10));
    out.push_back(static_cast<uint8_t>('0' + number % 10));
}

// The marker number at `at` ("TVK" and two digits), or -1.
int MarkerNumberAt(const uint8_t* at) {
    if (at[0] != 'T' || at[1] != 'V' || at[2] != 'K') return -1;
    if (at[3] < '0' || at[3] > '9' || at[4] < '0' || at[4] > '9') return -1;
    return (at[3] - '0') * 10 + (at[4] - '0');
}

bool IsEndMarkerNumber(int number) { return number >= 2 && number <= 14 && number % 2 == 0; }

const FrameShape* ShapeOfStart(int startNumber) {
    for (const FrameShape& shape : kShapes) {
        if (shape.startNumber == startNumber) return &shape;
    }
    return nullptr;
}

// After a frame shorter than the block: one zero byte, then 0xFF. The
// offset of the first byte that breaks that, or the block size.
std::size_t FillFault(const uint8_t* block, std::size_t frameSize) {
    if (frameSize >= kBlockSize) return kBlockSize;
    if (block[frameSize] != 0x00) return frameSize;
    const uint8_t* bad = std::find_if(block + frameSize + 1, block + kBlockSize,
                                      [](uint8_t byte) { return byte != 0xFF; });
    return static_cast<std::size_t>(bad - block);
}

// Where the PC's port writer puts the zero byte: after the last end marker
// of the block. -1 when the block has none.
long LastEndMarkerEnd(const uint8_t* block) {
    for (std::size_t end = kBlockSize - 1; end >= kMarkerSize - 1; --end) {
        if (IsEndMarkerNumber(MarkerNumberAt(block + end - (kMarkerSize - 1)))) {
            return static_cast<long>(end);
        }
    }
    return -1;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }


std::string DescribeSystem(const PcFrame& frame) {
    const uint8_t code = frame.At(5);
    const uint8_t p1 = frame.At(6);
    const uint8_t p2 = frame.At(7);
    const std::string prog = std::to_string(p1);
    switch (code) {
    case 2: return "list begins";
    case 3: return "list ends";
    case 4: return "connect reply";
    case 5: return "disconnect notice";
    case 6: return "alive reply";
    case 8: return "descriptions of program " + prog + " begin";
    case 9: return "descriptions of program " + prog + " end";
    case 11: return "program " + prog + " has " + std::to_string(p2) + " window(s)";
    case 15: return "small icon of program " + prog + (p2 == 1 ? ": none" : ":");
    case 16: return "small icons end";
    case 18: return "large icon of program " + prog + (p2 == 1 ? ": none" : ":");
    case 19: return "large icon ends";
    case 20: return "small icons begin";
    case 31:
        return "countdown: " + std::to_string(p1) + " h " + std::to_string(p2) + " min left";
    case 33: return std::string("countdown ") + (p1 == 1 ? "running" : "not running");
    case kAcknowledgeCode: return "acknowledgement";
    case 41:
        return "mouse rate " + std::to_string(p1) + ", fluid move " + (p2 == 1 ? "on" : "off");
    default:
        return "system frame " + std::to_string(code) + " " + std::to_string(p1) + " " +
               std::to_string(p2);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Frames

bool PcFrame::IsSystem(uint8_t code) const {
    return kind == PcFrameKind::System && bytes.size() == 13 && bytes[5] == code;
}

uint8_t PcFrame::At(std::size_t offset) const {
    return offset < bytes.size() ? bytes[offset] : 0;
}

std::string PcFrame::TextField(std::size_t offset, std::size_t width) const {
    std::string text;
    for (std::size_t i = offset; i < offset + width && i < bytes.size() && bytes[i] != 0; ++i) {
        text.push_back(static_cast<char>(bytes[i]));
    }
    return text;
}

std::vector<uint8_t> SystemFrame(uint8_t command, uint8_t param, uint8_t param2) {
    std::vector<uint8_t> frame;
    PutMarker(frame, kSystemStart);
    frame.insert(frame.end(), {command, param, param2});
    PutMarker(frame, kSystemStart + 1);
    return frame;
}

std::vector<uint8_t> FlushFrame() { return SystemFrame(kFlushCommand); }

std::vector<uint8_t> CommandFrame(uint8_t prog, uint8_t key, uint8_t param, uint8_t modifier) {
    std::vector<uint8_t> frame;
    PutMarker(frame, kCommandStart);
    frame.insert(frame.end(), {prog, key, param, modifier});
    PutMarker(frame, kCommandStart + 1);
    return frame;
}

std::vector<uint8_t> TextFrame(uint8_t target, std::string_view utf8) {
    std::vector<uint8_t> frame;
    PutMarker(frame, kTextStart);
    frame.push_back(target);
    const std::string_view text = utf8.substr(0, std::min(utf8.size(), kMaxTextBytes));
    frame.insert(frame.end(), text.begin(), text.end());
    frame.push_back(0);
    PutMarker(frame, kTextStart + 1);
    return frame;
}

PcFrame CutBlock(const uint8_t* block) {
    PcFrame frame;
    const FrameShape* shape = ShapeOfStart(MarkerNumberAt(block));
    if (shape != nullptr) {
        frame.kind = shape->kind;
        const std::size_t endAt = shape->size - kMarkerSize;
        if (MarkerNumberAt(block + endAt) == shape->startNumber + 1) {
            frame.bytes.assign(block, block + shape->size);
            frame.faultAt = FillFault(block, shape->size);
            frame.bWellFormed = frame.faultAt == kBlockSize;
            if (!frame.bWellFormed) {
                frame.faultBytes.assign(block + frame.faultAt,
                                        block + std::min(kBlockSize, frame.faultAt + 8));
            }
            return frame;
        }
        frame.faultAt = endAt;
        frame.faultBytes.assign(block + endAt, block + endAt + kMarkerSize);
    }
    // Not a frame we know the shape of: take what the PC's port writer
    // would have taken, up to the block's last end marker.
    const long end = LastEndMarkerEnd(block);
    const std::size_t size = end < 0 ? kBlockSize : static_cast<std::size_t>(end) + 1;
    frame.bytes.assign(block, block + size);
    frame.bWellFormed = false;
    return frame;
}

std::string DescribeFrame(const PcFrame& frame) {
    std::string line;
    const std::string prog = std::to_string(frame.At(5));
    switch (frame.kind) {
    case PcFrameKind::System:
        line = DescribeSystem(frame);
        break;
    case PcFrameKind::ListEntry:
        line = "program " + prog + ": " + Quoted(frame.TextField(6, 32));
        break;
    case PcFrameKind::KeyDescription:
        line = "key " + std::to_string(frame.At(6)) + " of program " + prog + ": " +
               Quoted(frame.TextField(7, 32));
        break;
    case PcFrameKind::WindowTitle:
        line = "title of program " + prog + ": " + Quoted(frame.TextField(6, 126));
        break;
    case PcFrameKind::IconData:
        line = "icon data of program " + prog + ": " +
               std::to_string(frame.At(6) | (frame.At(7) << 8)) + " picture bytes";
        break;
    case PcFrameKind::PluginReply:
        line = "plug-in reply " + std::to_string(frame.At(5)) + " " + std::to_string(frame.At(6)) +
               ": " + Quoted(frame.TextField(14, 128));
        break;
    case PcFrameKind::Unknown:
        line = "unknown frame";
        break;
    }
    if (!frame.bWellFormed) {
        line += " (malformed block: " + HexBytes(frame.bytes, 0, 16);
        if (!frame.faultBytes.empty()) {
            line += "; at offset " + std::to_string(frame.faultAt) + ": " +
                    HexBytes(frame.faultBytes, 0, frame.faultBytes.size());
        }
        line += ")";
    }
    return line;
}

std::string HexBytes(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t count) {
    std::string out;
    char digits[4];
    const std::size_t end = std::min(bytes.size(), from + count);
    for (std::size_t i = from; i < end; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        if (!out.empty()) out += ' ';
        out += digits;
    }
    if (end < bytes.size()) out += " ...";
    return out;
}

// ---------------------------------------------------------------------------
// The link

CPhoneLink::CPhoneLink(int fd) : m_fd(fd) {
    // Every wait is our own poll with a bound; a read or write never blocks.
    const int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0) fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

CPhoneLink::~CPhoneLink() {
    if (m_fd >= 0) close(m_fd);
}

std::unique_ptr<CPhoneLink> CPhoneLink::OpenDevice(const std::string& path, std::string& error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    termios line{};
    if (tcgetattr(fd, &line) == 0) {
        // The link carries bytes, not lines of text.
        cfmakeraw(&line);
        line.c_cflag |= CLOCAL | CREAD;
        cfsetspeed(&line, B115200);
        tcsetattr(fd, TCSANOW, &line);
    }
    return std::make_unique<CPhoneLink>(fd);
}

std::unique_ptr<CPhoneLink> CPhoneLink::OpenPseudoTerminal(std::string& slaveName,
                                                           std::string& error) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    termios line{};
    cfmakeraw(&line);
    line.c_cflag |= CLOCAL | CREAD;
    cfsetspeed(&line, B115200);
    if (openpty(&master, &slave, name, &line, nullptr) != 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return nullptr;
    }
    // The PC opens the slave by name; holding it here would keep it from
    // ever seeing the line go away.
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    slaveName = name;
    return std::make_unique<CPhoneLink>(master);
}

bool CPhoneLink::Send(const std::vector<uint8_t>& bytes) {
    const auto deadline = SteadyClock::now() + kWriteLimit;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(m_fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        pollfd watched{m_fd, POLLOUT, 0};
        poll(&watched, 1, static_cast<int>(left.count()));
    }
    return true;
}

bool CPhoneLink::SendWithFlush(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> bytes = frame;
    const std::vector<uint8_t> flush = FlushFrame();
    bytes.insert(bytes.end(), flush.begin(), flush.end());
    return Send(bytes);
}

bool CPhoneLink::Fill(std::chrono::milliseconds wait) {
    pollfd watched{m_fd, POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready > 0 && (watched.revents & POLLIN) != 0) {
        uint8_t bytes[4096];
        const ssize_t n = read(m_fd, bytes, sizeof bytes);
        if (n > 0) {
            m_pending.insert(m_pending.end(), bytes, bytes + n);
            m_bHungUp = false;
            return true;
        }
        // A device that is gone reads as the end of the file or as EIO.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) m_bHungUp = true;
    } else if (ready > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_bHungUp = true;
    }
    // A line with no one at the other end reports so at once; rest a little
    // rather than asking again in a tight loop.
    if (ready > 0) std::this_thread::sleep_for(std::min(wait, kHangUpPause));
    return false;
}

void CPhoneLink::CheckLine() {
    pollfd watched{m_fd, POLLIN, 0};
    const int ready = poll(&watched, 1, 0);
    if (ready < 0) return;
    // Nothing to read and no hang-up: someone holds the other end again.
    if (ready == 0) {
        m_bHungUp = false;
        return;
    }
    if ((watched.revents & POLLIN) != 0) {
        Fill(milliseconds(0));
    } else if ((watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        m_bHungUp = true;
    }
}

std::vector<PcFrame> CPhoneLink::TakeArrived() {
    while (Fill(milliseconds(0))) {
    }
    std::vector<PcFrame> frames;
    while (std::optional<PcFrame> frame = CutPending()) frames.push_back(std::move(*frame));
    return frames;
}

std::optional<PcFrame> CPhoneLink::CutPending() {
    // Every block begins with a marker; bytes in front of one belong to no
    // block (the line was joined halfway through one).
    static constexpr std::array<uint8_t, 3> kMarkerText{'T', 'V', 'K'};
    const auto start = std::search(m_pending.begin(), m_pending.end(), kMarkerText.begin(),
                                   kMarkerText.end());
    if (start == m_pending.end()) {
        // Keep a tail that may be the first bytes of a marker still arriving.
        const std::size_t keep = std::min<std::size_t>(m_pending.size(), kMarkerText.size() - 1);
        m_pending.erase(m_pending.begin(), m_pending.end() - static_cast<std::ptrdiff_t>(keep));
        return std::nullopt;
    }
    m_pending.erase(m_pending.begin(), start);
    if (m_pending.size() < kBlockSize) return std::nullopt;

    PcFrame frame = CutBlock(m_pending.data());
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(kBlockSize));
    return frame;
}

std::optional<PcFrame> CPhoneLink::ReadFrame(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
        if (std::optional<PcFrame> frame = CutPending()) return frame;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return std::nullopt;
        Fill(left);
    }
}

std::optional<std::vector<PcFrame>> CPhoneLink::ReadUntilAcknowledge(
    std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    std::vector<PcFrame> frames;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        std::optional<PcFrame> frame = ReadFrame(std::max(left, milliseconds(0)));
        if (!frame) return std::nullopt;
        const bool bAcknowledge = frame->IsAcknowledge();
        frames.push_back(std::move(*frame));
        if (bAcknowledge) return frames;
    }
}

std::optional<std::vector<PcFrame>> CPhoneLink::Exchange(const std::vector<uint8_t>& frame,
                                                         std::chrono::milliseconds timeout) {
    Discard();
    if (!SendWithFlush(frame)) return std::nullopt;
    return ReadUntilAcknowledge(timeout);
}

std::optional<std::vector<PcFrame>> CPhoneLink::Exchange(const std::vector<uint8_t>& frame,
                                                         std::chrono::milliseconds timeout,
                                                         std::vector<PcFrame>& earlier) {
    earlier = TakeArrived();
    // A block that is still half on its way belongs to no answer of ours.
    m_pending.clear();
    if (!SendWithFlush(frame)) return std::nullopt;
    return ReadUntilAcknowledge(timeout);
}

bool CPhoneLink::Connect(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    const std::vector<uint8_t> announce = SystemFrame(4);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) return false;
        const std::optional<std::vector<PcFrame>> frames = Exchange(announce, std::min(left, kConnectTry));
        if (frames && std::any_of(frames->begin(), frames->end(),
                                  [](const PcFrame& frame) { return frame.IsSystem(4); })) {
            return true;
        }
    }
}

void CPhoneLink::Discard() {
    m_pending.clear();
    uint8_t bytes[4096];
    while (read(m_fd, bytes, sizeof bytes) > 0) {
    }
}

}  // namespace phone
