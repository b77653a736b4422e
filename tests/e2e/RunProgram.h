#pragma once
// The built program run to its end, as a user runs it from a shell: its
// exit status and what it wrote to standard output and standard error.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace e2e {

struct ProgramResult {
    std::optional<int> status;  // nothing: it did not end in time, or died of a signal
    std::string out;
    std::string err;
};

// Runs `telvanta` with `args` (argv[0] excluded) and waits for its end.
// `scratch` receives the captured streams; `environment` is set over the
// test's own (the test keeps its XDG folders private).
inline ProgramResult RunProgram(const fs::path& scratch, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& environment = {},
                                std::chrono::milliseconds limit = kProcessWait) {
    static int runs = 0;
    const std::string stem = "run-" + std::to_string(++runs);
    const fs::path out = scratch / (stem + ".out");
    const fs::path err = scratch / (stem + ".err");
    std::vector<std::string> argv{"telvanta"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(ChildSetup(argv)
                           .Program(fs::path(TELVANTA_PROGRAM_DIR) / "telvanta")
                           .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                           .Redirect(support::OutputTo(STDOUT_FILENO, out))
                           .Redirect(support::OutputTo(STDERR_FILENO, err))
                           .Environment(environment)
                           .EndSignal(SIGKILL));
    ProgramResult result;
    result.status = child.WaitForExit(limit);
    result.out = ReadText(out);
    result.err = ReadText(err);
    return result;
}

}  // namespace e2e
