// A Wayland client with many windows, for the window-search benchmark: it
// maps COUNT toplevels titled "Window 1".. with the given app_id (each a
// tiny shared-memory picture), prints "ready" once the compositor has
// configured them all, and runs until it is ended.
//
// usage: wayland_toplevels COUNT APP_ID     (the compositor from $WAYLAND_DISPLAY)

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xdg-shell-client-protocol.h"

namespace {

struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
};

struct Window {
    wl_surface* surface = nullptr;
    xdg_surface* shellSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wl_buffer* buffer = nullptr;
    bool configured = false;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    Globals& g = *static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        g.compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        g.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        g.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {OnGlobal, OnGlobalRemove};

void OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBase = {OnPing};

void OnConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    Window& window = *static_cast<Window*>(data);
    xdg_surface_ack_configure(surface, serial);
    wl_surface_attach(window.surface, window.buffer, 0, 0);
    wl_surface_commit(window.surface);
    window.configured = true;
}
const xdg_surface_listener kShellSurface = {OnConfigure};

void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void OnToplevelClose(void*, xdg_toplevel*) {}
// Later versions add events; we bind the first, which sends only these.
const xdg_toplevel_listener kToplevel = [] {
    xdg_toplevel_listener listener{};
    listener.configure = OnToplevelConfigure;
    listener.close = OnToplevelClose;
    return listener;
}();

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_toplevels COUNT APP_ID\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr || count <= 0) return 1;
    Globals g;
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, &g);
    wl_display_roundtrip(display);
    if (g.compositor == nullptr || g.shm == nullptr || g.wmBase == nullptr) return 1;
    xdg_wm_base_add_listener(g.wmBase, &kWmBase, nullptr);

    constexpr int kSide = 4;
    constexpr int kStride = kSide * 4;
    const int fd = memfd_create("toplevels", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kStride * kSide) != 0) return 1;
    wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, kStride * kSide);

    std::vector<Window> windows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Window& window = windows[static_cast<std::size_t>(i)];
        window.buffer = wl_shm_pool_create_buffer(pool, 0, kSide, kSide, kStride, WL_SHM_FORMAT_ARGB8888);
        window.surface = wl_compositor_create_surface(g.compositor);
        window.shellSurface = xdg_wm_base_get_xdg_surface(g.wmBase, window.surface);
        xdg_surface_add_listener(window.shellSurface, &kShellSurface, &window);
        window.toplevel = xdg_surface_get_toplevel(window.shellSurface);
        xdg_toplevel_add_listener(window.toplevel, &kToplevel, &window);
        xdg_toplevel_set_title(window.toplevel, ("Window " + std::to_string(i + 1)).c_str());
        xdg_toplevel_set_app_id(window.toplevel, argv[2]);
        wl_surface_commit(window.surface);
    }
    auto allConfigured = [&] {
        for (const Window& window : windows)
            if (!window.configured) return false;
        return true;
    };
    while (!allConfigured())
        if (wl_display_dispatch(display) < 0) return 1;
    wl_display_roundtrip(display);
    std::puts("ready");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
