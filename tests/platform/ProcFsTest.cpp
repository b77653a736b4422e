// Processes from /proc: a made-up tree shows the reading rules, the real one
// that the test process is found under its executable's name.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/ProcFsProcesses.h"

namespace fs = std::filesystem;

// Readable failures.
static void PrintTo(const ProcessInfo& p, std::ostream* out) { *out << p.pid << " " << p.executableName; }

namespace {

class ProcFsTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "telvanta-proc-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A process folder; an empty link target means no readable exe link,
    // a missing command line means no cmdline file.
    void AddProcess(const std::string& name, const std::string& exeTarget, const char* cmdline = nullptr,
                    std::size_t cmdlineSize = 0) {
        const fs::path folder = m_root / name;
        fs::create_directory(folder);
        if (!exeTarget.empty()) fs::create_symlink(exeTarget, folder / "exe");
        if (cmdline)
            std::ofstream(folder / "cmdline", std::ios::binary)
                .write(cmdline, static_cast<std::streamsize>(cmdlineSize));
    }

    fs::path m_root;
};

TEST_F(ProcFsTreeTest, ReadsNamesInAscendingPidOrder) {
    AddProcess("25", "/usr/bin/vlc");
    AddProcess("3", "/opt/tvk app/Tvk App (deleted)");  // replaced while it runs
    AddProcess("100", "", "/usr/lib/firefox/firefox\0-contentproc\0", 37);  // another user's: no exe link
    AddProcess("9", "", "bare\0", 5);
    AddProcess("7", "", "", 0);  // a kernel thread
    AddProcess("8", "");          // ended while being read
    AddProcess("12abc", "/usr/bin/not-a-process");
    AddProcess("4294967296", "/usr/bin/too-large");
    fs::create_directory_symlink(m_root / "25", m_root / "self");

    std::vector<ProcessInfo> processes{{1, "stale"}};
    ASSERT_TRUE(ProcFsProcesses(m_root).ListProcesses(processes));
    EXPECT_EQ(processes,
              (std::vector<ProcessInfo>{{3, "Tvk App"}, {9, "bare"}, {25, "vlc"}, {100, "firefox"}}));
}

TEST_F(ProcFsTreeTest, FailsWithoutTheFolder) {
    std::vector<ProcessInfo> processes;
    EXPECT_FALSE(ProcFsProcesses(m_root / "missing").ListProcesses(processes));
    EXPECT_TRUE(processes.empty());
}

TEST(ProcFsTest, FindsThisTestProcessUnderItsExecutableName) {
    std::vector<ProcessInfo> processes;
    ASSERT_TRUE(ProcFsProcesses().ListProcesses(processes));
    for (std::size_t i = 1; i < processes.size(); ++i) ASSERT_LT(processes[i - 1].pid, processes[i].pid);
    const uint32_t self = static_cast<uint32_t>(getpid());
    const auto it =
        std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == self; });
    ASSERT_NE(it, processes.end());
    EXPECT_EQ(it->executableName, "telvanta_platform_tests");
}

}  // namespace
