#pragma once
// The serial ports with the Bluetooth connection beside them. A phone that
// connects to our serial port profile is the port COM255 (the settings keep
// a COM number in one byte, so this is the highest one a user can choose):
// the search finds it there as it finds any serial device, and a fixed
// port set to 255 waits for it. Every other number is a serial device as
// before. Without Bluetooth, COM255 is the serial device the rule gives.

#include <memory>
#include <string>

#include "platform/ISerialPorts.h"

class BluezProfile;

class BluetoothPorts : public ISerialPorts {
public:
    static constexpr int kComNumber = 255;

    explicit BluetoothPorts(ISerialPorts& serial);
    ~BluetoothPorts() override;

    // Registers the profile when this machine has Bluetooth (an adapter in
    // /sys/class/bluetooth) or a system bus is named in
    // DBUS_SYSTEM_BUS_ADDRESS; else nothing is loaded. The line to show the
    // user: what became of it, empty when nothing was tried.
    std::string Start();

    // The bus descriptor to wake on, or -1.
    int WakeDescriptor() const;
    // Handles what BlueZ sent; true when a phone's connection came or went,
    // so the ports are to be looked at again.
    bool Process();

    // The profile's state for `telvanta ctl bluetooth`, as text lines or as
    // the members of a JSON object.
    std::string ProfileState(bool json) const;

    std::unique_ptr<ISerialDevice> OpenDevice(int comNumber, std::string& error) override;
    // COM255 waiting for its phone is "Bluetooth"; the others as before.
    std::string DevicePathFor(int comNumber) override;

private:
    ISerialPorts& m_serial;
    std::unique_ptr<BluezProfile> m_profile;
    std::string m_startError;
};
