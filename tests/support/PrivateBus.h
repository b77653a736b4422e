#pragma once
// A dbus-daemon of the test's own that lets anyone own any name, for the
// stand-in services (a fake portal) the tests start on it. What the daemon
// says goes to "bus.log" in the folder.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace support {

class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::filesystem::path config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><listen>unix:dir="
                              << folder.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow own=\"*\"/>"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n";
        m_daemon = std::make_unique<ChildProcess>(
            ChildSetup({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"})
                .Redirect(OutputToPipe(STDOUT_FILENO))
                .Redirect(OutputTo(STDERR_FILENO, folder / "bus.log")));
        m_address = m_daemon->ReadLine(std::chrono::seconds(5)).value_or("");
    }
    // Empty when the daemon did not start.
    const std::string& Address() const { return m_address; }

private:
    std::unique_ptr<ChildProcess> m_daemon;
    std::string m_address;
};

}  // namespace support
