#pragma once
// A real Wayland compositor for tests: sway on its headless backend with
// the software renderer and no input devices of its own, run as an
// unprivileged user (sway refuses root: as root the tests run it, and its
// clients, as "nobody") in a runtime folder of its own. Clients (wev, foot,
// the program) are started as the same user with that folder and no DISPLAY.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace support {

class SwaySession {
public:
    static bool Available() { return access("/usr/bin/sway", X_OK) == 0; }
    static constexpr const char* kUnavailable = "needs sway (scripts/install-deps.sh installs it)";

    SwaySession() : m_folder("telvanta-sway") {
        if (m_folder.Path().empty()) return;
        m_runtime = m_folder.Path() / "runtime";
        std::filesystem::create_directories(m_runtime);
        // A home of its own too: foot and sway look for configuration there.
        std::filesystem::create_directories(m_folder.Path() / "home");
        if (getuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const group* nogroup = getgrnam("nogroup");
            if (nobody == nullptr || nogroup == nullptr) return;
            m_uid = nobody->pw_uid;
            m_gid = nogroup->gr_gid;
            // Everything the user must reach: the folders, and the files the tests put there.
            for (const auto& path : {m_folder.Path(), m_runtime, m_folder.Path() / "home"})
                if (chown(path.c_str(), m_uid, m_gid) != 0) return;
        } else {
            m_uid = getuid();
            m_gid = getgid();
        }
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        std::ofstream(m_folder.Path() / "sway.conf") << "# no bars, no wallpaper\n";
        Start();
    }
    ~SwaySession() { Stop(); }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // True once the compositor listens.
    bool Running() const { return m_sway != nullptr && !m_socketName.empty(); }
    std::string Log() const { return ReadText(m_folder.Path() / "sway.log"); }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    const std::filesystem::path& Runtime() const { return m_runtime; }
    // The socket's full path, for a client of the test's own (a root process
    // may connect to it).
    std::string SocketPath() const { return (m_runtime / m_socketName).string(); }
    std::string SocketName() const { return m_socketName; }
    std::string IpcSocket() const {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error))
            if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) return entry.path().string();
        return {};
    }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }

    // Gives a file or folder of the test's to the session's user.
    bool Give(const std::filesystem::path& path) const { return chown(path.c_str(), m_uid, m_gid) == 0; }

    // The command run as the session's user.
    std::vector<std::string> AsUser(std::vector<std::string> command) const {
        if (getuid() != 0) return command;
        std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(m_uid),
                                      "--regid=" + std::to_string(m_gid), "--clear-groups"};
        full.insert(full.end(), command.begin(), command.end());
        return full;
    }
    // What a client of the session sees.
    std::map<std::string, std::string> ClientEnvironment() const {
        return {{"XDG_RUNTIME_DIR", m_runtime.string()},
                {"WAYLAND_DISPLAY", m_socketName},
                {"DISPLAY", ""},
                {"SWAYSOCK", IpcSocket()},
                {"HOME", (m_folder.Path() / "home").string()},
                {"XDG_CONFIG_HOME", (m_folder.Path() / "home/.config").string()},
                {"XDG_DATA_HOME", (m_folder.Path() / "home/.local/share").string()},
                {"LANG", "C.UTF-8"}};
    }

    // Runs `swaymsg` with the arguments; its standard output.
    std::string Message(const std::string& arguments) const {
        const std::string command = "swaymsg -s '" + IpcSocket() + "' " + arguments + " 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            std::size_t n = 0;
            while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
            pclose(pipe);
        }
        return out;
    }

    // Ends the compositor (its clients lose their connection).
    void Stop() {
        m_sway.reset();
        m_socketName.clear();
    }
    // Starts it again in the same runtime folder: the socket gets the same name.
    bool Start() {
        Stop();
        std::map<std::string, std::string> environment = ClientEnvironment();
        environment.erase("SWAYSOCK");
        environment["WAYLAND_DISPLAY"] = "";
        environment["WLR_BACKENDS"] = "headless";
        environment["WLR_RENDERER"] = "pixman";
        environment["WLR_LIBINPUT_NO_DEVICES"] = "1";
        m_sway = std::make_unique<ChildProcess>(
            ChildSetup(AsUser({"sway", "-c", (m_folder.Path() / "sway.conf").string()}))
                .Environment(environment)
                .Redirect(InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(OutputTo(STDOUT_FILENO, "/dev/null"))
                .Redirect(OutputTo(STDERR_FILENO, m_folder.Path() / "sway.log")));
        if (!m_sway->Started()) return false;
        const bool listening = WaitUntil([&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(m_runtime, error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos &&
                    !IpcSocket().empty()) {
                    m_socketName = name;
                    return true;
                }
            }
            return false;
        });
        return listening;
    }

    // A client started as the session's user, its standard output
    // line-buffered into `output`, its errors beside it (".err").
    std::unique_ptr<ChildProcess> StartClient(std::vector<std::string> command,
                                              const std::filesystem::path& output) const {
        command.insert(command.begin(), {"stdbuf", "-oL", "-eL"});
        return std::make_unique<ChildProcess>(ChildSetup(AsUser(command))
                                                  .Environment(ClientEnvironment())
                                                  .Redirect(InputFrom(STDIN_FILENO, "/dev/null"))
                                                  .Redirect(OutputTo(STDOUT_FILENO, output))
                                                  .Redirect(OutputTo(STDERR_FILENO, output.string() + ".err")));
    }

    // The focused window's app_id in sway's own tree, empty when none.
    std::string FocusedAppId() const {
        const std::string tree = Message("-t get_tree");
        // The focused node is the one with "focused": true; its app_id follows within the node.
        const std::size_t focused = tree.find("\"focused\": true");
        if (focused == std::string::npos) return {};
        const std::size_t appId = tree.find("\"app_id\": ", focused);
        const std::size_t next = tree.find("\"focused\"", focused + 1);
        if (appId == std::string::npos || (next != std::string::npos && appId > next)) return {};
        const std::size_t start = tree.find('"', appId + 10);
        const std::size_t end = tree.find('"', start + 1);
        return start == std::string::npos || end == std::string::npos ? std::string() : tree.substr(start + 1, end - start - 1);
    }

private:
    TempFolder m_folder;
    std::filesystem::path m_runtime;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::unique_ptr<ChildProcess> m_sway;
    std::string m_socketName;
};

}  // namespace support
