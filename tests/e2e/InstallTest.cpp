// The program as a distribution installs it: `cmake --install` of this build
// into a temporary prefix, then the installed program started from another
// folder with no program folder of its own, reaching a working link with
// the phone emulator; and its desktop entry, man page and user unit checked
// by the tools a desktop and systemd use.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace {

using namespace e2e;
using phone::SystemFrame;

// The tools this suite runs get 120 s each.
std::optional<int> RunTool(const std::vector<std::string>& args, const fs::path& folder,
                           std::string& output,
                           const std::map<std::string, std::string>& environment = {}) {
    return e2e::RunTool(args, folder, output, std::chrono::seconds(120), environment);
}

// One installation for the suite: copying the executables takes a while.
class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<TempFolder>("telvanta-install");
        // Other users (the read-only case below runs as nobody) must reach
        // the installed program.
        fs::permissions(s_root->Path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
        const fs::path build = fs::path(TELVANTA_PROGRAM_DIR).parent_path();
        s_status = RunTool({"cmake", "--install", build.string(), "--prefix", Prefix().string()},
                           s_root->Path(), s_output);
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override {
        ASSERT_EQ(s_status, std::optional<int>(0)) << s_output;
    }

    static fs::path Prefix() { return s_root->Path() / "prefix"; }

    static inline std::unique_ptr<TempFolder> s_root;
    static inline std::optional<int> s_status;
    static inline std::string s_output;
};

TEST_F(InstallTest, PutsEveryPartWhereADistributionWould) {
    const char* const parts[] = {
        "bin/telvanta",
        "bin/telvanta-desktop",
        "bin/telvanta-phone",
        "share/telvanta/Language/default.lng",
        "share/telvanta/Language/polish.lng",
        "share/telvanta/Skins/default/skin.bmp",
        "share/telvanta/Help/Telvanta.html",
        "share/telvanta/Help/Telvanta_pl.html",
        "share/applications/telvanta.desktop",
        "share/applications/telvanta-desktop.desktop",
        "share/icons/hicolor/16x16/apps/telvanta.png",
        "share/icons/hicolor/48x48/apps/telvanta.png",
        "share/icons/hicolor/256x256/apps/telvanta.png",
        "share/man/man1/telvanta.1.gz",
        "share/doc/telvanta/copyright",
        "share/doc/telvanta/changelog.gz",
        "lib/systemd/user/telvanta.service",
        "lib/telvanta/plugin/mpris-player.so",
        "lib/telvanta/plugin/mpris-player.cfg",
    };
    for (const char* part : parts) EXPECT_TRUE(fs::is_regular_file(Prefix() / part)) << part;
    // Nothing of the tests' is installed.
    EXPECT_FALSE(fs::exists(Prefix() / "bin" / "x_window_client"));
}

TEST_F(InstallTest, DesktopEntryManPageAndUserUnitPassTheirCheckers) {
    std::string output;
    for (const char* entry : {"telvanta.desktop", "telvanta-desktop.desktop"}) {
        EXPECT_EQ(RunTool({"desktop-file-validate", (Prefix() / "share/applications" / entry).string()},
                          s_root->Path(), output),
                  std::optional<int>(0))
            << entry;
        EXPECT_EQ(output, "") << entry;
    }

    // Rendered as a user reads it, with every warning of the formatter.
    EXPECT_EQ(RunTool({"man", "--warnings", "-l", (Prefix() / "share/man/man1/telvanta.1.gz").string()},
                      s_root->Path(), output, {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}}),
              std::optional<int>(0));
    EXPECT_NE(output.find("telvanta - control this computer from a mobile phone"), std::string::npos)
        << output;
    for (const char* section : {"SYNOPSIS", "OPTIONS", "FILES", "SERVICE", "EXIT STATUS"}) {
        EXPECT_NE(output.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;

    // The unit names the installed executable, and its documentation is the
    // installed man page, found by its path: this prefix is outside the
    // manual path, and the user's service manager checks it as it would
    // load it.
    const fs::path unit = Prefix() / "lib/systemd/user/telvanta.service";
    const std::string text = ReadText(unit);
    EXPECT_NE(text.find("ExecStart=" + (Prefix() / "bin/telvanta").string() + " --headless\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Documentation=man:" + (Prefix() / "share/man/man1/telvanta.1.gz").string() + "\n"),
              std::string::npos)
        << text;
    const fs::path runtime = s_root->Path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    EXPECT_EQ(RunTool({"systemd-analyze", "--user", "verify", unit.string()}, s_root->Path(), output,
                      {{"XDG_RUNTIME_DIR", runtime.string()}, {"MANPATH", "/usr/share/man"}}),
              std::optional<int>(0))
        << output;
    EXPECT_EQ(output, "");
}

// Started from a folder that is no program folder, with a home of its own:
// the program makes the user's program folder, links the shipped parts in,
// and answers the phone.
TEST_F(InstallTest, InstalledProgramMakesTheUsersFolderAndAnswersThePhone) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder home("telvanta-install-home");
    ASSERT_FALSE(home.Path().empty());
    const fs::path config = home.Path() / "config";
    const fs::path userFolder = config / "telvanta";
    const fs::path elsewhere = home.Path() / "elsewhere";
    fs::create_directories(elsewhere);

    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    // What a user adds by hand before the first start: where the phone is.
    fs::create_directories(userFolder);
    std::ofstream(userFolder / "comports.cfg") << "COM" << kPhonePort << "=" << slave << "\n";

    const fs::path stderrFile = home.Path() / "stderr.txt";
    ChildProcess program(ChildSetup({"env", "-C", elsewhere.string(), (Prefix() / "bin/telvanta").string(),
                                     "--headless", "--dry-run", "/start"})
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDERR_FILENO, stderrFile))
                             .Environment({{"XDG_CONFIG_HOME", config.string()},
                                           {"XDG_DATA_HOME", (home.Path() / "data").string()},
                                           {"HOME", home.Path().string()}})
                             .EndSignal(SIGKILL));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(link->Connect(kReplyWait)) << ReadText(stderrFile);
    const std::optional<std::vector<phone::PcFrame>> list = link->Exchange(SystemFrame(1), kReplyWait);
    // The list holds the shipped media plug-in, linked in from the installation.
    ASSERT_TRUE(list.has_value()) << ReadText(stderrFile);
    ASSERT_EQ(list->size(), 4u) << ReadText(stderrFile);
    EXPECT_EQ((*list)[0].bytes, SystemReply(2));
    EXPECT_EQ(phone::DescribeFrame((*list)[1]), "program 202: \"Winamp [Plugin]\"");
    EXPECT_EQ((*list)[2].bytes, SystemReply(3));
    EXPECT_EQ((*list)[3].bytes, Acknowledge());

    EXPECT_TRUE(WaitUntil([&] { return fs::exists(userFolder / "config.cfg"); })) << ReadText(stderrFile);
    EXPECT_EQ(fs::read_symlink(userFolder / "Language/default.lng"),
              Prefix() / "share/telvanta/Language/default.lng");
    EXPECT_TRUE(fs::is_symlink(userFolder / "Skins/default"));
    EXPECT_TRUE(fs::is_symlink(userFolder / "plugin/mpris-player.so"));
    EXPECT_TRUE(fs::is_regular_file(userFolder / "Help/Telvanta.html"));
    EXPECT_FALSE(fs::is_symlink(userFolder / "Help/Telvanta.html"));
    // Nothing is written beside the installed program or where it started.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(Prefix() / "bin/config.cfg"));

    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0)) << ReadText(stderrFile);
}

