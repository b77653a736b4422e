#pragma once
// The sd-bus calls the program's own D-Bus clients make (logind's power
// actions, the desktop portal, the Bluetooth serial port profile), loaded from libsystemd when one of them is
// first needed rather than linked: until then an idle headless program maps
// neither libsystemd nor the compression and crypto libraries it brings
// along (most of a megabyte of its memory).

#include <systemd/sd-bus.h>

struct SdBusLibrary {
    decltype(&sd_bus_open_system) open_system = nullptr;
    decltype(&sd_bus_open_user) open_user = nullptr;
    decltype(&sd_bus_new) new_bus = nullptr;
    decltype(&sd_bus_set_address) set_address = nullptr;
    decltype(&sd_bus_set_bus_client) set_bus_client = nullptr;
    decltype(&sd_bus_start) start = nullptr;
    decltype(&sd_bus_flush_close_unref) flush_close_unref = nullptr;
    decltype(&sd_bus_flush) flush = nullptr;
    decltype(&sd_bus_process) process = nullptr;
    decltype(&sd_bus_get_fd) get_fd = nullptr;
    decltype(&sd_bus_get_unique_name) get_unique_name = nullptr;
    decltype(&sd_bus_add_match) add_match = nullptr;
    decltype(&sd_bus_slot_unref) slot_unref = nullptr;
    decltype(&sd_bus_call_method) call_method = nullptr;
    decltype(&sd_bus_message_new_method_call) message_new_method_call = nullptr;
    decltype(&sd_bus_message_append) message_append = nullptr;
    decltype(&sd_bus_message_set_expect_reply) message_set_expect_reply = nullptr;
    decltype(&sd_bus_send) send = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_message_read) message_read = nullptr;
    decltype(&sd_bus_message_at_end) message_at_end = nullptr;
    decltype(&sd_bus_message_enter_container) message_enter_container = nullptr;
    decltype(&sd_bus_message_exit_container) message_exit_container = nullptr;
    decltype(&sd_bus_message_skip) message_skip = nullptr;
    decltype(&sd_bus_message_get_path) message_get_path = nullptr;
    decltype(&sd_bus_message_unref) message_unref = nullptr;
    decltype(&sd_bus_error_free) error_free = nullptr;
    // For the objects we export (the Bluetooth profile) and what they ask.
    decltype(&sd_bus_add_object_vtable) add_object_vtable = nullptr;
    decltype(&sd_bus_reply_method_return) reply_method_return = nullptr;
    decltype(&sd_bus_get_property_string) get_property_string = nullptr;
    decltype(&sd_bus_get_events) get_events = nullptr;
    decltype(&sd_bus_message_peek_type) message_peek_type = nullptr;
    // A vtable's first entry points at this; the header's macro would name
    // the library's variable directly and so link the library in.
    const unsigned* vtable_format = nullptr;
};

// Loads libsystemd at the first call and keeps it for the rest of the run;
// null when it or one of the calls cannot be had, and then no D-Bus client
// of ours can work.
const SdBusLibrary* LoadSdBusLibrary();
