#include "platform/linux/BluezProfile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/BluetoothSocketDevice.h"

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kProfileInterface = "org.bluez.Profile1";

std::string BusError(const char* what, int result, const sd_bus_error& error) {
    std::string text = what;
    text += ": ";
    text += (error.message != nullptr) ? error.message : std::strerror(-result);
    return text;
}

}  // namespace

namespace {

int OnNewConnection(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    const char* device = nullptr;
    int fd = -1;
    const int r = sd_bus_message_read(message, "oh", &device, &fd);
    if (r < 0) return r;
    // The message owns its descriptor; the connection is ours from here.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return -errno;
    static_cast<BluezProfile*>(self)->Accept(own, device);
    return sd_bus_reply_method_return(message, "");
}

int OnRequestDisconnection(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    const char* device = nullptr;
    const int r = sd_bus_message_read(message, "o", &device);
    if (r < 0) return r;
    static_cast<BluezProfile*>(self)->Disconnect(device);
    return sd_bus_reply_method_return(message, "");
}

int OnRelease(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    static_cast<BluezProfile*>(self)->ReleaseAll();
    return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kProfileVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", OnNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", OnRequestDisconnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Release", "", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<BluezProfile> BluezProfile::Register(std::string& error) {
    std::unique_ptr<BluezProfile> profile(new BluezProfile());
    int r = sd_bus_open_system(&profile->m_bus);
    if (r < 0) {
        error = std::string("Bluetooth: the system bus cannot be reached: ") + std::strerror(-r);
        return nullptr;
    }
    r = sd_bus_add_object_vtable(profile->m_bus, &profile->m_slot, kObjectPath, kProfileInterface, kProfileVtable,
                                 profile.get());
    if (r < 0) {
        error = std::string("Bluetooth: the profile object cannot be exported: ") + std::strerror(-r);
        return nullptr;
    }
    sd_bus_message* call = nullptr;
    r = sd_bus_message_new_method_call(profile->m_bus, &call, kBluez, "/org/bluez", "org.bluez.ProfileManager1",
                                       "RegisterProfile");
    if (r >= 0) {
        r = sd_bus_message_append(call, "os", kObjectPath, kSerialPortUuid);
    }
    if (r >= 0) {
        // A server for the phone to connect to, on the channel the phone's
        // program looks for through service discovery.
        r = sd_bus_message_append(call, "a{sv}", 4, "Name", "s", "Telvanta serial port", "Role", "s", "server",
                                  "RequireAuthentication", "b", 1, "AutoConnect", "b", 0);
    }
    sd_bus_error callError{};
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = sd_bus_call(profile->m_bus, call, 5 * 1000 * 1000, &callError, &reply);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    if (r < 0) {
        error = BusError("Bluetooth: the serial port profile cannot be registered with BlueZ", r, callError);
        sd_bus_error_free(&callError);
        return nullptr;
    }
    return profile;
}

BluezProfile::~BluezProfile() {
    DropPending();
    EndTaken();
    if (m_bus != nullptr) {
        sd_bus_call_method(m_bus, kBluez, "/org/bluez", "org.bluez.ProfileManager1", "UnregisterProfile",
                           nullptr, nullptr, "o", kObjectPath);
    }
    sd_bus_slot_unref(m_slot);
    sd_bus_flush_close_unref(m_bus);
}

int BluezProfile::BusDescriptor() const { return m_bus != nullptr ? sd_bus_get_fd(m_bus) : -1; }

void BluezProfile::Process() {
    while (m_bus != nullptr && sd_bus_process(m_bus, nullptr) > 0) {
    }
}

std::unique_ptr<ISerialDevice> BluezProfile::TakeConnection() {
    if (m_fd < 0) return nullptr;
    auto device = std::make_unique<BluetoothSocketDevice>(m_fd, "Bluetooth " + m_name);
    m_fd = -1;
    EndTaken();
    m_takenFd = fcntl(device->WaitDescriptor(), F_DUPFD_CLOEXEC, 3);
    m_takenDevicePath = m_devicePath;
    m_bDisconnectRequested = false;
    return device;
}

void BluezProfile::EndTaken() {
    if (m_takenFd < 0) return;
    shutdown(m_takenFd, SHUT_RDWR);
    close(m_takenFd);
    m_takenFd = -1;
}

void BluezProfile::DropPending() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

std::string BluezProfile::DeviceName(const std::string& devicePath) {
    for (const char* property : {"Alias", "Name"}) {
        char* value = nullptr;
        sd_bus_error error{};
        const int r = sd_bus_get_property_string(m_bus, kBluez, devicePath.c_str(), "org.bluez.Device1", property,
                                                 &error, &value);
        sd_bus_error_free(&error);
        if (r >= 0 && value != nullptr && *value != '\0') {
            std::string name = value;
            free(value);
            return name;
        }
        free(value);
    }
    // Without a name the device's address is in its object path.
    const std::size_t slash = devicePath.rfind('/');
    return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

void BluezProfile::Accept(int fd, const std::string& devicePath) {
    // A phone that connects again replaces a connection not taken yet.
    DropPending();
    m_fd = fd;
    m_devicePath = devicePath;
    m_name = DeviceName(devicePath);
}

void BluezProfile::Disconnect(const std::string& devicePath) {
    if (m_devicePath == devicePath) DropPending();
    if (m_takenDevicePath == devicePath) {
        m_bDisconnectRequested = true;
        EndTaken();
    }
}

void BluezProfile::ReleaseAll() {
    DropPending();
    if (!m_takenDevicePath.empty()) m_bDisconnectRequested = true;
    EndTaken();
}

