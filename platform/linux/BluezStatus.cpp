/*
 * Asks BlueZ once for all its objects and sorts the answer into adapters and paired devices.
 * ReadBluezState opens its own bus connection, makes a blocking call and passes the reply to
 * ReadTree, which walks the objects and their interfaces and has ReadProperties collect the
 * values. Both readers move one shared read position, so a container entered must be left, and a
 * value read or skipped, before the next one. The first negative result stops the walk and is
 * returned as the error code.
 */
#include "platform/linux/BluezStatus.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <map>

#include "platform/linux/SdBusLibrary.h"

namespace {

// A property that is absent and one of another type look alike here: Text gives an empty string
// for it and Flag gives false.
struct Properties {
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;
};

// Reads one a{sv} of properties, keeping the strings and the booleans.
int ReadProperties(const SdBusLibrary& sd, sd_bus_message* m, Properties& out) {
    int r = sd.message_enter_container(m, 'a', "{sv}");
    if (r < 0) return r;
    // Positive means an entry was entered, zero the end of the array, negative a failure, which is
    // why r is tested again after the loop.
    while ((r = sd.message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd.message_read(m, "s", &name)) < 0) return r;
        char type = 0;
        const char* contents = nullptr;
        // Peeking leaves the position where it is; for a variant, `contents` is the signature
        // inside, which decides how it can be read.
        if ((r = sd.message_peek_type(m, &type, &contents)) < 0) return r;
        if (contents != nullptr && std::strcmp(contents, "s") == 0) {
            const char* text = nullptr;
            if ((r = sd.message_read(m, "v", "s", &text)) < 0) return r;
            // The text points into the message, so it is copied to last beyond it.
            out.texts[name] = text != nullptr ? text : "";
        } else if (contents != nullptr && std::strcmp(contents, "b") == 0) {
            // sd-bus writes a "b" through an int pointer; a bool would be too small.
            int flag = 0;
            if ((r = sd.message_read(m, "v", "b", &flag)) < 0) return r;
            out.flags[name] = flag != 0;
        } else if ((r = sd.message_skip(m, "v")) < 0) {
            return r;
        }
        if ((r = sd.message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd.message_exit_container(m);
}

std::string Text(const Properties& p, const char* name) {
    const auto found = p.texts.find(name);
    if (found == p.texts.end()) return {};
    std::string text = found->second;
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
}

bool Flag(const Properties& p, const char* name) {
    const auto found = p.flags.find(name);
    return found != p.flags.end() && found->second;
}

// The whole tree: a{oa{sa{sv}}}.
int ReadTree(const SdBusLibrary& sd, sd_bus_message* m, BluezState& state) {
    int r = sd.message_enter_container(m, 'a', "{oa{sa{sv}}}");
    if (r < 0) return r;
    while ((r = sd.message_enter_container(m, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd.message_read(m, "o", &path)) < 0) return r;
        if ((r = sd.message_enter_container(m, 'a', "{sa{sv}}")) < 0) return r;
        while ((r = sd.message_enter_container(m, 'e', "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd.message_read(m, "s", &interface)) < 0) return r;
            const bool bAdapter = std::strcmp(interface, "org.bluez.Adapter1") == 0;
            const bool bDevice = std::strcmp(interface, "org.bluez.Device1") == 0;
            if (bAdapter || bDevice) {
                Properties p;
                if ((r = ReadProperties(sd, m, p)) < 0) return r;
                std::string name = Text(p, "Alias");
                if (name.empty()) name = Text(p, "Name");
                if (bAdapter) {
                    // The values follow the order of the struct's fields, so a field added there
                    // must be added here at the same place.
                    state.adapters.push_back(
                        {path, Text(p, "Address"), name, Flag(p, "Powered"), Flag(p, "Discoverable")});
                } else if (Flag(p, "Paired")) {
                    // The literal true is the paired field, which the branch has just checked.
                    state.devices.push_back({path, Text(p, "Address"), name, true, Flag(p, "Trusted"),
                                             Flag(p, "Connected")});
                }
            } else if ((r = sd.message_skip(m, "a{sv}")) < 0) {
                return r;
            }
            if ((r = sd.message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        // Two levels end here: the object's array of interfaces, then the object's own entry.
        if ((r = sd.message_exit_container(m)) < 0) return r;
        if ((r = sd.message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    return sd.message_exit_container(m);
}

}  // namespace

// The result includes the quotes: a"b becomes "a\"b". Bytes from 0x80 up pass unchanged, which
// keeps UTF-8 names whole.
std::string BluetoothJson(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Entries are appended to `state`, and those read before a failure stay in it, so its content
// counts only when the result is true.
bool ReadBluezState(BluezState& state, std::string& error) {
    const SdBusLibrary* sd = LoadSdBusLibrary();
    if (sd == nullptr) {
        error = "libsystemd.so.0 cannot be loaded, so the system bus cannot be reached";
        return false;
    }
    sd_bus* bus = nullptr;
    int r = sd->open_system(&bus);
    if (r < 0) {
        error = std::string("the system bus cannot be reached: ") + std::strerror(-r);
        return false;
    }
    sd_bus_error callError{};
    sd_bus_message* reply = nullptr;
    r = sd->call_method(bus, "org.bluez", "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                        &callError, &reply, "");
    if (r < 0) {
        error = std::string("BlueZ does not answer on the system bus: ") +
                (callError.message != nullptr ? callError.message : std::strerror(-r));
    } else if ((r = ReadTree(*sd, reply, state)) < 0) {
        error = std::string("BlueZ's answer cannot be read: ") + std::strerror(-r);
    }
    // Reached with success and failure alike once the bus is open; the error text was copied into
    // `error` before this frees it.
    sd->error_free(&callError);
    if (reply != nullptr) sd->message_unref(reply);
    sd->flush_close_unref(bus);
    return r >= 0;
}
