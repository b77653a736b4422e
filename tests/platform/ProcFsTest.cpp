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
static void PrintTo(const ProcessInfo& p, std::ostream* out) {
    *out << p.pid << " " << p.executableName << " [" << p.firstArgumentName << "]";
}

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

    // An exe that is a plain file cannot be read as a link, as another
    // user's exe link cannot.
    void AddRefusedProcess(const std::string& name, const char* cmdline, std::size_t cmdlineSize) {
        AddProcess(name, "", cmdline, cmdlineSize);
        std::ofstream(m_root / name / "exe") << "";
    }

    void Relink(const std::string& name, const std::string& exeTarget) {
        fs::remove(m_root / name / "exe");
        fs::create_symlink(exeTarget, m_root / name / "exe");
    }

    fs::path m_root;
};

TEST_F(ProcFsTreeTest, ReadsNamesInAscendingPidOrder) {
    AddProcess("25", "/usr/bin/vlc", "vlc\0--fullscreen\0", 18);
    AddProcess("3", "/opt/tvk app/Tvk App (deleted)");  // replaced while it runs
    AddProcess("30", "/usr/lib/gimp/gimp-2.10", "/usr/bin/gimp\0", 14);  // started through a link
    AddRefusedProcess("100", "/usr/lib/firefox/firefox\0-contentproc\0", 37);
    AddRefusedProcess("9", "bare\0", 5);
    AddRefusedProcess("10", "", 0);
    // No exe link: a kernel thread. Its command line is never the name.
    AddProcess("7", "", "kthread\0", 8);
    AddProcess("8", "");  // ended while being read
    AddProcess("12abc", "/usr/bin/not-a-process");
    AddProcess("4294967296", "/usr/bin/too-large");
    fs::create_directory_symlink(m_root / "25", m_root / "self");

    std::vector<ProcessInfo> processes{{1, "stale", ""}};
    ASSERT_TRUE(ProcFsProcesses(m_root).ListProcesses(processes));
    EXPECT_EQ(processes, (std::vector<ProcessInfo>{{3, "Tvk App", ""},
                                                   {9, "bare", "bare"},
                                                   {25, "vlc", "vlc"},
                                                   {30, "gimp-2.10", "gimp"},
                                                   {100, "firefox", "firefox"}}));
}

TEST_F(ProcFsTreeTest, KeptNamesFollowAReusedIdAndAnExecWhereAsked) {
    AddProcess("40", "/usr/bin/dash", "/bin/sh\0/usr/bin/launcher\0", 27);
    AddProcess("41", "/usr/bin/editor", "editor\0", 7);
    ProcFsProcesses procFs(m_root);
    std::vector<ProcessInfo> processes;
    ASSERT_TRUE(procFs.ListProcesses(processes));
    EXPECT_EQ(processes, (std::vector<ProcessInfo>{{40, "dash", "sh"}, {41, "editor", "editor"}}));

    // The launcher execs the real program under the same id; the editor
    // ends and its id goes to another program (a new folder, made before
    // the old one goes so that it cannot get the same inode).
    Relink("40", "/usr/lib/app/app-bin");
    std::ofstream(m_root / "40" / "cmdline", std::ios::binary).write("/usr/lib/app/app-bin\0", 21);
    AddProcess("41.new", "/usr/bin/player", "player\0", 7);
    fs::remove_all(m_root / "41");
    fs::rename(m_root / "41.new", m_root / "41");
    ASSERT_TRUE(procFs.ListProcesses(processes, {40}));
    EXPECT_EQ(processes, (std::vector<ProcessInfo>{{40, "app-bin", "app-bin"}, {41, "player", "player"}}));

    fs::remove_all(m_root / "41");
    ASSERT_TRUE(procFs.ListProcesses(processes, {41}));
    EXPECT_EQ(processes, (std::vector<ProcessInfo>{{40, "app-bin", "app-bin"}}));
}

TEST_F(ProcFsTreeTest, FailsWithoutTheFolder) {
    std::vector<ProcessInfo> processes;
    ProcFsProcesses missing(m_root / "missing");
    EXPECT_FALSE(missing.ListProcesses(processes));
    EXPECT_TRUE(processes.empty());
}

TEST(ProcFsTest, FindsThisTestProcessUnderItsExecutableName) {
    std::vector<ProcessInfo> processes;
    ProcFsProcesses procFs;
    ASSERT_TRUE(procFs.ListProcesses(processes));
    for (std::size_t i = 1; i < processes.size(); ++i) ASSERT_LT(processes[i - 1].pid, processes[i].pid);
    const uint32_t self = static_cast<uint32_t>(getpid());
    const auto it =
        std::find_if(processes.begin(), processes.end(), [&](const ProcessInfo& p) { return p.pid == self; });
    ASSERT_NE(it, processes.end());
    EXPECT_EQ(it->executableName, "telvanta_platform_tests");
    // Kernel threads have no executable and are left out.
    EXPECT_TRUE(std::none_of(processes.begin(), processes.end(),
                             [](const ProcessInfo& p) { return p.executableName == "kthreadd"; }));
}

}  // namespace
