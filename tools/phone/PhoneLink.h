#pragma once
// The phone's end of the serial link, for developers and tests: it builds the
// frames the phone sends (system, command, text, flush), sends each one
// followed by the flush frame and waits for the acknowledgement, as the phone
// does, and cuts the PC's 1024-byte reply blocks back into frames.
//
// It knows the wire format on its own and shares no code with the program, so
// a fault in the program's frame code cannot hide itself here. Every wait is
// bounded by the time-out the caller gives.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace phone {

inline constexpr std::size_t kBlockSize = 1024;
inline constexpr std::size_t kMarkerSize = 5;

// Requests and reply codes of system frames.
inline constexpr uint8_t kFlushCommand = 34;
inline constexpr uint8_t kAcknowledgeCode = 37;
inline constexpr uint8_t kDisconnectCode = 5;
inline constexpr uint8_t kNoParam = 0xFF;

// The longest text a text frame carries (its zero byte must lie within
// offsets 6 to 131).
inline constexpr std::size_t kMaxTextBytes = 125;

// The PC's frames, by their start marker.
enum class PcFrameKind {
    System,          // TVK01 ... TVK02, 13 bytes
    ListEntry,       // TVK05 ... TVK06, 43 bytes
    KeyDescription,  // TVK07 ... TVK08, 45 bytes
    WindowTitle,     // TVK09 ... TVK10, 137 bytes
    IconData,        // TVK11 ... TVK12, the whole block
    PluginReply,     // TVK13 ... TVK14, 147 bytes
    Unknown,
};

// One frame of the PC, cut from its block.
struct PcFrame {
    PcFrameKind kind = PcFrameKind::Unknown;
    // From the start marker up to and including the end marker.
    std::vector<uint8_t> bytes;
    // The block was as the PC writes it: the frame from offset 0 with its
    // end marker where its kind puts it, then (when there is room) a zero
    // byte and 0xFF up to the end of the block.
    bool bWellFormed = false;
    // Where a malformed block first differs from what the PC writes (the
    // frame's end marker missing, or the fill after it broken), and the
    // block's bytes from there, a few of them.
    std::size_t faultAt = 0;
    std::vector<uint8_t> faultBytes;

    bool IsSystem(uint8_t code) const;
    bool IsAcknowledge() const { return IsSystem(kAcknowledgeCode); }
    // Byte `offset` of the frame, 0 when the frame is shorter.
    uint8_t At(std::size_t offset) const;
    // A text field of the frame: its bytes up to the first zero, at most `width`.
    std::string TextField(std::size_t offset, std::size_t width) const;
};

// Frames as the phone builds them.
std::vector<uint8_t> SystemFrame(uint8_t command, uint8_t param = 0, uint8_t param2 = 0);
std::vector<uint8_t> FlushFrame();
// `modifier` 0 selects the first key table, any other value the second.
std::vector<uint8_t> CommandFrame(uint8_t prog, uint8_t key, uint8_t param = 0,
                                  uint8_t modifier = 0);
// `target` 1 types into the window in front, else it names an application.
// A longer text is cut to kMaxTextBytes bytes.
std::vector<uint8_t> TextFrame(uint8_t target, std::string_view utf8);

// Cuts one 1024-byte block into the frame it carries.
PcFrame CutBlock(const uint8_t* block);

// One line for a person to read: what the frame is and what it says; a
// malformed block with its bytes.
std::string DescribeFrame(const PcFrame& frame);
// The bytes in hexadecimal, at most `count` of them from `from`, "..." after
// when there are more.
std::string HexBytes(const std::vector<uint8_t>& bytes, std::size_t from, std::size_t count);

class CPhoneLink {
public:
    // Takes over an open descriptor (a pseudo-terminal master, a serial device).
    explicit CPhoneLink(int fd);
    ~CPhoneLink();
    CPhoneLink(const CPhoneLink&) = delete;
    CPhoneLink& operator=(const CPhoneLink&) = delete;

    // A serial device or the slave of a pseudo-terminal, opened read-write in
    // raw mode. Null with the system's reason in `error` on failure.
    static std::unique_ptr<CPhoneLink> OpenDevice(const std::string& path, std::string& error);
    // A new pseudo-terminal in raw mode: the link keeps the master, the PC is
    // to open `slaveName`. The slave starts raw, so nothing sent before the
    // PC has set the line up comes back as an echo.
    static std::unique_ptr<CPhoneLink> OpenPseudoTerminal(std::string& slaveName,
                                                          std::string& error);

    int Descriptor() const { return m_fd; }

    // Writes the bytes as they are, in one write.
    bool Send(const std::vector<uint8_t>& bytes);
    // The phone's way: the frame and the flush frame in one write, so the PC
    // reads them together and the flush runs its queue.
    bool SendWithFlush(const std::vector<uint8_t>& frame);

    // The next frame of the PC, waiting at most `timeout`. Bytes of a block
    // that has not fully arrived stay for the next call.
    std::optional<PcFrame> ReadFrame(std::chrono::milliseconds timeout);
    // The frames up to and including the acknowledgement, or nothing when
    // it did not come within `timeout`.
    std::optional<std::vector<PcFrame>> ReadUntilAcknowledge(std::chrono::milliseconds timeout);
    // SendWithFlush, then ReadUntilAcknowledge. What arrived before the send
    // (a late answer to an earlier request) is dropped first.
    std::optional<std::vector<PcFrame>> Exchange(const std::vector<uint8_t>& frame,
                                                 std::chrono::milliseconds timeout);
    // Announces the phone's application (request 4) until the PC answers
    // with its connect reply and the acknowledgement: the PC may still be
    // opening and purging its port when the first request goes out.
    bool Connect(std::chrono::milliseconds timeout);

    // Drops everything received so far, without waiting.
    void Discard();

    // The whole frames that have arrived by now, without waiting: what the
    // PC sent unasked (its disconnect notice, the notice at the end of a
    // countdown), or a late answer.
    std::vector<PcFrame> TakeArrived();
    // As Exchange, but what had arrived before the send is handed back in
    // `earlier` instead of being dropped, so a caller can show it.
    std::optional<std::vector<PcFrame>> Exchange(const std::vector<uint8_t>& frame,
                                                 std::chrono::milliseconds timeout,
                                                 std::vector<PcFrame>& earlier);

    // The other end has gone: the last look at the line found it hung up
    // (a device that vanished, a pseudo-terminal that nobody holds open).
    // It clears as soon as bytes come again.
    bool HungUp() const { return m_bHungUp; }
    // Looks at the line without waiting and updates HungUp.
    void CheckLine();

private:
    // Reads what is there, waiting at most `wait` for the first byte; false
    // when nothing came.
    bool Fill(std::chrono::milliseconds wait);
    std::optional<PcFrame> CutPending();

    int m_fd;
    std::vector<uint8_t> m_pending;
    bool m_bHungUp = false;
};

}  // namespace phone
