// Speed of one three-key entry (Ctrl+Shift+Esc: six key events and a flush)
// through the X11 backend. It runs on a private Xvfb so that the keys reach
// no test running beside it; without Xvfb it uses $DISPLAY.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11InputInjector.h"

extern char** environ;

namespace {

class PrivateXServer {
public:
    PrivateXServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char program[] = "Xvfb";
        char displayFd[] = "-displayfd", three[] = "3", screen[] = "-screen", zero[] = "0",
             geometry[] = "1280x1024x24", noListen[] = "-nolisten", tcp[] = "tcp", noReset[] = "-noreset";
        char* argv[] = {program, displayFd, three, screen, zero, geometry, noListen, tcp, noReset, nullptr};
        if (posix_spawnp(&m_pid, program, &actions, nullptr, argv, environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The server writes its display number once it takes connections.
        pollfd fd{fds[0], POLLIN, 0};
        char number[16] = {};
        if (m_pid > 0 && poll(&fd, 1, 10000) > 0 && read(fds[0], number, sizeof number - 1) > 0)
            m_display = ":" + std::string(number, std::strcspn(number, "\n"));
        close(fds[0]);
    }
    ~PrivateXServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Started once: the benchmark library calls the function several times.
struct Backend {
    PrivateXServer server;
    X11Connection connection{server.Display().empty() ? nullptr : server.Display().c_str()};
    X11InputInjector injector{connection};
};

void BM_ThreeKeyEntry(benchmark::State& state) {
    static Backend backend;
    X11InputInjector& injector = backend.injector;
    if (!injector.IsUsable()) {
        state.SkipWithError("no X server with XTest and XKB (neither Xvfb nor DISPLAY)");
        return;
    }
    const uint8_t keys[] = {17, 16, 27};  // Ctrl, Shift, Esc
    for (auto _ : state) {
        for (uint8_t key : keys) injector.SendKey(key, true);
        for (int i = 2; i >= 0; --i) injector.SendKey(keys[i], false);
        injector.Flush();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("items = entries");
}
BENCHMARK(BM_ThreeKeyEntry)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