// "Run with system" for the installed program on a folder whose name has a
// space: the entry runs the installed executable (the program folder holds
// none) on that folder, quoted as desktop entries want, and passes the
// desktop's own checker.
TEST_F(InstallTest, RunWithSystemStartsTheInstalledProgramOnItsFolder) {
    TempFolder home("telvanta-install-home");
    ASSERT_FALSE(home.Path().empty());
    const fs::path folder = home.Path() / "my programs" / "telvanta";
    fs::create_directories(folder);
    PrepareProgramFolder(folder, "/dev/null");
    ASSERT_TRUE(WriteProgramSettings(folder, {}, [](CTelvantaDlg& dlg) { dlg.m_generalOptions.runWithSystem = true; }));
    const fs::path config = home.Path() / "config";
    std::string output;
    // Without a running instance ctl changes the folder's settings itself,
    // and writing them writes the entry.
    ASSERT_EQ(RunTool({(Prefix() / "bin/telvanta").string(), "--folder", folder.string(), "ctl", "add-app", "/bin/sh",
                       "Shell"},
                      home.Path(), output, {{"XDG_CONFIG_HOME", config.string()}, {"HOME", home.Path().string()}}),
              std::optional<int>(0))
        << output;
    const fs::path entry = config / "autostart" / "telvanta.desktop";
    const std::string text = ReadText(entry);
    EXPECT_NE(text.find("\nExec=\"" + (Prefix() / "bin/telvanta").string() + "\" --folder \"" + folder.string() +
                        "\" /tray\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(RunTool({"desktop-file-validate", entry.string()}, home.Path(), output), std::optional<int>(0)) << output;
    EXPECT_EQ(output, "");
}

// A program folder that cannot be written is said once at start-up, and the
// program still runs.
TEST_F(InstallTest, ReadOnlyProgramFolderIsSaidOnce) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    TempFolder home("telvanta-install-home");
    ASSERT_FALSE(home.Path().empty());
    fs::permissions(home.Path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const fs::path folder = home.Path() / "read-only";
    fs::create_directories(folder);
    fs::copy(fs::path(TELVANTA_PROGRAM_DIR) / "Language", folder / "Language");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);

    // Root may write anywhere; the program then runs as nobody.
    std::vector<std::string> args;
    if (geteuid() == 0) args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& arg : {(Prefix() / "bin/telvanta").string(), std::string("--headless"),
                                   std::string("--dry-run"), std::string("--folder"), folder.string()}) {
        args.push_back(arg);
    }
    const fs::path stderrFile = home.Path() / "stderr.txt";
    ChildProcess program(ChildSetup(args)
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDERR_FILENO, stderrFile))
                             .Environment({{"XDG_CONFIG_HOME", (home.Path() / "config").string()},
                                           {"XDG_RUNTIME_DIR", (home.Path() / "runtime").string()}})
                             .EndSignal(SIGKILL));
    ASSERT_TRUE(program.Started());
    const std::string message = "telvanta: the program folder " + folder.string() +
                                " cannot be written (Permission denied): settings and logs will not "
                                "be kept; give a folder you can write with --folder\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadText(stderrFile).find(message) != std::string::npos; }))
        << ReadText(stderrFile);
    EXPECT_FALSE(program.HasEnded()) << ReadText(stderrFile);
    const std::string said = ReadText(stderrFile);
    EXPECT_EQ(said.find(message), said.rfind(message)) << said;
    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0)) << ReadText(stderrFile);
}

}  // namespace
