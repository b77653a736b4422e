#include "core/SerialPort.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

// The choices of the port options dialog, in the order of its lists.
constexpr std::array<uint32_t, 15> kBaudRates{110,   300,   600,   1200,   2400,   4800,   9600,  14400,
                                              19200, 38400, 56000, 57600, 115200, 128000, 256000};
constexpr std::array<uint8_t, 4> kByteSizes{5, 6, 7, 8};
// The dialog lists "No parity", "Even", "Odd", "Mark", "Space"; the stored
// values are 0 none, 1 odd, 2 even, 3 mark, 4 space.
constexpr std::array<uint8_t, 5> kParities{0, 2, 1, 3, 4};
constexpr std::array<uint8_t, 3> kStopBits{0, 1, 2};

constexpr uint8_t kHandshakingNone = 0;
constexpr uint8_t kHandshakingSoftware = 2;

constexpr uint8_t kXonChar = 0x11;
constexpr uint8_t kXoffChar = 0x13;
constexpr uint16_t kXonLimit = 511;
constexpr uint16_t kXoffLimit = 768;

template <typename T, std::size_t N>
void SetFromIndex(T& field, const std::array<T, N>& choices, int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < N) field = choices[static_cast<std::size_t>(index)];
}

// A read is due at the latest one tick after its first byte.
constexpr int kTickMs = 100;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace

CSerialPort::CSerialPort(ISerialPorts& ports, IUserInterface& ui, std::u16string reopenQuestion,
                         std::u16string reopenCaption)
    : m_ports(ports),
      m_ui(ui),
      m_reopenQuestion(std::move(reopenQuestion)),
      m_reopenCaption(std::move(reopenCaption)) {}

CSerialPort::~CSerialPort() { Close(); }

bool CSerialPort::Open() {
    if (m_bOpened) {
        if (!AskToReopen()) return true;
        Close();
    }
    // A device still held from an Open that failed half-way is let go before
    // the new open: the device is exclusive, so keeping the old descriptor
    // would make every later attempt fail as busy.
    Close();

    m_lastError.clear();
    m_bLost = false;
    m_device = m_ports.OpenDevice(m_nNameNumber, m_lastError);
    if (!m_device) {
        if (m_lastError.empty()) m_lastError = m_name + ": the device could not be opened";
        return false;
    }
    // Driver queue sizes and the event mask have no counterpart on this
    // system; the queues are simply emptied.
    m_device->Purge();

    SerialLineSettings settings;
    if (!m_device->ReadLineSettings(settings)) {
        m_lastError = m_name + ": the line settings could not be read";
        return false;
    }
    ApplyFields(settings);
    m_lineSettings = settings;
    if (!m_device->WriteLineSettings(settings)) {
        m_lastError = m_name + ": the device refused the line settings";
        return false;
    }
    // Without hardware handshaking DTR and RTS are not used, and are held low
    // rather than left raised as the system opens them.
    if (m_handshaking == kHandshakingNone || m_handshaking == kHandshakingSoftware) {
        m_device->LowerModemLines();
    }
    return true;
}

bool CSerialPort::AskToReopen() {
    const MessageAnswer answer = m_ui.ShowMessageBox(Widen(m_name) + u" " + m_reopenQuestion, m_reopenCaption,
                                                     MessageIcon::Question, MessageButtons::YesNo);
    return answer == MessageAnswer::Yes;
}

void CSerialPort::ApplyFields(SerialLineSettings& settings) const {
    settings.xonChar = kXonChar;
    settings.xoffChar = kXoffChar;
    settings.xonLimit = kXonLimit;
    settings.xoffLimit = kXoffLimit;
    settings.baudRate = m_baudRate;
    settings.byteSize = m_byteSize;
    settings.parity = m_parity;
    settings.stopBits = m_stopBits;
    settings.parityCheck = m_parity != 0;
    // Values other than 0, 1 and 2 are handed on as they are: the device then
    // keeps its flow control as it found it.
    settings.handshaking = m_handshaking;
}

bool CSerialPort::Read(ReceiveBuffer& buffer) {
    if (!m_device) return false;
    const std::size_t held = m_nHeld;
    m_nHeld = 0;
    std::copy_n(m_held.begin(), held, buffer.begin());
    // Gathered bytes are handed over as they were when they became one read:
    // the device was asked a moment ago, and bytes after a flush frame would
    // only be dropped with this read instead of starting the next one.
    if (held > 0) {
        buffer[held] = 0;
        return true;
    }
    const std::size_t wanted = std::min(m_device->BytesQueued(), kMaxReadBytes - held);
    if (wanted == 0) {
        if (!m_bLost && m_device->HasVanished()) {
            m_bLost = true;
            m_lastError = m_name + ": the device has gone away";
        }
        if (held == 0) return false;
        buffer[held] = 0;
        return true;
    }
    // A phone that speaks again after its device stalled is answered again.
    if (m_bLost && !m_device->HasVanished()) m_bLost = false;
    const long got = m_device->ReadQueued(buffer.data() + held, wanted);
    // A failed read still counts as a read: the buffer then starts with the
    // zero and the scanner finds nothing in it.
    const std::size_t end = got > 0 ? std::min(static_cast<std::size_t>(got), wanted) : 0;
    buffer[held + end] = 0;
    return true;
}

