#pragma once
// The serial port profile we offer over Bluetooth: registered with BlueZ on
// the system bus (org.bluez.ProfileManager1.RegisterProfile), so a paired
// phone that connects to the computer's serial port service is handed to us
// as a connected socket (org.bluez.Profile1.NewConnection). No rfcomm device
// and no root are needed. The system bus is the one DBUS_SYSTEM_BUS_ADDRESS
// names, else the system's own. libsystemd is loaded on the first Open.

#include <memory>
#include <string>

#include "platform/ISerialPorts.h"

struct sd_bus;
struct sd_bus_slot;
struct SdBusLibrary;

class BluezProfile {
public:
    static constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
    static constexpr const char* kObjectPath = "/org/telvanta/bluetooth/serial";
    // What the port is called, before the phone's name ("Bluetooth My Phone").
    static constexpr const char* kPortLabel = "Bluetooth";

    // Connects to the system bus, exports our Profile1 object and registers
    // it. Null with the reason in `error` when there is no bus (or no
    // libsystemd). Without BlueZ on the bus the profile is returned
    // unregistered, with the reason in LastError(), and is registered as
    // soon as BlueZ starts; so is it after BlueZ restarts.
    static std::unique_ptr<BluezProfile> Open(std::string& error);
    ~BluezProfile();
    BluezProfile(const BluezProfile&) = delete;
    BluezProfile& operator=(const BluezProfile&) = delete;

    // Readable when BlueZ calls us; then Process() handles what came (and
    // must be called before every sleep, for messages already read).
    int BusDescriptor() const;
    // True when something changed: a connection arrived or one ended.
    bool Process();

    bool IsRegistered() const { return m_bRegistered; }
    // Why the profile is not registered; empty while it is.
    const std::string& LastError() const { return m_lastError; }

    // The phone's connection, once BlueZ has handed one over and until it is
    // taken: the port device over its socket, shown as "Bluetooth <name>".
    bool HasConnection() const { return m_fd >= 0; }
    std::unique_ptr<ISerialDevice> TakeConnection();
    // The name of the device whose taken connection is still up; empty
    // when there is none (or the link has closed it).
    std::string ConnectedDeviceName() const;
    // True once BlueZ asked for the taken connection to end (or released
    // the profile). The connection is shut down then, so its port reports
    // the phone gone and the link closes it in order, as for a dropped line.
    bool DisconnectRequested() const { return m_bDisconnectRequested; }
    void ClearDisconnectRequest() { m_bDisconnectRequested = false; }

    // What BlueZ's calls do: a new connection (ours from here, `fd` is
    // taken over), the end of one device's connection, the end of all.
    void Accept(int fd, const std::string& devicePath);
    void Disconnect(const std::string& devicePath);
    void ReleaseAll();
    // BlueZ came (again) or went away.
    void BluezOwnerChanged(bool present);
    const SdBusLibrary& Library() const { return m_sd; }

private:
    explicit BluezProfile(const SdBusLibrary& sd) : m_sd(sd) {}
    bool RegisterWithBluez();
    std::string DeviceName(const std::string& devicePath);
    void DropPending();
    void EndTaken();

    const SdBusLibrary& m_sd;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_slot = nullptr;
    sd_bus_slot* m_ownerWatch = nullptr;
    bool m_bRegistered = false;
    bool m_bRegisterAgain = false;
    bool m_bChanged = false;
    std::string m_lastError;
    int m_fd = -1;
    std::string m_name;
    std::string m_devicePath;
    std::string m_takenDevicePath;
    std::string m_takenName;
    // Our own descriptor of the taken connection, only to shut it down.
    int m_takenFd = -1;
    bool m_bDisconnectRequested = false;
};
