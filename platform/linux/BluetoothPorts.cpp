/*
 * Puts one Bluetooth port number in front of an ordinary set of serial ports. Start opens the
 * profile, WakeDescriptor and Process pass on its bus descriptor and its work, and OpenDevice
 * hands out the phone connected through it. While no profile is open, every port number, the
 * Bluetooth one included, goes to the wrapped serial ports.
 */
#include "platform/linux/BluetoothPorts.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/BluezProfile.h"
#include "platform/linux/BluezStatus.h"

namespace {

// Asked before libsystemd is loaded: a machine without an adapter keeps
// its idle footprint.
bool HasBluetooth() {
    // A bus address set in the environment counts as Bluetooth being there, whatever adapters are
    // listed.
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (bus != nullptr && *bus != '\0') return true;
    std::error_code error;
    std::filesystem::directory_iterator adapters("/sys/class/bluetooth", error);
    // With the error code a missing directory gives false instead of throwing; an iterator equal
    // to the end means an empty one.
    return !error && adapters != std::filesystem::directory_iterator();
}

}  // namespace

BluetoothPorts::BluetoothPorts(ISerialPorts& serial) : m_serial(serial) {}

BluetoothPorts::~BluetoothPorts() = default;

std::string BluetoothPorts::Start() {
    // A failed open leaves m_profile null, so a later call tries again; once it is open, further
    // calls return an empty text.
    if (m_profile || !HasBluetooth()) return {};
    m_profile = BluezProfile::Open(m_startError);
    if (!m_profile) return m_startError;
    if (!m_profile->IsRegistered()) return m_profile->LastError() + "; it is registered when BlueZ starts";
    return "Bluetooth: the serial port profile is registered; a paired phone that connects is COM" +
           std::to_string(kComNumber);
}

int BluetoothPorts::WakeDescriptor() const { return m_profile ? m_profile->BusDescriptor() : -1; }

bool BluetoothPorts::Process() { return m_profile && m_profile->Process(); }

std::string BluetoothPorts::ProfileState(bool json) const {
    const bool bRegistered = m_profile && m_profile->IsRegistered();
    std::string reason = m_profile ? m_profile->LastError() : m_startError;
    // An open that failed left its own text in m_startError, which wins over this fallback.
    if (!m_profile && reason.empty()) reason = "no Bluetooth adapter in /sys/class/bluetooth";
    const std::string connected = m_profile ? m_profile->ConnectedDeviceName() : std::string();
    if (json) {
        // Builds a bare "profile" member without outer braces, for the caller to place inside an
        // object.
        std::string out = "\"profile\":{\"registered\":" + std::string(bRegistered ? "true" : "false") +
                          ",\"uuid\":\"" + BluezProfile::kSerialPortUuid + "\",\"path\":\"" +
                          BluezProfile::kObjectPath + "\",\"com\":" + std::to_string(kComNumber);
        if (!bRegistered) out += ",\"reason\":" + BluetoothJson(reason);
        out += ",\"connected\":" + (connected.empty() ? std::string("null") : BluetoothJson(connected)) + "}";
        return out;
    }
    if (!bRegistered) return "profile: not registered: " + reason + "\n";
    return std::string("profile: serial port ") + BluezProfile::kSerialPortUuid + " registered as " +
           BluezProfile::kObjectPath + ", the phone is COM" + std::to_string(kComNumber) + "\n" +
           "connection: " + (connected.empty() ? std::string("none") : connected) + "\n";
}

std::unique_ptr<ISerialDevice> BluetoothPorts::OpenDevice(int comNumber, std::string& error) {
    if (comNumber != kComNumber || !m_profile) return m_serial.OpenDevice(comNumber, error);
    // Without a phone the open fails here and does not fall back to a serial device of the same
    // number.
    if (!m_profile->HasConnection()) {
        error = "COM" + std::to_string(kComNumber) + ": no phone is connected over Bluetooth";
        return nullptr;
    }
    return m_profile->TakeConnection();
}

std::string BluetoothPorts::DevicePathFor(int comNumber) {
    // The same test as in OpenDevice, so the label shown matches the device that would be opened.
    if (comNumber != kComNumber || !m_profile) return m_serial.DevicePathFor(comNumber);
    return BluezProfile::kPortLabel;
}
