// The headless program loads no Qt: none of its libraries (nor what they
// pull in, such as ICU and the GL stack) is mapped into the running
// process once the link has started on a pseudo-terminal.

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace {

using e2e::ProgramProcess;
using e2e::TempFolder;

// The mapped files of a process whose path holds any of `names`.
std::vector<std::string> MappedLibraries(pid_t pid, const std::vector<std::string>& names) {
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string file = line.substr(slash);
        for (const std::string& name : names) {
            if (file.find(name) != std::string::npos) {
                found.push_back(file);
                break;
            }
        }
    }
    return found;
}

TEST(HeadlessFootprintTest, TheRunningProgramMapsNoQtLibrary) {
    int master = -1;
    int slave = -1;
    char device[256] = {};
    ASSERT_EQ(openpty(&master, &slave, device, nullptr, nullptr), 0);
    close(slave);
    TempFolder folder;
    TempFolder xdg{"telvanta-e2e-xdg"};
    e2e::PrepareProgramFolder(folder.Path(), device);

    ProgramProcess run(folder.Path(), xdg.Path(), {"/start"});
    ASSERT_TRUE(run.WaitForDevice(device)) << run.Stderr();
    // The maps are read while the link runs, so a library loaded late (by
    // the first icon or power request, say) would not be seen; those are
    // linked in and mapped from the start.
    const std::vector<std::string> mapped = MappedLibraries(run.Pid(), {"libQt", "libicu", "libGL", "libEGL"});
    EXPECT_TRUE(mapped.empty()) << "mapped: " << ::testing::PrintToString(mapped);
    // The check itself must see the process's libraries.
    EXPECT_FALSE(MappedLibraries(run.Pid(), {"libc.so", "libc-"}).empty());
    run.Terminate();
    close(master);
}

}  // namespace
