#pragma once
// The serial devices the phone can reach us through, named by COM number.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Line settings as the program stores them. Parity: 0 none, 1 odd, 2 even,
// 3 mark, 4 space. Stop bits: 0 one, 1 one and a half, 2 two. Handshaking:
// 0 none, 1 hardware (RTS/CTS), 2 software (XON/XOFF); any other value leaves
// the device's flow control as it was.
struct SerialLineSettings {
    uint32_t baudRate = 115200;
    uint8_t byteSize = 8;
    uint8_t parity = 0;
    uint8_t stopBits = 0;
    uint8_t handshaking = 1;
    bool parityCheck = false;
    uint8_t xonChar = 0x11;
    uint8_t xoffChar = 0x13;
    uint16_t xonLimit = 511;
    uint16_t xoffLimit = 768;

    bool operator==(const SerialLineSettings&) const = default;
};

// One open device. Every call returns at once except WriteBlock and Drain,
// which wait for the device to take the bytes, but give up once it has taken
// nothing for their time-out.
class ISerialDevice {
public:
    virtual ~ISerialDevice() = default;

    // Discards whatever is queued in both directions.
    virtual bool Purge() = 0;
    // Discards only what was received and not read.
    virtual bool PurgeInput() = 0;
    virtual bool ReadLineSettings(SerialLineSettings& settings) = 0;
    virtual bool WriteLineSettings(const SerialLineSettings& settings) = 0;
    // Bytes received and not read yet.
    virtual std::size_t BytesQueued() = 0;
    // Reads at most maxBytes of what is already queued; the count, or -1.
    virtual long ReadQueued(uint8_t* buffer, std::size_t maxBytes) = 0;
    // Sends all `size` bytes or reports failure. A slow device is waited for
    // as long as it keeps taking bytes; one that takes nothing for timeoutMs
    // makes the write give up.
    virtual bool WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) = 0;
    // Waits until what was written has left, under the same rule as
    // WriteBlock; false when the device stopped taking it.
    virtual bool Drain(int timeoutMs) = 0;
    // Drops the DTR line; devices without one (a pseudo-terminal) report success.
    virtual bool ClearDtr() = 0;
    // Drops DTR and RTS, for a line without hardware handshaking. A device
    // without modem lines, or one that refuses, is no failure.
    virtual void LowerModemLines() = 0;
    // True once the device has gone away under us (a cable pulled, a
    // Bluetooth link dropped, the far end of a pseudo-terminal closed).
    virtual bool HasVanished() = 0;
    // The device file behind the port, for messages; empty when unknown.
    virtual std::string DevicePath() const = 0;
    // A descriptor that turns readable when bytes arrive (or the device goes
    // away), for a loop that sleeps until then; -1 when there is none and
    // the device can only be polled.
    virtual int WaitDescriptor() const { return -1; }
    virtual bool Close() = 0;
};

class ISerialPorts {
public:
    virtual ~ISerialPorts() = default;
    // Opens the device behind "COM<comNumber>". On failure returns null and
    // puts the system's reason, naming the device, in `error` for the user.
    virtual std::unique_ptr<ISerialDevice> OpenDevice(int comNumber, std::string& error) = 0;
    // The device file "COM<comNumber>" stands for, for messages about a port
    // that is not open; empty when none is assigned or it is not known.
    virtual std::string DevicePathFor(int /*comNumber*/) { return {}; }
};
