#pragma once
// Starts the new instance a restart needs (a change of skin): the own
// executable again, with our "--" options, "/Restart" and the switches the
// tick chose. It holds the restart lock from before the start until the
// exit lets it go, so the new instance waits until this one has closed the
// port.

#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/IProgramRestarter.h"
#include "platform/linux/RestartLock.h"
#include "platform/linux/RuntimeFiles.h"

class LinuxRestarter : public IProgramRestarter {
public:
    // `arguments` starts with the program's argv[0], followed by our own "--"
    // options (with the folder given as an absolute path: the new instance
    // starts in the program folder, not where this one was started).
    explicit LinuxRestarter(std::vector<std::string> arguments,
                            std::string executable = "/proc/self/exe",
                            std::filesystem::path lockFile = RestartLockPath());

    bool ActivateRestartProcess(const std::u16string& switches) override;
    void ReleaseRestartMutex() override { m_lock.Release(); }

    // The process started last, or -1.
    pid_t LastChild() const { return m_lastChild; }

private:
    std::vector<std::string> m_arguments;
    std::string m_executable;
    CRestartLock m_lock;
    pid_t m_lastChild = -1;
};
