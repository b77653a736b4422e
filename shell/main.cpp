// telvanta: the PC side of the phone remote control.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/CommandLine.h"
#include "platform/linux/InstanceSocket.h"
#include "platform/linux/RestartLock.h"
#include "platform/linux/RuntimeFiles.h"
#include "shell/HeadlessEngine.h"

namespace {

constexpr const char* kUsage =
    "usage: telvanta [--headless] [--folder DIR] [--dry-run] [/tray] [/log] [/start] [/Restart]\n";

// Without --folder the program folder is where the executable lies.
std::filesystem::path ExecutableFolder() {
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error);
    return executable.parent_path();
}

// The folder is made absolute before start-up changes the current folder
// to it, so that a restarted instance, which starts there, finds it too.
std::filesystem::path ProgramFolder(const ProgramOptions& options) {
    if (!options.folder) return ExecutableFolder();
    std::error_code error;
    std::filesystem::path folder = std::filesystem::absolute(*options.folder, error);
    return error ? *options.folder : folder.lexically_normal();
}

std::vector<std::string> RestartArguments(const char* argv0, const ProgramOptions& options,
                                          const std::filesystem::path& folder) {
    std::vector<std::string> arguments{argv0 != nullptr ? argv0 : "telvanta"};
    if (options.headless) arguments.push_back("--headless");
    if (options.dryRun) arguments.push_back("--dry-run");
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
        std::fprintf(stderr, "telvanta: %s\n%s", options.error.c_str(), kUsage);
        return 2;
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
    const std::filesystem::path folder = ProgramFolder(options);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::fprintf(stderr, "telvanta: the program folder %s does not exist\n",
                     folder.c_str());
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
    return engine.Run(options.commandLine);
}
