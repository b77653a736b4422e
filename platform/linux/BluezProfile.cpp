/*
 * Turns phone connections that BlueZ accepts into port devices for the rest of the program. Open
 * exports the profile object, watches BlueZ's bus name and registers; from then on the handlers
 * run inside Process, which the owner has to keep calling. A connection passes through two places:
 * Accept stores it as pending in m_fd, then TakeConnection gives that descriptor to a device and
 * keeps a duplicate in m_takenFd, through which EndTaken can still shut the socket down. Changes
 * gather in m_bChanged until Process reports and clears them.
 */
#include "platform/linux/BluezProfile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/BluetoothSocketDevice.h"
#include "platform/linux/SdBusLibrary.h"

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kProfileInterface = "org.bluez.Profile1";
// Five seconds in microseconds: the longest RegisterWithBluez holds up its caller when BlueZ does
// not answer.
constexpr uint64_t kCallTimeoutUs = 5 * 1000 * 1000;

// `result` is a negative errno value, as sd-bus returns it, hence the minus sign; the bus error's
// own message is preferred when there is one.
std::string BusError(const char* what, int result, const sd_bus_error& error) {
    std::string text = what;
    text += ": ";
    text += (error.message != nullptr) ? error.message : std::strerror(-result);
    return text;
}

// `self` is the pointer Open passed along with the vtable and the match, so the profile must
// outlive both slots.
BluezProfile& Profile(void* self) { return *static_cast<BluezProfile*>(self); }

// Only the path and the descriptor are read; the property dictionary after them is ignored. A
// negative return makes sd-bus answer the call with an error, so BlueZ learns that the connection
// was not accepted.
int OnNewConnection(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    const SdBusLibrary& sd = Profile(self).Library();
    const char* device = nullptr;
    int fd = -1;
    const int r = sd.message_read(message, "oh", &device, &fd);
    if (r < 0) return r;
    // The message owns its descriptor; the connection is ours from here.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return -errno;
    Profile(self).Accept(own, device);
    return sd.reply_method_return(message, "");
}

int OnRequestDisconnection(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    const SdBusLibrary& sd = Profile(self).Library();
    const char* device = nullptr;
    const int r = sd.message_read(message, "o", &device);
    if (r < 0) return r;
    Profile(self).Disconnect(device);
    return sd.reply_method_return(message, "");
}

int OnRelease(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    Profile(self).ReleaseAll();
    return Profile(self).Library().reply_method_return(message, "");
}

// An empty new owner means the name left the bus: from ":1.5" to "" reports false, from "" to
// ":1.9" reports true. A signal has no reply, so an unreadable one is simply passed over.
int OnOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (Profile(self).Library().message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
    Profile(self).BluezOwnerChanged(newOwner != nullptr && *newOwner != '\0');
    return 0;
}

