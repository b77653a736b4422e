#include "platform/linux/SdBusLibrary.h"

#include <dlfcn.h>

namespace {

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

bool ResolveAll(void* library, SdBusLibrary& b) {
    return Resolve(library, "sd_bus_open_system", b.open_system) &&
           Resolve(library, "sd_bus_open_user", b.open_user) && Resolve(library, "sd_bus_new", b.new_bus) &&
           Resolve(library, "sd_bus_set_address", b.set_address) &&
           Resolve(library, "sd_bus_set_bus_client", b.set_bus_client) &&
           Resolve(library, "sd_bus_start", b.start) &&
           Resolve(library, "sd_bus_flush_close_unref", b.flush_close_unref) &&
           Resolve(library, "sd_bus_flush", b.flush) && Resolve(library, "sd_bus_process", b.process) &&
           Resolve(library, "sd_bus_get_fd", b.get_fd) &&
           Resolve(library, "sd_bus_get_unique_name", b.get_unique_name) &&
           Resolve(library, "sd_bus_add_match", b.add_match) &&
           Resolve(library, "sd_bus_slot_unref", b.slot_unref) &&
           Resolve(library, "sd_bus_call_method", b.call_method) &&
           Resolve(library, "sd_bus_message_new_method_call", b.message_new_method_call) &&
           Resolve(library, "sd_bus_message_append", b.message_append) &&
           Resolve(library, "sd_bus_message_set_expect_reply", b.message_set_expect_reply) &&
           Resolve(library, "sd_bus_send", b.send) && Resolve(library, "sd_bus_call", b.call) &&
           Resolve(library, "sd_bus_message_read", b.message_read) &&
           Resolve(library, "sd_bus_message_at_end", b.message_at_end) &&
           Resolve(library, "sd_bus_message_enter_container", b.message_enter_container) &&
           Resolve(library, "sd_bus_message_exit_container", b.message_exit_container) &&
           Resolve(library, "sd_bus_message_skip", b.message_skip) &&
           Resolve(library, "sd_bus_message_get_path", b.message_get_path) &&
           Resolve(library, "sd_bus_message_unref", b.message_unref) &&
           Resolve(library, "sd_bus_error_free", b.error_free) &&
           Resolve(library, "sd_bus_add_object_vtable", b.add_object_vtable) &&
           Resolve(library, "sd_bus_reply_method_return", b.reply_method_return) &&
           Resolve(library, "sd_bus_get_property_string", b.get_property_string) &&
           Resolve(library, "sd_bus_get_events", b.get_events) &&
           Resolve(library, "sd_bus_message_peek_type", b.message_peek_type) &&
           Resolve(library, "sd_bus_object_vtable_format", b.vtable_format);
}

}  // namespace

const SdBusLibrary* LoadSdBusLibrary() {
    static const SdBusLibrary* const library = []() -> const SdBusLibrary* {
        void* handle = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        static SdBusLibrary calls;
        return ResolveAll(handle, calls) ? &calls : nullptr;
    }();
    return library;
}
