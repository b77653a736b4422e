#pragma once
// The serial port profile we offer over Bluetooth: registered with BlueZ on
// the system bus (org.bluez.ProfileManager1.RegisterProfile), so a paired
// phone that connects to the computer's serial port service is handed to us
// as a connected socket (org.bluez.Profile1.NewConnection). No rfcomm device
// and no root are needed. The system bus is the one DBUS_SYSTEM_BUS_ADDRESS
// names, else the system's own.

#include <memory>
#include <string>

#include "platform/ISerialPorts.h"

struct sd_bus;
struct sd_bus_slot;

class BluezProfile {
public:
    static constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
    static constexpr const char* kObjectPath = "/org/telvanta/bluetooth/serial";

    // Connects to the system bus, exports our Profile1 object and registers
    // it; null with the reason in `error` when BlueZ or the bus is missing.
    static std::unique_ptr<BluezProfile> Register(std::string& error);
    ~BluezProfile();
    BluezProfile(const BluezProfile&) = delete;
    BluezProfile& operator=(const BluezProfile&) = delete;

    // Readable when BlueZ calls us; then Process() handles what came.
    int BusDescriptor() const;
    void Process();

    // The phone's connection, once BlueZ has handed one over and until it is
    // taken: the port device over its socket, shown as "Bluetooth <name>".
    bool HasConnection() const { return m_fd >= 0; }
    std::unique_ptr<ISerialDevice> TakeConnection();
    // True once BlueZ asked for the taken connection to end (or released
    // the profile). The connection is shut down then, so its port reports
    // the phone gone and the link closes it in order, as for a dropped line.
    bool DisconnectRequested() const { return m_bDisconnectRequested; }
    void ClearDisconnectRequest() { m_bDisconnectRequested = false; }

private:
    BluezProfile() = default;
public:
    // What BlueZ's calls do: a new connection (ours from here, `fd` is
    // taken over), the end of one device's connection, the end of all.
    void Accept(int fd, const std::string& devicePath);
    void Disconnect(const std::string& devicePath);
    void ReleaseAll();

private:
    std::string DeviceName(const std::string& devicePath);
    void DropPending();
    void EndTaken();

    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    int m_fd = -1;
    std::string m_name;
    std::string m_devicePath;
    std::string m_takenDevicePath;
    // Our own descriptor of the taken connection, only to shut it down.
    int m_takenFd = -1;
    bool m_bDisconnectRequested = false;
};