// The start entry is written out instead of taken from the header's macro,
// which names libsystemd's format variable and so would link the library
// in; its address is filled in from the loaded library before first use.
sd_bus_vtable g_profileVtable[] = {
    {.type = _SD_BUS_VTABLE_START,
     .flags = 0,
     .x = {.start = {.element_size = sizeof(sd_bus_vtable),
                     .features = _SD_BUS_VTABLE_PARAM_NAMES,
                     .vtable_format_reference = nullptr}}},
    SD_BUS_METHOD("NewConnection", "oha{sv}", "", OnNewConnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RequestDisconnection", "o", "", OnRequestDisconnection, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Release", "", "", OnRelease, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// On each failure after the profile is created, its destructor frees the slots and the bus
// obtained so far, so the members must be null or valid at every return.
std::unique_ptr<BluezProfile> BluezProfile::Open(std::string& error) {
    const SdBusLibrary* sd = LoadSdBusLibrary();
    if (sd == nullptr) {
        error = "Bluetooth: libsystemd.so.0 cannot be loaded, so the system bus cannot be reached";
        return nullptr;
    }
    std::unique_ptr<BluezProfile> profile(new BluezProfile(*sd));
    int r = sd->open_system(&profile->m_bus);
    if (r < 0) {
        profile->m_bus = nullptr;
        error = std::string("Bluetooth: the system bus cannot be reached: ") + std::strerror(-r);
        return nullptr;
    }
    g_profileVtable[0].x.start.vtable_format_reference = sd->vtable_format;
    r = sd->add_object_vtable(profile->m_bus, &profile->m_slot, kObjectPath, kProfileInterface, g_profileVtable,
                              profile.get());
    if (r < 0) {
        error = std::string("Bluetooth: the profile object cannot be exported: ") + std::strerror(-r);
        return nullptr;
    }
    // BlueZ forgets our profile when it ends; it is registered again when
    // BlueZ comes back (or comes at all, after us).
    r = sd->add_match(profile->m_bus, &profile->m_ownerWatch,
                      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                      "member='NameOwnerChanged',arg0='org.bluez'",
                      OnOwnerChanged, profile.get());
    if (r < 0) {
        error = std::string("Bluetooth: the system bus refuses to tell when BlueZ starts: ") + std::strerror(-r);
        return nullptr;
    }
    // Registering comes after the match is in place, so a BlueZ that starts in between is still
    // noticed. A failure here does not fail Open.
    profile->RegisterWithBluez();
    return profile;
}

// Blocks until BlueZ answers or the time is up. Later steps are skipped once r is negative, so
// every failure reaches the same clean-up and leaves its reason in m_lastError.
bool BluezProfile::RegisterWithBluez() {
    sd_bus_message* call = nullptr;
    int r = m_sd.message_new_method_call(m_bus, &call, kBluez, "/org/bluez", "org.bluez.ProfileManager1",
                                         "RegisterProfile");
    // The arguments add up to "osa{sv}". The 4 further down counts the dictionary entries, each a
    // key, a type and a value, and must be changed with them.
    if (r >= 0) r = m_sd.message_append(call, "os", kObjectPath, kSerialPortUuid);
    if (r >= 0) {
        // A server for the phone to connect to, on the channel the phone's
        // program looks for through service discovery. Only paired phones
        // are let in.
        r = m_sd.message_append(call, "a{sv}", 4, "Name", "s", "Telvanta serial port", "Role", "s", "server",
                                "RequireAuthentication", "b", 1, "AutoConnect", "b", 0);
    }
    sd_bus_error callError{};
    sd_bus_message* reply = nullptr;
    if (r >= 0) r = m_sd.call(m_bus, call, kCallTimeoutUs, &callError, &reply);
    m_sd.message_unref(call);
    m_sd.message_unref(reply);
    m_bRegistered = r >= 0;
    if (m_bRegistered) {
        m_lastError.clear();
    } else {
        m_lastError = BusError("Bluetooth: the serial port profile cannot be registered with BlueZ", r, callError);
    }
    // Freed only now, because BusError reads the message inside callError.
    m_sd.error_free(&callError);
    return m_bRegistered;
}

// Unregistering needs the bus, so the bus is closed last. The slots go before it, which ends the
// callbacks into this object.
BluezProfile::~BluezProfile() {
    DropPending();
    EndTaken();
    if (m_bus != nullptr && m_bRegistered) {
        m_sd.call_method(m_bus, kBluez, "/org/bluez", "org.bluez.ProfileManager1", "UnregisterProfile", nullptr,
                         nullptr, "o", kObjectPath);
    }
    if (m_ownerWatch != nullptr) m_sd.slot_unref(m_ownerWatch);
    if (m_slot != nullptr) m_sd.slot_unref(m_slot);
    if (m_bus != nullptr) m_sd.flush_close_unref(m_bus);
}

int BluezProfile::BusDescriptor() const { return m_bus != nullptr ? m_sd.get_fd(m_bus) : -1; }

bool BluezProfile::Process() {
    // A positive result means something was handled and more may wait; zero or a failure ends the
    // loop.
    while (m_bus != nullptr && m_sd.process(m_bus, nullptr) > 0) {
    }
    // OnOwnerChanged only sets this flag, so the blocking registration runs after the dispatch
    // loop and not inside a handler. After a failure the next try waits for BlueZ to appear again.
    if (m_bRegisterAgain) {
        m_bRegisterAgain = false;
        RegisterWithBluez();
    }
    const bool bChanged = m_bChanged;
    m_bChanged = false;
    return bChanged;
}

void BluezProfile::BluezOwnerChanged(bool present) {
    if (present) {
        m_bRegisterAgain = true;
        return;
    }
    // BlueZ is gone, and with it every connection it handed over.
    m_bRegistered = false;
    m_lastError = "Bluetooth: BlueZ has left the system bus";
    ReleaseAll();
}

std::unique_ptr<ISerialDevice> BluezProfile::TakeConnection() {
    if (m_fd < 0) return nullptr;
    auto device = std::make_unique<BluetoothSocketDevice>(m_fd, std::string(kPortLabel) + " " + m_name);
    // The device owns the descriptor now; keeping it here would let DropPending close it a second
    // time.
    m_fd = -1;
    // There is room for one taken connection, so an earlier one is shut down before its fields are
    // overwritten.
    EndTaken();
    // The duplicate refers to the same socket but has its own number, so it stays valid when the
    // device closes first.
    m_takenFd = fcntl(device->WaitDescriptor(), F_DUPFD_CLOEXEC, 3);
    m_takenDevicePath = m_devicePath;
    m_takenName = m_name;
    m_bDisconnectRequested = false;
    return device;
}

std::string BluezProfile::ConnectedDeviceName() const {
    if (m_takenFd < 0) return {};
    // POLLRDHUP also catches a far end that has closed only its sending side. The device's own
    // Close shuts down the shared socket, so that shows here as well.
    pollfd p{m_takenFd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0) return {};
    return m_takenName;
}

void BluezProfile::EndTaken() {
    if (m_takenFd < 0) return;
    // Closing alone would not end the connection, since the device still holds a descriptor of the
    // same socket; the shutdown reaches both.
    shutdown(m_takenFd, SHUT_RDWR);
    close(m_takenFd);
    m_takenFd = -1;
    m_takenDevicePath.clear();
    m_takenName.clear();
    m_bChanged = true;
}

void BluezProfile::DropPending() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// Asks BlueZ and waits for the answer, trying "Alias" before "Name". sd-bus allocates the string,
// so it is freed on both paths.
std::string BluezProfile::DeviceName(const std::string& devicePath) {
    for (const char* property : {"Alias", "Name"}) {
        char* value = nullptr;
        sd_bus_error error{};
        const int r = m_sd.get_property_string(m_bus, kBluez, devicePath.c_str(), "org.bluez.Device1", property,
                                               &error, &value);
        m_sd.error_free(&error);
        if (r >= 0 && value != nullptr && *value != '\0') {
            // The phone chooses its own name: a control character in it
            // would reach the state lines, the logs and terminals as is.
            std::string name = value;
            free(value);
            for (char& c : name) {
                // The cast keeps UTF-8 bytes from 0x80 up from counting as negative and so being
                // blanked.
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
            }
            return name;
        }
        free(value);
    }
    // Without a name the device's address is in its object path.
    const std::size_t slash = devicePath.rfind('/');
    // A path ending in "/hci0/dev_1" gives "dev_1".
    return slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
}

// Touches only the pending connection; one already taken keeps running until TakeConnection
// replaces it.
void BluezProfile::Accept(int fd, const std::string& devicePath) {
    // A phone that connects again replaces a connection not taken yet.
    DropPending();
    m_fd = fd;
    m_devicePath = devicePath;
    m_name = DeviceName(devicePath);
    m_bChanged = true;
}

void BluezProfile::Disconnect(const std::string& devicePath) {
    // m_devicePath keeps its value after a take, but m_fd is -1 by then and DropPending closes
    // nothing.
    if (m_devicePath == devicePath) DropPending();
    if (!m_takenDevicePath.empty() && m_takenDevicePath == devicePath) {
        m_bDisconnectRequested = true;
        EndTaken();
    }
}

void BluezProfile::ReleaseAll() {
    DropPending();
    // Tested before EndTaken, which clears the path; with no taken connection no request is
    // raised.
    if (!m_takenDevicePath.empty()) m_bDisconnectRequested = true;
    EndTaken();
}
