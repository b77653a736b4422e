#pragma once
// KDE's compositor for tests: kwin_wayland on its virtual backend, run as an
// unprivileged user in a folder of its own (runtime folder, home, and a data
// folder first on XDG_DATA_DIRS where a test installs desktop entries: KWin
// offers its input and window protocols only to programs whose entry lists
// them). Clients are started as the same user with that folder and no DISPLAY.
//
// Debian gives /usr/bin/kwin_wayland the cap_sys_resource file capability;
// where the test runs without that capability in its bounding set (a
// container) the kernel refuses to start it, so a copy without the capability
// is run instead. KWin needs it only to raise its own resource limits.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace support {

class KwinSession {
public:
    static bool Available() { return access("/usr/bin/kwin_wayland", X_OK) == 0; }
    static constexpr const char* kUnavailable = "needs kwin_wayland (scripts/install-deps.sh installs kwin-wayland)";
    static constexpr const char* kSocket = "telvanta-kwin";

    // `layout`: the keyboard layout KWin types with (kxkbrc), "us" by default;
    // `xwayland`: KWin serves X clients too (XDisplay() names its display).
    explicit KwinSession(const std::string& layout = "us", bool xwayland = false)
        : m_folder("telvanta-kwin"), m_bXwayland(xwayland) {
        if (m_folder.Path().empty()) return;
        const std::filesystem::path& base = m_folder.Path();
        m_runtime = base / "runtime";
        for (const auto& path : {m_runtime, base / "home/.config", base / "data/applications"})
            std::filesystem::create_directories(path);
        std::ofstream(base / "home/.config/kxkbrc") << "[Layout]\nLayoutList=" << layout << "\nUse=true\n";
        // A new window takes the focus, as on sway: the tests watch it move.
        std::ofstream(base / "home/.config/kwinrc") << "[Windows]\nFocusStealingPreventionLevel=0\n";
        std::error_code error;
        std::filesystem::copy_file("/usr/bin/kwin_wayland", base / "kwin_wayland", error);
        if (error) return;
        if (getuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            const group* nogroup = getgrnam("nogroup");
            if (nobody == nullptr || nogroup == nullptr) return;
            m_uid = nobody->pw_uid;
            m_gid = nogroup->gr_gid;
            if (chown(base.c_str(), m_uid, m_gid) != 0) return;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
                if (chown(entry.path().c_str(), m_uid, m_gid) != 0) return;
        } else {
            m_uid = getuid();
            m_gid = getgid();
        }
        std::filesystem::permissions(m_runtime, std::filesystem::perms::owner_all);
        Start();
    }
    ~KwinSession() { Stop(); }
    KwinSession(const KwinSession&) = delete;
    KwinSession& operator=(const KwinSession&) = delete;

    bool Running() const { return m_kwin != nullptr && m_listening; }
    std::string Log() const { return ReadText(m_folder.Path() / "kwin.log"); }
    const std::filesystem::path& Folder() const { return m_folder.Path(); }
    std::string SocketName() const { return kSocket; }
    // The socket's full path, for a client of the test's own.
    std::string SocketPath() const { return (m_runtime / kSocket).string(); }
    uid_t Uid() const { return m_uid; }
    gid_t Gid() const { return m_gid; }
    bool Give(const std::filesystem::path& path) const { return chown(path.c_str(), m_uid, m_gid) == 0; }

    // Installs a desktop entry where KWin looks for them (it notices new
    // entries while it runs).
    bool InstallDesktopEntry(const std::string& fileName, const std::string& text) const {
        const std::filesystem::path path = m_folder.Path() / "data/applications" / fileName;
        std::ofstream(path) << text;
        return Give(path);
    }

    std::vector<std::string> AsUser(std::vector<std::string> command) const {
        if (getuid() != 0) return command;
        std::vector<std::string> full{"setpriv", "--reuid=" + std::to_string(m_uid),
                                      "--regid=" + std::to_string(m_gid), "--clear-groups"};
        full.insert(full.end(), command.begin(), command.end());
        return full;
    }
    std::map<std::string, std::string> ClientEnvironment() const {
        const std::filesystem::path& base = m_folder.Path();
        return {{"XDG_RUNTIME_DIR", m_runtime.string()},
                {"WAYLAND_DISPLAY", kSocket},
                {"DISPLAY", ""},
                {"HOME", (base / "home").string()},
                {"XDG_CONFIG_HOME", (base / "home/.config").string()},
                {"XDG_DATA_HOME", (base / "home/.local/share").string()},
                {"XDG_CACHE_HOME", (base / "home/.cache").string()},
                {"XDG_DATA_DIRS", (base / "data").string() + ":/usr/share"},
                {"QT_QPA_PLATFORM", ""},
                // No session bus, and none started for us (with an X display
                // libdbus would launch one and leave it behind).
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (base / "no-session-bus").string()},
                {"LANG", "C.UTF-8"}};
    }

    void Stop() {
        m_kwin.reset();
        m_listening = false;
    }
    // Starts it (again) on the same socket name.
    bool Start() {
        Stop();
        std::map<std::string, std::string> environment = ClientEnvironment();
        environment["WAYLAND_DISPLAY"] = "";
        const std::filesystem::path socket = m_runtime / kSocket;
        std::error_code error;
        std::filesystem::remove(socket, error);
        std::vector<std::string> command{(m_folder.Path() / "kwin_wayland").string(),
                                         "--virtual", "--socket", kSocket, "--width", "1024", "--height", "768",
                                         "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"};
        if (m_bXwayland) command.push_back("--xwayland");
        m_kwin = std::make_unique<ChildProcess>(
            ChildSetup(AsUser(command))
                .Environment(environment)
                .Redirect(InputFrom(STDIN_FILENO, "/dev/null"))
                .Redirect(OutputTo(STDOUT_FILENO, "/dev/null"))
                .Redirect(OutputTo(STDERR_FILENO, m_folder.Path() / "kwin.log")));
        if (!m_kwin->Started()) return false;
        m_listening = WaitUntil([&] { return std::filesystem::exists(socket); });
        return m_listening;
    }

    // The X display KWin listens on for XWayland (":N"), empty when none: the
    // one whose lock file names KWin's process (it picks a free number).
    std::string XDisplay() const {
        if (!Running() || !m_bXwayland) return {};
        std::string display;
        WaitUntil([&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(".X", 0) != 0 || name.size() < 8 || name.substr(name.size() - 5) != "-lock") continue;
                std::ifstream lock(entry.path());
                long pid = 0;
                if (lock >> pid && pid == m_kwin->Pid()) {
                    display = ":" + name.substr(2, name.size() - 7);
                    return true;
                }
            }
            return false;
        });
        return display;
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

private:
    TempFolder m_folder;
    std::filesystem::path m_runtime;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    std::unique_ptr<ChildProcess> m_kwin;
    bool m_listening = false;
    bool m_bXwayland = false;
};

}  // namespace support
