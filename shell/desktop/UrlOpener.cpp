/*
 * Hands "file" pages to xdg-open as a separate process and tells the user when that fails. The
 * constructor registers the object with QDesktopServices, which then calls open for each such URL.
 * A process that starts is put in m_started, and a timer polls the list every 200 ms until it is
 * empty, so the interface never waits for a browser. Failure is thus reported either at once, when
 * nothing could be started, or later, from the exit status.
 */
#include "shell/desktop/UrlOpener.h"

#include <QDesktopServices>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace {

QString PageName(const QUrl& url) {
    // A local page is named by its plain path, which the user can type into a browser, not as a
    // "file" URL.
    return url.isLocalFile() ? url.toLocalFile() : url.toString();
}

// The page cannot be shown by the desktop: which one, and how to reach it anyway.
QString CannotOpen(const QUrl& url, const QString& why) {
    return QStringLiteral("The page \"%1\" could not be opened: %2\n\nOpen that file in a web "
                          "browser yourself, or install a browser (for example "
                          "\"sudo apt install firefox-esr\") and choose it as the desktop's "
                          "default (\"xdg-settings set default-web-browser firefox-esr.desktop\").")
        .arg(PageName(url), why);
}

}  // namespace

CUrlOpener::CUrlOpener() {
    // Qt calls the handler by this name through the meta-object, so open must remain a slot with
    // that spelling.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open");
    m_watch.setInterval(200);
    connect(&m_watch, &QTimer::timeout, this, &CUrlOpener::WatchStarted);
}

CUrlOpener::~CUrlOpener() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

void CUrlOpener::open(const QUrl& url) {
    const pid_t pid = StartXdgOpen(url);
    if (pid > 0) {
        m_started.push_back({pid, url});
        if (!m_watch.isActive()) m_watch.start();
        return;
    }
    if (m_report) m_report(CannotOpen(url, QStringLiteral("xdg-open, which hands it to the browser, "
                                                          "cannot be started (is xdg-utils installed?).")));
}

void CUrlOpener::WatchStarted() {
    // Reaped here, so none stays behind as a zombie; xdg-open ends once the
    // browser has the page (some browsers keep it until they close).
    for (auto it = m_started.begin(); it != m_started.end();) {
        int status = 0;
        const pid_t ended = waitpid(it->pid, &status, WNOHANG);
        // 0 means the process still runs. An interrupted call says nothing about it, so the entry
        // waits for the next tick; any other error drops the entry without a report.
        if (ended == 0 || (ended < 0 && errno == EINTR)) {
            ++it;
            continue;
        }
        // Copied because erase destroys the entry the report still needs.
        const QUrl url = it->url;
        it = m_started.erase(it);
        // Only a normal end with a nonzero status counts as failure; a process ended by a signal
        // is dropped silently.
        if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) != 0 && m_report) {
            m_report(CannotOpen(url, QStringLiteral("the desktop has no program to show it "
                                                    "(xdg-open ended with status %1).")
                                         .arg(WEXITSTATUS(status))));
        }
    }
    if (m_started.empty()) m_watch.stop();
}

pid_t CUrlOpener::StartXdgOpen(const QUrl& url) {
    // Encoded, so a space in the path arrives as %20.
    std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // Its own session with clean signals and none of our descriptors (the
    // serial port, the X connection), so it lives on apart from us.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The actions run in the order they were added: descriptor 1 must already be /dev/null when it
    // is copied onto 2.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The system does not let the handling of SIGKILL and SIGSTOP be changed, so they stay out of
    // the set to reset.
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and the signal set prepared above would be ignored.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    char* argv[] = {program.data(), target.data(), nullptr};
    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself. 0 can stand for failure because no child has
    // that id.
    if (result != 0) return 0;
    return pid;
}
