#pragma once
// What BlueZ knows, for `telvanta ctl bluetooth`: the adapters and the
// devices paired with them, read once from BlueZ's object tree on the
// system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's own).

#include <string>
#include <vector>

struct BluetoothAdapterState {
    std::string path;  // the object, /org/bluez/hci0
    std::string address;
    std::string name;
    bool powered = false;
    bool discoverable = false;
};

struct BluetoothDeviceState {
    std::string path;
    std::string address;
    std::string name;
    bool paired = false;
    bool trusted = false;
    bool connected = false;
};

struct BluezState {
    std::vector<BluetoothAdapterState> adapters;
    // The paired devices only.
    std::vector<BluetoothDeviceState> devices;
};

// False with the reason in `error` when BlueZ cannot be asked. Names come
// with control characters made spaces: a device chooses its own.
bool ReadBluezState(BluezState& state, std::string& error);

// A JSON string of `text` for the answers of `telvanta ctl bluetooth`
// (control characters, which the names no longer have, become spaces).
std::string BluetoothJson(const std::string& text);
