#pragma once
// The phone's port when it comes over Bluetooth: the RFCOMM stream socket
// BlueZ hands us for a connection to our serial port profile. A socket has
// no line settings and no modem lines; those calls succeed and change
// nothing, so the link code treats it as any other port.

#include <string>

#include "platform/ISerialPorts.h"

class BluetoothSocketDevice : public ISerialDevice {
public:
    // Takes `fd` over; `name` is what messages show ("Bluetooth <device>").
    BluetoothSocketDevice(int fd, std::string name);
    ~BluetoothSocketDevice() override;
    BluetoothSocketDevice(const BluetoothSocketDevice&) = delete;
    BluetoothSocketDevice& operator=(const BluetoothSocketDevice&) = delete;

    bool Purge() override;
    bool PurgeInput() override;
    bool ReadLineSettings(SerialLineSettings& settings) override;
    bool WriteLineSettings(const SerialLineSettings& settings) override;
    std::size_t BytesQueued() override;
    long ReadQueued(uint8_t* buffer, std::size_t maxBytes) override;
    bool WriteBlock(const uint8_t* data, std::size_t size, int timeoutMs) override;
    bool Drain(int timeoutMs) override;
    bool ClearDtr() override { return true; }
    void LowerModemLines() override {}
    bool HasVanished() override;
    std::string DevicePath() const override { return m_name; }
    int WaitDescriptor() const override { return m_fd; }
    bool Close() override;

private:
    int m_fd;
    std::string m_name;
    SerialLineSettings m_settings;
    bool m_bVanished = false;
};
