#pragma once
// Which process owns a Wayland window. No Wayland protocol says, so:
//   1. the compositor's own IPC where it has one: sway's get_tree (every
//      window node carries its pid; found through $SWAYSOCK, else the
//      sway-ipc.<uid>.*.sock sockets in $XDG_RUNTIME_DIR) and Hyprland's
//      "j/clients" on its socket ($HYPRLAND_INSTANCE_SIGNATURE);
//   2. else the app_id: the .desktop entry of that name in the XDG data
//      folders gives its Exec program, and the process of that program
//      (the oldest of the user's, when there are several) is the owner; an
//      app_id with no entry is taken as the program name itself;
//   3. else the owner is unknown (0) and the window belongs to no application.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class WaylandOwners {
public:
    struct Window {
        std::string appId;
        std::string title;
    };
    struct IpcWindow {
        uint32_t pid = 0;
        std::string appId;  // app_id, or the X11 class of an XWayland window
        std::string title;
    };

    // The owners of `windows`, in the same order; 0 where unknown. One
    // question to the compositor for all of them.
    std::vector<uint32_t> FindOwners(const std::vector<Window>& windows);

    // The windows a compositor's IPC reply lists (sway's tree, Hyprland's
    // client list); empty for a reply that is not what they send.
    static std::vector<IpcWindow> ParseSwayTree(const std::string& json);
    static std::vector<IpcWindow> ParseHyprlandClients(const std::string& json);
    // The program of the .desktop entry named after `appId` in `dataFolders`
    // (each with an applications/ folder), as a base name; none without an entry.
    static std::optional<std::string> DesktopEntryProgram(const std::string& appId,
                                                          const std::vector<std::filesystem::path>& dataFolders);
    // The oldest process of this user whose executable (or first argument)
    // has the base name `program`; 0 when none.
    static uint32_t ProcessOfProgram(const std::string& program, const std::filesystem::path& procRoot = "/proc");

private:
    std::optional<std::vector<IpcWindow>> AskCompositor();
};