bool CSerialPort::Gather(int64_t nowMs) {
    if (!m_device) return false;
    if (m_nHeld < kMaxReadBytes) {
        const std::size_t wanted = std::min(m_device->BytesQueued(), kMaxReadBytes - m_nHeld);
        if (wanted > 0) {
            const long got = m_device->ReadQueued(m_held.data() + m_nHeld, wanted);
            // A phone that speaks again after its device stalled is answered again.
            if (got > 0 && m_bLost && !m_device->HasVanished()) m_bLost = false;
            if (got > 0) {
                if (m_nHeld == 0) m_firstHeldMs = nowMs;
                m_lastHeldMs = nowMs;
                m_nHeld += std::min(static_cast<std::size_t>(got), wanted);
            }
        } else if (m_nHeld == 0 && !m_bLost && m_device->HasVanished()) {
            // Told at once, as a read that finds nothing would tell it.
            m_bLost = true;
            m_lastError = m_name + ": the device has gone away";
        }
    }
    if (m_nHeld == 0) return false;
    if (m_nHeld == kMaxReadBytes || HeldEndsWithFlush()) return true;
    return nowMs >= ReadDueAtMs();
}

bool CSerialPort::HeldEndsWithFlush() const {
    if (m_nHeld < kSystemPacketSize) return false;
    const uint8_t* end = m_held.data() + m_nHeld;
    return IsMarkerAt(end - kMarkerSize, Marker::System) &&
           *(end - kSystemPacketSize + kSystemCommandOffset) == kFlushCommand;
}

int64_t CSerialPort::ReadDueAtMs() const {
    if (m_nHeld == 0) return -1;
    if (m_nHeld == kMaxReadBytes || HeldEndsWithFlush()) return m_lastHeldMs;
    return std::min(m_lastHeldMs + QuietGapMs(), m_firstHeldMs + kTickMs);
}

int CSerialPort::QuietGapMs() const {
    constexpr int kMinimumGapMs = 3;
    constexpr int kGapCharacters = 3;
    // A start bit, the data bits, the parity bit and the stop bits.
    const int bits = 1 + m_byteSize + (m_parity != 0 ? 1 : 0) + (m_stopBits != 0 ? 2 : 1);
    const uint32_t baud = std::max<uint32_t>(m_baudRate, 1);
    const int gap = static_cast<int>((int64_t{kGapCharacters} * bits * 1000 + baud - 1) / baud);
    return std::clamp(gap, kMinimumGapMs, kTickMs);
}

int CSerialPort::WaitDescriptor() const {
    // A device that stopped taking bytes is still listened to: a phone that
    // speaks again is answered again. One that has gone away would only
    // wake the loop for ever.
    if (!m_device || m_device->HasVanished()) return -1;
    return m_device->WaitDescriptor();
}

bool CSerialPort::Write(TransmitBlock& block) {
    if (!m_device) return false;
    const std::optional<std::size_t> last = FindLastMarkerEnd(block, kTransmitMarkers);
    if (!last) return false;
    // A marker that ends on the block's last byte leaves no room for the zero;
    // the block then goes out as it is.
    if (*last < kBlockSize - 1) block[*last + 1] = 0;
    // The rest of a reply to a device that has stopped is dropped at once:
    // waiting out the time-out for every block would hold the program for
    // seconds per request.
    if (m_bLost) return false;
    if (m_device->WriteBlock(block.data(), block.size(), kWriteTimeoutMs)) return true;
    m_bLost = true;
    m_lastError = m_device->HasVanished() ? m_name + ": the device has gone away"
                                          : m_name + ": the device stopped taking bytes";
    return false;
}

bool CSerialPort::Close() {
    // What was gathered and not read goes with the device, as the driver's
    // queue does.
    m_nHeld = 0;
    if (!m_device) return true;
    m_device->ClearDtr();
    // The last blocks (the disconnect notice, an acknowledgement) are let go
    // out before the queues are emptied; a purge of the output would throw
    // them away. Only a device that stopped taking them has its output
    // discarded, so that closing it cannot hang.
    if (!m_bLost && m_device->Drain(kWriteTimeoutMs)) {
        m_device->PurgeInput();
    } else {
        m_device->Purge();
    }
    const bool closed = m_device->Close();
    m_device.reset();
    return closed;
}

void CSerialPort::AdoptDevice(std::unique_ptr<ISerialDevice> device, std::string name) {
    Close();
    m_device = std::move(device);
    m_name = std::move(name);
    m_bLost = false;
    m_lastError.clear();
}

void CSerialPort::Configure(int comNumber, int baudIndex, int byteSizeIndex, int parityIndex, int stopBitsIndex,
                            int handshaking) {
    m_nNameNumber = comNumber;
    m_name = "COM" + std::to_string(comNumber);
    SetFromIndex(m_baudRate, kBaudRates, baudIndex);
    SetFromIndex(m_byteSize, kByteSizes, byteSizeIndex);
    SetFromIndex(m_parity, kParities, parityIndex);
    SetFromIndex(m_stopBits, kStopBits, stopBitsIndex);
    m_handshaking = static_cast<uint8_t>(handshaking);
}

void CSerialPort::SetPortNumber(int comNumber) {
    m_nPortNumber = comNumber;
    m_nNameNumber = comNumber;
    m_name = "COM" + std::to_string(comNumber);
}
