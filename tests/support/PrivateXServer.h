#pragma once
// An Xvfb of the test's own, for work that must not reach the shared
// display: keys no other test may receive, a test that plays window manager.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "support/ChildProcess.h"

namespace support {

class PrivateXServer {
public:
    // `options` go to Xvfb after the ones that make it private. An empty
    // Display() means it did not start (no Xvfb installed, or it failed).
    explicit PrivateXServer(const std::vector<std::string>& options = {})
        : m_server(Setup(options)) {
        // The server writes its display number once it takes connections.
        if (!m_server.Started()) return;
        const auto number = m_server.ReadLine(std::chrono::seconds(10));
        if (number) m_display = ":" + *number;
    }

    const std::string& Display() const { return m_display; }

private:
    static ChildSetup Setup(const std::vector<std::string>& options) {
        std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), options.begin(), options.end());
        return ChildSetup(std::move(args))
            .Redirect(OutputToPipe(3))
            .Redirect(OutputTo(STDERR_FILENO, "/dev/null"));
    }

    ChildProcess m_server;
    std::string m_display;
};

}  // namespace support
