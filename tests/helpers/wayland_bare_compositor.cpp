// A Wayland compositor that offers programs nothing but a seat and an
// output: no virtual keyboard or pointer, no window list, as GNOME's and
// KDE's compositors look to a program they have not let in. It prints its
// socket's name once it listens and serves until it is ended.
//
// usage: wayland_bare_compositor     (its socket goes into $XDG_RUNTIME_DIR)

#include <wayland-server.h>

#include <cstdio>

namespace {

// The objects are handed out but never used by a client that is told nothing.
void BindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}
void BindOutput(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
}

}  // namespace

int main() {
    wl_display* display = wl_display_create();
    if (display == nullptr) return 1;
    const char* socket = wl_display_add_socket_auto(display);
    if (socket == nullptr) return 1;
    wl_global_create(display, &wl_seat_interface, 1, nullptr, BindSeat);
    wl_global_create(display, &wl_output_interface, 1, nullptr, BindOutput);
    std::printf("%s\n", socket);
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
