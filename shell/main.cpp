// telvanta: the PC side of the phone remote control.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/CommandLine.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/ProgramFolder.h"
#include "platform/linux/RestartLock.h"
#include "platform/linux/RuntimeFiles.h"
#include "shell/ControlClient.h"
#include "shell/HeadlessEngine.h"

namespace {

std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

// The folder is made absolute before start-up changes the current folder
// to it, so that a restarted instance, which starts there, finds it too.
// Without --folder it is the executable's folder, or for an installed
// program one of the user's. A folder that cannot be written is said once.
std::filesystem::path ProgramFolder(const ProgramOptions& options) {
    const ProgramFolderChoice choice = ChooseProgramFolder(options.folder, ExecutableFolder());
    if (!choice.warning.empty()) std::fprintf(stderr, "telvanta: %s\n", choice.warning.c_str());
    return choice.folder;
}

// Says what is wrong with the program folder, if anything.
bool CheckProgramFolder(const std::filesystem::path& folder, bool given) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    if (std::filesystem::is_directory(status)) return true;
    if (!std::filesystem::exists(status)) {
        std::fprintf(stderr, "telvanta: the program folder %s does not exist\n", folder.c_str());
    } else if (given) {
        std::fprintf(stderr, "telvanta: --folder %s is a file, not a folder\n", folder.c_str());
    } else {
        std::fprintf(stderr, "telvanta: the program folder %s is not a folder\n", folder.c_str());
    }
    return false;
}

std::vector<std::string> RestartArguments(const char* argv0, const ProgramOptions& options,
                                          const std::filesystem::path& folder) {
    std::vector<std::string> arguments{argv0 != nullptr ? argv0 : "telvanta"};
    if (options.headless) arguments.push_back("--headless");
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
    if (!options.error.empty()) {
        // The synopsis alone: the whole help would push the reason off the screen.
        const std::string usage = ProgramUsage();
        std::fprintf(stderr, "telvanta: %s\n%s'telvanta --help' tells more.\n",
                     options.error.c_str(), usage.substr(0, usage.find("\n\n") + 1).c_str());
        return 2;
    }
    switch (options.action) {
        case ProgramAction::Help:
            std::fputs(ProgramUsage().c_str(), stdout);
            return 0;
        case ProgramAction::Version:
            std::puts("telvanta " TELVANTA_VERSION);
            return 0;
        case ProgramAction::Control: {
            // Its usage, or a command it does not understand, needs no
            // program folder: nothing is looked for, made or written.
            if (const std::optional<int> status = AnswerControlWithoutFolder(options.controlArguments)) {
                return *status;
            }
            const std::filesystem::path folder = ProgramFolder(options);
            if (!CheckProgramFolder(folder, options.folder.has_value())) return 1;
            return RunControl(options.controlArguments, folder);
        }
        case ProgramAction::Run:
            break;
    }
    if (!options.headless) {
        // The windows live in a program of their own, so that this one, the
        // headless engine, never loads the widget libraries. It finds the
        // folder and the running instance itself.
        const std::filesystem::path desktop = ExecutableFolder() / "telvanta-desktop";
        execv(desktop.c_str(), argv);
        std::fprintf(stderr,
                     "telvanta: cannot start the desktop program %s: %s\n"
                     "telvanta: \"telvanta --headless\" runs the remote control without windows\n",
                     desktop.c_str(), std::strerror(errno));
        return 1;
    }
    // The exit signals wait for the loop, which reads them from a
    // descriptor: one that comes while the program is still starting ends it
    // in order too, instead of killing it half-way.
    sigset_t exitSignals;
    sigemptyset(&exitSignals);
    sigaddset(&exitSignals, SIGINT);
    sigaddset(&exitSignals, SIGTERM);
    sigaddset(&exitSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &exitSignals, nullptr);
    const std::filesystem::path folder = ProgramFolder(options);
    if (!CheckProgramFolder(folder, options.folder.has_value())) return 1;
    RemoveProgramFolderLeftovers(folder);

    // The lock and socket live where no other user can take or hold them.
    std::string runtimeError;
    if (!PrepareRuntimeFolder(runtimeError)) {
        std::fprintf(stderr, "telvanta: %s\n", runtimeError.c_str());
        return 1;
    }

    // A restarted instance waits until the one that started it has gone.
    const bool restart = options.commandLine.HasSwitchAnywhere("/Restart");
    if (restart) WaitForRestartMutex(RestartLockPath());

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

    CHeadlessEngine engine(folder, RestartArguments(argc > 0 ? argv[0] : nullptr, options, folder),
                           options.dryRun, &instance);
    if (options.web) engine.Program().RequestWebLink(options.webPlain);
    return engine.Run(options.commandLine);
}
