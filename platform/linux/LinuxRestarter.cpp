#include "platform/linux/LinuxRestarter.h"

#include <csignal>
#include <spawn.h>
#include <unistd.h>

#include "base/Utf8.h"

LinuxRestarter::LinuxRestarter(std::vector<std::string> arguments, std::string executable,
                               std::filesystem::path lockFile)
    : m_arguments(std::move(arguments)), m_executable(std::move(executable)),
      m_lock(std::move(lockFile)) {
    if (m_arguments.empty()) m_arguments.push_back("telvanta");
}

bool LinuxRestarter::ActivateRestartProcess(const std::u16string& switches) {
    // Taken first and kept when the start fails too: the exit lets it go.
    if (!m_lock.Take()) return false;
    // The old switches are not passed on: the tick has decided which ones
    // the new instance needs, and passing both would pile up one "/Restart"
    // per restart.
    std::vector<std::string> arguments = m_arguments;
    arguments.push_back("/Restart" + Utf16ToUtf8(switches));
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The new instance inherits no descriptors (the open serial port above
    // all), and not our blocked SIGINT and SIGTERM either.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t child = -1;
    const int result =
        posix_spawn(&child, m_executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return false;
    m_lastChild = child;
    return true;
}
