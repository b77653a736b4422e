// telvanta-desktop: the program with its windows and tray icon. `telvanta`
// starts it when not asked to run headless.

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

#include "core/CommandLine.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/ProgramFolder.h"
#include "platform/linux/RestartLock.h"
#include "platform/linux/RuntimeFiles.h"
#include "shell/desktop/DesktopProgram.h"
#include "shell/desktop/ShellIcons.h"

namespace {

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

// The plain look is asked for by a "noskin.cfg" in the folder the program
// is started from; a program started from the desktop's menu starts in the
// home folder, so the program folder's own marker counts too.
bool WantsPlainLook(const std::filesystem::path& programFolder) {
    std::error_code error;
    return std::filesystem::exists("noskin.cfg", error) ||
           std::filesystem::exists(programFolder / "noskin.cfg", error);
}

std::vector<std::string> RestartArguments(const char* argv0, const ProgramOptions& options,
                                          const std::filesystem::path& folder) {
    std::vector<std::string> arguments{argv0 != nullptr ? argv0 : "telvanta-desktop"};
    if (options.dryRun) arguments.push_back("--dry-run");
    if (options.webPlain) {
        arguments.push_back("--web-plain");
    } else if (options.web) {
        arguments.push_back("--web");
    }
    if (options.folder) {
        arguments.push_back("--folder");
        arguments.push_back(folder.string());
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramOptions options = ParseProgramOptions(argc, argv);
    // Errors, --help, --version, ctl and --headless are the business of
    // `telvanta` beside us, which hands back here only to run with windows.
    if (!options.error.empty() || options.action != ProgramAction::Run || options.headless) {
        const std::filesystem::path engine = ExecutableFolder() / "telvanta";
        execv(engine.c_str(), argv);
        std::fprintf(stderr, "telvanta: cannot start %s: %s\n", engine.c_str(), std::strerror(errno));
        return 2;
    }
    // On a Wayland session the windows go through XWayland: the skinned
    // window's shape and the shutdown bar's place need X11 placement.
    // Without XWayland the link still runs, headless.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platformChoice = std::getenv("QT_QPA_PLATFORM");
    if (wayland != nullptr && *wayland != '\0' && (platformChoice == nullptr || *platformChoice == '\0')) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool reachable = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (!reachable) {
            std::fprintf(stderr,
                         "telvanta: this Wayland session has no XWayland (no X display), which the desktop "
                         "program needs; the link runs headless instead\n");
            std::vector<char*> headless(argv, argv + argc);
            static char headlessSwitch[] = "--headless";
            headless.insert(headless.begin() + 1, headlessSwitch);
            headless.push_back(nullptr);
            const std::filesystem::path engine = ExecutableFolder() / "telvanta";
            execv(engine.c_str(), headless.data());
            std::fprintf(stderr, "telvanta: cannot start %s: %s\n", engine.c_str(), std::strerror(errno));
            return 2;
        }
    }

    // Without --folder: the executable's folder, or for an installed program
    // one of the user's. A folder that cannot be written is said once, on
    // standard error at once and in a box when the windows can be shown.
    const ProgramFolderChoice folderChoice = ChooseProgramFolder(options.folder, ExecutableFolder());
    const std::filesystem::path& folder = folderChoice.folder;
    if (!folderChoice.warning.empty()) std::fprintf(stderr, "telvanta: %s\n", folderChoice.warning.c_str());
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "telvanta: the program folder %s does not exist\n", folder.c_str());
        return 1;
    }
    RemoveProgramFolderLeftovers(folder);
    // Looked up before start-up makes the program folder the current one.
    const bool skinned = !WantsPlainLook(folder);

    // The lock and socket live where no other user can take or hold them.
    std::string runtimeError;
    if (!PrepareRuntimeFolder(runtimeError)) {
        std::fprintf(stderr, "telvanta: %s\n", runtimeError.c_str());
        return 1;
    }

    // A restarted instance waits until the one that started it has gone.
    const bool restart = options.commandLine.HasSwitchAnywhere("/Restart");
    if (restart) WaitForRestartMutex(RestartLockPath());

    // A second start shows the running instance's window and ends; the
    // headless engine and the desktop program share one instance per folder.
    const std::filesystem::path socketPath = InstanceSocketPath(folder);
    CInstanceServer instance(socketPath, InstanceLockPath(folder));
    std::string message;
    switch (FindRunningInstance(instance, socketPath, restart, message)) {
        case InstanceStart::Run:
            break;
        case InstanceStart::RunAlone:
            std::fprintf(stderr, "telvanta: warning: %s\n", message.c_str());
            break;
        case InstanceStart::Shown:
            std::fprintf(stderr,
                         "telvanta: already running for the program folder %s; asked it to "
                         "show itself\n",
                         folder.c_str());
            return 0;
        case InstanceStart::NoAnswer:
            std::fprintf(stderr, "telvanta: %s\n", message.c_str());
            return 1;
    }

    // Without a display Qt would end the program with its own abort and a
    // hint about reinstalling; say what is wrong and what works instead.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || *platform == '\0' || std::string(platform).starts_with("xcb")) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool reachable = xcb_connection_has_error(connection) == 0;
        xcb_disconnect(connection);
        if (!reachable) {
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr,
                         "telvanta: %s; the desktop program needs one.\n"
                         "telvanta: \"telvanta --headless\" runs the remote control without windows\n",
                         display == nullptr || *display == '\0'
                             ? "no X display (DISPLAY is not set)"
                             : ("cannot open the X display DISPLAY=" + std::string(display)).c_str());
            return 1;
        }
    }

    if (!CDesktopProgram::BlockExitSignals()) {
        std::fprintf(stderr, "telvanta: cannot block SIGINT and SIGTERM for an orderly exit\n");
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvanta"));
    QApplication::setDesktopFileName(QStringLiteral("telvanta"));
    // Every window of ours, message boxes too, shows the program's icon.
    QApplication::setWindowIcon(ProgramIcon());
    // Hidden into the tray, the program must go on running.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!folderChoice.warning.empty()) {
        QMessageBox::warning(nullptr, QStringLiteral("Telvanta"),
                             QString::fromStdString(folderChoice.warning));
    }

    CDesktopProgram program(folder, RestartArguments(argc > 0 ? argv[0] : nullptr, options, folder),
                            options.dryRun, skinned, &instance);
    if (options.web) program.Program().RequestWebLink(options.webPlain);
    if (!program.Start(options.commandLine)) return 1;
    return QApplication::exec();
}
