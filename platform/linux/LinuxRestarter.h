#pragma once
// Starts the new instance a restart needs (a change of skin): the own
// executable again, with our "--" options, "/Restart" and the switches the
// tick chose.
//
// Not here yet: the restart lock that makes the new instance wait until this
// one has closed the port; until it exists the new instance may find the
// port still busy for a moment.

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/IProgramRestarter.h"

class LinuxRestarter : public IProgramRestarter {
public:
    // `arguments` starts with the program's argv[0], followed by our own "--"
    // options (with the folder given as an absolute path: the new instance
    // starts in the program folder, not where this one was started).
    explicit LinuxRestarter(std::vector<std::string> arguments,
                            std::string executable = "/proc/self/exe");

    bool ActivateRestartProcess(const std::u16string& switches) override;
    void ReleaseRestartMutex() override {}

    // The process started last, or -1.
    pid_t LastChild() const { return m_lastChild; }

private:
    std::vector<std::string> m_arguments;
    std::string m_executable;
    pid_t m_lastChild = -1;
};
