#pragma once
// One COM port: open with its line settings, a read that takes only what has
// already arrived, a write of one 1024-byte block cut after its last end
// marker, and close.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Frames.h"
#include "platform/ISerialPorts.h"
#include "platform/IUserInterface.h"

class CSerialPort {
public:
    // A device that takes no byte for this long is given up (a write, or the
    // wait for the output to leave at close), so the program never freezes on
    // a port that stops taking bytes; a slow one is waited for.
    static constexpr int kWriteTimeoutMs = 2000;

    CSerialPort(ISerialPorts& ports, IUserInterface& ui, std::u16string reopenQuestion,
                std::u16string reopenCaption);
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    bool Open();
    // Takes at most 1023 queued bytes into `buffer` and a zero after them;
    // bytes gathered before come first, as if they had waited in the driver.
    bool Read(ReceiveBuffer& buffer);

    // For a loop that reads a frame whole instead of on a fixed beat: takes
    // what has arrived into the port's own holding buffer (never more than
    // one read's worth) and tells whether the read is due: the holding
    // buffer is full, ends with the phone's flush frame (nothing it sends
    // after that belongs to the same read), the line has been quiet for
    // QuietGapMs since the last byte, or a tick has passed since the first.
    // `nowMs` is a steady clock in milliseconds.
    bool Gather(int64_t nowMs);
    // When the gathered bytes are due at the latest, or -1 when none wait.
    int64_t ReadDueAtMs() const;
    // At least 3 ms and three character times at the line's speed, at most a tick.
    int QuietGapMs() const;
    // The descriptor to sleep on for this port's bytes; -1 while it is
    // closed, gone away, or has no descriptor.
    int WaitDescriptor() const;
    // Sends all 1024 bytes; a zero byte is placed after the last end marker.
    // Once a block could not be sent the port counts as lost, and later
    // writes fail at once instead of each waiting out the time-out.
    bool Write(TransmitBlock& block);
    bool Close();
    // A device that is already open (a web phone's connection) becomes this
    // port's, under `name`: from here on it is read, written and closed as
    // a serial device is.
    void AdoptDevice(std::unique_ptr<ISerialDevice> device, std::string name);

    // Sets the name and the line fields from the option indices; the stored
    // port number and an open device are left alone.
    void Configure(int comNumber, int baudIndex, int byteSizeIndex, int parityIndex,
                   int stopBitsIndex, int handshaking);
    void SetPortNumber(int comNumber);
    int GetPortNumber() const { return m_nPortNumber; }
    const std::string& GetName() const { return m_name; }

    bool IsOpened() const { return m_bOpened; }
    void SetOpened(bool opened) { m_bOpened = opened; }
    bool IsCurrent() const { return m_bCurrent; }
    void SetCurrent(bool current) { m_bCurrent = current; }
    bool HasDevice() const { return m_device != nullptr; }
    // The device stopped taking bytes or went away; cleared by the next Open.
    bool IsLost() const { return m_bLost; }
    // The device itself went away (unplugged, hung up), as opposed to one
    // that only stopped taking bytes for a while.
    bool HasVanished() const { return m_device != nullptr && m_device->HasVanished(); }
    // The device file behind the open port, for messages; empty when closed.
    std::string DevicePath() const { return m_device ? m_device->DevicePath() : std::string(); }

    uint32_t GetBaudRate() const { return m_baudRate; }
    uint8_t GetByteSize() const { return m_byteSize; }
    uint8_t GetParity() const { return m_parity; }
    uint8_t GetStopBits() const { return m_stopBits; }
    uint8_t GetHandshaking() const { return m_handshaking; }
    // The line settings last handed to the device by Open.
    const SerialLineSettings& GetLineSettings() const { return m_lineSettings; }
    // The system's reason for the last failed Open, for the user's warning.
    const std::string& GetLastError() const { return m_lastError; }

private:
    ISerialPorts& m_ports;
    IUserInterface& m_ui;
    std::unique_ptr<ISerialDevice> m_device;
    SerialLineSettings m_lineSettings;
    bool m_bOpened = false;
    bool m_bLost = false;
    int m_nPortNumber = 0;
    // The device is opened by its name, which Configure may point at another
    // number than the stored port number; this is the name's number.
    int m_nNameNumber = 0;
    std::string m_name;
    uint32_t m_baudRate = 115200;
    uint8_t m_byteSize = 8;
    uint8_t m_parity = 0;
    uint8_t m_stopBits = 0;
    uint8_t m_handshaking = 1;
    bool m_bCurrent = false;
    std::u16string m_reopenQuestion;
    std::u16string m_reopenCaption;
    std::string m_lastError;

    // Bytes taken from the device ahead of the read that hands them on.
    std::array<uint8_t, kMaxReadBytes> m_held{};
    std::size_t m_nHeld = 0;
    int64_t m_firstHeldMs = 0;
    int64_t m_lastHeldMs = 0;

    bool AskToReopen();
    bool HeldEndsWithFlush() const;
    void ApplyFields(SerialLineSettings& settings) const;
};
