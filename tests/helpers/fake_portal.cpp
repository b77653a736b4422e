// A stand-in for the desktop's RemoteDesktop portal on a private bus, for the
// GNOME path's tests (GNOME's own portal cannot run here). It owns
// "org.freedesktop.portal.Desktop", answers the RemoteDesktop calls the
// program makes the way the portal does (each request answered with its
// request object, then a Response signal on it), and appends one line per
// call to the record file:
//   <method> <arguments...>      (numbers in decimal, strings as they are)
//
// It prints "ready" on standard output once the name is owned, and ends by
// itself after 30 seconds in case the test that started it has gone.
//
// usage: fake_portal BUS_ADDRESS RECORD_FILE [--refuse]
//   --refuse   the user says no to Start (Response 1)

#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr uint64_t kLifetimeUs = 30'000'000;

struct Options {
    std::FILE* record = nullptr;
    bool refuse = false;
};

uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

std::string Text(const char* value) { return value != nullptr ? value : ""; }
bool Is(const char* value, const char* expected) { return value != nullptr && std::strcmp(value, expected) == 0; }

// The request object of a call: named after the caller and its handle_token.
std::string RequestPath(sd_bus_message* message, const std::string& token) {
    const std::string unique = Text(sd_bus_message_get_sender(message));
    std::string sender;
    for (std::size_t i = 1; i < unique.size(); ++i) sender.push_back(unique[i] == '.' ? '_' : unique[i]);
    return std::string(kPath) + "/request/" + sender + "/" + token;
}

// Reads an a{sv} of options and returns the string option `wanted` (and
// the "types" number, if any, into `types`).
std::string ReadOptions(sd_bus_message* message, const char* wanted, uint32_t* types = nullptr) {
    std::string found;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return found;
    while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(message, "s", &key);
        if (Is(key, wanted)) {
            const char* value = nullptr;
            if (sd_bus_message_read(message, "v", "s", &value) >= 0) found = Text(value);
        } else if (Is(key, "types") && types != nullptr) {
            sd_bus_message_read(message, "v", "u", types);
        } else {
            sd_bus_message_skip(message, "v");
        }
        sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    return found;
}

void Record(const Options& options, const std::string& line) {
    std::fprintf(options.record, "%s\n", line.c_str());
    std::fflush(options.record);
}

int OnCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const Options& options = *static_cast<const Options*>(userdata);
    if (sd_bus_message_is_method_call(message, nullptr, nullptr) <= 0) return 0;
    const char* interface = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    sd_bus* bus = sd_bus_message_get_bus(message);

    if (Is(interface, "org.freedesktop.DBus.Properties") && Is(member, "Get")) {
        const char* which = nullptr;
        const char* property = nullptr;
        sd_bus_message_read(message, "ss", &which, &property);
        if (Is(which, kRemoteDesktop) && Is(property, "version")) return sd_bus_reply_method_return(message, "v", "u", 2u);
        return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownProperty", "no such property");
    }
    if (!Is(interface, kRemoteDesktop))
        return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownInterface", "not here");

    if (Is(member, "CreateSession") || Is(member, "SelectDevices") || Is(member, "Start")) {
        std::string line = Text(member);
        const char* session = nullptr;
        if (!Is(member, "CreateSession")) {
            sd_bus_message_read(message, "o", &session);
            line += " " + Text(session);
        }
        if (Is(member, "Start")) {
            const char* parent = nullptr;
            sd_bus_message_read(message, "s", &parent);
        }
        uint32_t types = 0;
        const std::string token = ReadOptions(message, "handle_token", &types);
        if (Is(member, "SelectDevices")) line += " types=" + std::to_string(types);
        Record(options, line);
        const std::string request = RequestPath(message, token);
        sd_bus_reply_method_return(message, "o", request.c_str());
        if (Is(member, "CreateSession")) {
            const std::string handle = std::string(kPath) + "/session/1/telvanta";
            return sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u,
                                      1, "session_handle", "s", handle.c_str());
        }
        if (Is(member, "Start"))
            return sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                                      options.refuse ? 1u : 0u, 1, "devices", "u", 3u);
        return sd_bus_emit_signal(bus, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}", 0u, 0);
    }

    // The Notify calls: the session, empty options, then their values.
    const char* session = nullptr;
    sd_bus_message_read(message, "o", &session);
    sd_bus_message_skip(message, "a{sv}");
    std::string line = Text(member) + " " + Text(session);
    const char* signature = sd_bus_message_get_signature(message, 1);
    if (Is(member, "NotifyKeyboardKeysym") || Is(member, "NotifyPointerButton") || Is(member, "NotifyPointerAxisDiscrete")) {
        int32_t first = 0;
        uint32_t second = 0;
        if (Is(member, "NotifyPointerAxisDiscrete")) {
            sd_bus_message_read(message, "ui", &second, &first);
            line += " " + std::to_string(second) + " " + std::to_string(first);
        } else {
            sd_bus_message_read(message, "iu", &first, &second);
            line += " " + std::to_string(first) + " " + std::to_string(second);
        }
    } else if (Is(member, "NotifyPointerMotion")) {
        double dx = 0;
        double dy = 0;
        sd_bus_message_read(message, "dd", &dx, &dy);
        line += " " + std::to_string(static_cast<int>(dx)) + " " + std::to_string(static_cast<int>(dy));
    } else {
        return sd_bus_reply_method_errorf(message, "org.freedesktop.DBus.Error.UnknownMethod", "not a portal call");
    }
    Record(options, line + " (" + Text(signature) + ")");
    return sd_bus_reply_method_return(message, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fake_portal BUS_ADDRESS RECORD_FILE [--refuse]\n");
        return 2;
    }
    Options options;
    options.refuse = argc > 3 && std::strcmp(argv[3], "--refuse") == 0;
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
    if (result >= 0) result = sd_bus_add_object(bus, nullptr, kPath, OnCall, &options);
    if (result >= 0) result = sd_bus_request_name(bus, "org.freedesktop.portal.Desktop", 0);
    if (result < 0) {
        std::fprintf(stderr, "fake_portal: cannot serve on %s: %s\n", argv[1], std::strerror(-result));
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
