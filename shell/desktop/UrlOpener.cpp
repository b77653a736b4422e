/*
 * Registers as Qt's handler for "file" URLs and passes them to a separate xdg-open process. Qt
 * calls open(), which uses StartXdgOpen and turns a failed start into a text for the report
 * callback, if one is set. A detached thread waits for the child, so the caller is not held up.
 */
#include "shell/desktop/UrlOpener.h"

#include <QDesktopServices>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <system_error>
#include <thread>

extern char** environ;

CUrlOpener::CUrlOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }

CUrlOpener::~CUrlOpener() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

void CUrlOpener::open(const QUrl& url) {
    if (StartXdgOpen(url) || !m_report) return;
    m_report(QStringLiteral("The page \"%1\" could not be opened: xdg-open, which hands it to "
                            "the browser, cannot be started.")
                 .arg(url.toString()));
}

bool CUrlOpener::StartXdgOpen(const QUrl& url) {
    std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Its own session with clean signals and none of our descriptors (the
    // serial port, the X connection), so it lives on apart from us.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Standard error copies descriptor 1, so this must come after 1 is opened on /dev/null.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The action of SIGKILL and SIGSTOP cannot be changed, so they stay out of the set.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the default set stored above would be ignored.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    // Searches PATH and returns an error number instead of setting errno; 0 means the child was
    // created, not that the page was shown.
    const int result = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) return false;
    // xdg-open ends once the browser has the page; it is reaped then, so no
    // zombie stays behind.
    try {
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}
