// A stand-in for BlueZ on a private bus, for tests: it owns org.bluez and
// offers ProfileManager1 on /org/bluez, an adapter (Adapter1 on
// /org/bluez/hci0) and one paired, trusted phone (Device1 on
// /org/bluez/hci0/dev_00_11_22_33_44_55, named "Test Phone"). A process
// that registers a profile is handed a connection for each client of the
// Unix socket named on the command line: the accepted socket goes to its
// Profile1.NewConnection, as BlueZ hands over an RFCOMM socket, and the
// test speaks the phone's frames on its own end. SIGUSR1 asks the profile to
// end the connection (RequestDisconnection), SIGUSR2 releases it (Release).
// "registered <path> <uuid>" and "unregistered" go to standard output.
//
//   fake_bluez SOCKET_PATH      (the bus: DBUS_SYSTEM_BUS_ADDRESS)

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kDevicePath = "/org/bluez/hci0/dev_00_11_22_33_44_55";
std::string g_owner;
std::string g_profilePath;

int OnRegister(sd_bus_message* m, void*, sd_bus_error*) {
    const char* path = nullptr;
    const char* uuid = nullptr;
    if (sd_bus_message_read(m, "os", &path, &uuid) < 0) return -EINVAL;
    g_owner = sd_bus_message_get_sender(m);
    g_profilePath = path;
    std::printf("registered %s %s\n", path, uuid);
    std::fflush(stdout);
    return sd_bus_reply_method_return(m, "");
}

int OnUnregister(sd_bus_message* m, void*, sd_bus_error*) {
    g_owner.clear();
    std::printf("unregistered\n");
    std::fflush(stdout);
    return sd_bus_reply_method_return(m, "");
}

int PropertyTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "b", 1);
}

int PropertyName(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                 sd_bus_error*) {
    return sd_bus_message_append(reply, "s", std::strcmp(property, "Address") == 0 ? "00:11:22:33:44:55"
                                                                                     : "Test Phone");
}

int AdapterName(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                sd_bus_error*) {
    return sd_bus_message_append(reply, "s", std::strcmp(property, "Address") == 0 ? "AA:BB:CC:DD:EE:FF"
                                                                                     : "test-pc");
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterProfile", "osa{sv}", "", OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("UnregisterProfile", "o", "", OnUnregister, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kAdapter[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", AdapterName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", AdapterName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Powered", "b", PropertyTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Discoverable", "b", PropertyTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kDevice[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", PropertyName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", PropertyName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", PropertyName, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", PropertyTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Trusted", "b", PropertyTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Connected", "b", PropertyTrue, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};

int OnReply(sd_bus_message* reply, void* method, sd_bus_error*) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    std::printf("%s: %s\n", static_cast<const char*>(method), error != nullptr ? error->message : "done");
    std::fflush(stdout);
    return 0;
}

// Asynchronous, as BlueZ calls: the profile's owner may ask us for the
// device's properties before it answers.
void CallProfile(sd_bus* bus, const char* method, int fd) {
    if (g_owner.empty()) return;
    void* tag = const_cast<char*>(method);
    const char* o = g_owner.c_str();
    const char* path = g_profilePath.c_str();
    if (fd >= 0) {
        sd_bus_call_method_async(bus, nullptr, o, path, "org.bluez.Profile1", method, OnReply, tag, "oha{sv}",
                                 kDevicePath, fd, 0);
    } else if (std::strcmp(method, "Release") == 0) {
        sd_bus_call_method_async(bus, nullptr, o, path, "org.bluez.Profile1", method, OnReply, tag, "");
    } else {
        sd_bus_call_method_async(bus, nullptr, o, path, "org.bluez.Profile1", method, OnReply, tag, "o",
                                 kDevicePath);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fake_bluez SOCKET_PATH\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return 1;
    sd_bus_add_object_vtable(bus, nullptr, "/org/bluez", "org.bluez.ProfileManager1", kManager, nullptr);
    sd_bus_add_object_vtable(bus, nullptr, "/org/bluez/hci0", "org.bluez.Adapter1", kAdapter, nullptr);
    sd_bus_add_object_vtable(bus, nullptr, kDevicePath, "org.bluez.Device1", kDevice, nullptr);
    sd_bus_add_object_manager(bus, nullptr, "/");
    if (sd_bus_request_name(bus, "org.bluez", 0) < 0) return 1;

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
    unlink(argv[1]);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0) {
        std::perror("fake_bluez: socket");
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        pollfd fds[3] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0},
                         {listener, POLLIN, 0},
                         {signalFd, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR) return 1;
        if (fds[1].revents & POLLIN) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                CallProfile(bus, "NewConnection", client);
                // The profile has its own descriptor now, as BlueZ's
                // would be: ours is closed.
                close(client);
            }
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGTERM) break;
            CallProfile(bus, info.ssi_signo == SIGUSR1 ? "RequestDisconnection" : "Release", -1);
        }
    }
    unlink(argv[1]);
    sd_bus_flush_close_unref(bus);
    return 0;
}
