// A stand-in for systemd-logind on a private bus, for the power tests. It
// owns "org.freedesktop.login1", answers the Manager methods the program
// calls (PowerOff, Reboot, Hibernate, TerminateSession, GetSessionByPID) and
// Terminate on the session object that GetSessionByPID names, and appends
// one line per call to the record file before it answers:
//   <object path> <interface> <method> (<signature>) <arguments...>
// A call reaches it only through the name it owns, so a recorded call was
// also sent to the right service.
//
// It prints "ready" on standard output once the name is owned, and ends by
// itself after 30 seconds in case the test that started it has gone.
//
// Written with sd-bus, single-threaded: the program itself speaks sd-bus,
// and a helper without threads gives the thread sanitizer nothing to say.
//
// usage: fake_logind BUS_ADDRESS RECORD_FILE [--fail METHOD] [--no-reply METHOD]
//   --fail METHOD      answer that method with an AccessDenied error
//   --no-reply METHOD  never answer that method (the caller's time-out)

#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c7";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr uint64_t kLifetimeUs = 30'000'000;

struct Options {
    std::FILE* record = nullptr;
    std::string failMethod;
    std::string silentMethod;
};

std::string Text(const char* value) { return value != nullptr ? value : ""; }

// The arguments of the calls logind gets from us, as text: booleans as
// true/false, numbers in decimal, strings and object paths as they are.
std::string ArgumentsText(sd_bus_message* message) {
    std::string text;
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(message, &type, &contents) <= 0) break;
        std::string argument;
        if (type == 'b') {
            int value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) break;
            argument = value != 0 ? "true" : "false";
        } else if (type == 'u') {
            uint32_t value = 0;
            if (sd_bus_message_read_basic(message, type, &value) < 0) break;
            argument = std::to_string(value);
        } else if (type == 's' || type == 'o') {
            const char* value = nullptr;
            if (sd_bus_message_read_basic(message, type, &value) < 0) break;
            argument = Text(value);
        } else {
            if (sd_bus_message_skip(message, nullptr) < 0) break;
            argument = "?";
        }
        text += ' ';
        text += argument;
    }
    return text;
}

bool Is(const char* value, const char* expected) { return value != nullptr && std::strcmp(value, expected) == 0; }

bool IsAction(const char* member) {
    return Is(member, "PowerOff") || Is(member, "Reboot") || Is(member, "Hibernate");
}

// Every method call on the manager object and below it (the session
// objects) comes here, so no vtable has to describe them.
int OnCall(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
    const Options& options = *static_cast<const Options*>(userdata);
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
    const char* path = sd_bus_message_get_path(message);
    const char* interface = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    const char* signature = sd_bus_message_get_signature(message, 1);
    const std::string line = Text(path) + " " + Text(interface) + " " + Text(member) + " (" +
                             Text(signature) + ")" + ArgumentsText(message);
    std::fprintf(options.record, "%s\n", line.c_str());
    std::fflush(options.record);

    if (Text(member) == options.silentMethod) return 1;
    if (Text(member) == options.failMethod) {
        sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.AccessDenied", "refused by the test");
        return 1;
    }
    if (Is(path, kManagerPath) && Is(interface, kManagerInterface)) {
        if ((IsAction(member) && Is(signature, "b")) || (Is(member, "TerminateSession") && Is(signature, "s"))) {
            sd_bus_reply_method_return(message, nullptr);
            return 1;
        }
        if (Is(member, "GetSessionByPID") && Is(signature, "u")) {
            sd_bus_reply_method_return(message, "o", kSessionPath);
            return 1;
        }
    }
    if (Is(path, kSessionPath) && Is(interface, kSessionInterface) && Is(member, "Terminate") &&
        Is(signature, "")) {
        sd_bus_reply_method_return(message, nullptr);
        return 1;
    }
    sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownMethod", "not a call logind knows");
    return 1;
}

uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// The fake a test started before this one may have just been ended, and the
// bus frees its name only once it has seen that.
bool OwnName(sd_bus* bus, const char* name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (sd_bus_request_name(bus, name, 0) >= 0) return true;
        usleep(20'000);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: fake_logind BUS_ADDRESS RECORD_FILE [--fail METHOD] "
                   "[--no-reply METHOD]\n",
                   stderr);
        return 2;
    }
    Options options;
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--fail") == 0) options.failMethod = argv[i + 1];
        if (std::strcmp(argv[i], "--no-reply") == 0) options.silentMethod = argv[i + 1];
    }
    options.record = std::fopen(argv[2], "a");
    if (options.record == nullptr) {
        std::perror(argv[2]);
        return 1;
    }

    sd_bus* bus = nullptr;
    int result = sd_bus_new(&bus);
    if (result >= 0) result = sd_bus_set_address(bus, argv[1]);
    if (result >= 0) result = sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = sd_bus_start(bus);
    if (result >= 0) result = sd_bus_add_fallback(bus, nullptr, kManagerPath, OnCall, &options);
    if (result >= 0 && !OwnName(bus, "org.freedesktop.login1")) result = -EBUSY;
    if (result < 0) {
        std::fprintf(stderr, "fake_logind: cannot serve on %s: %s\n", argv[1], std::strerror(-result));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);

    const uint64_t end = NowUs() + kLifetimeUs;
    for (uint64_t now = NowUs(); now < end; now = NowUs()) {
        result = sd_bus_process(bus, nullptr);
        if (result < 0) break;
        if (result > 0) continue;
        if (sd_bus_wait(bus, end - now) < 0) break;
    }
    sd_bus_flush_close_unref(bus);
    std::fclose(options.record);
    return 0;
}
