// The Debian package of this build: made by cpack, checked by lintian,
// listed with dpkg-deb, and the program unpacked from it answering the phone
// emulator, as it would once installed from the package.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace {

using namespace e2e;
using phone::SystemFrame;

// The tools this suite runs get 300 s each.
std::optional<int> RunTool(const std::vector<std::string>& args, const fs::path& folder,
                           std::string& output,
                           const std::map<std::string, std::string>& environment = {}) {
    return e2e::RunTool(args, folder, output, std::chrono::seconds(300), environment);
}

// One package for the suite: cpack installs and strips the whole build.
class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = std::make_unique<TempFolder>("telvanta-package");
        const fs::path build = fs::path(TELVANTA_PROGRAM_DIR).parent_path();
        s_status = RunTool({"cpack", "-G", "DEB", "--config", (build / "CPackConfig.cmake").string(), "-B",
                            (s_root->Path() / "out").string()},
                           s_root->Path(), s_output);
        for (const auto& entry : fs::directory_iterator(s_root->Path() / "out")) {
            if (entry.path().extension() == ".deb") s_package = entry.path();
        }
    }
    static void TearDownTestSuite() { s_root.reset(); }

    void SetUp() override {
        ASSERT_EQ(s_status, std::optional<int>(0)) << s_output;
        ASSERT_FALSE(s_package.empty()) << s_output;
    }

    static inline std::unique_ptr<TempFolder> s_root;
    static inline std::optional<int> s_status;
    static inline std::string s_output;
    static inline fs::path s_package;
};

TEST_F(PackageTest, HoldsEveryPartAndTheLibrariesItNeeds) {
    std::string listing;
    ASSERT_EQ(RunTool({"dpkg-deb", "-c", s_package.string()}, s_root->Path(), listing), std::optional<int>(0))
        << listing;
    const char* const parts[] = {
        "./usr/bin/telvanta",
        "./usr/bin/telvanta-desktop",
        "./usr/bin/telvanta-phone",
        "./usr/lib/telvanta/plugin/mpris-player.so",
        "./usr/lib/telvanta/plugin/mpris-player.cfg",
        "./usr/lib/systemd/user/telvanta.service",
        "./usr/share/applications/telvanta.desktop",
        "./usr/share/applications/telvanta-desktop.desktop",
        "./usr/share/icons/hicolor/48x48/apps/telvanta.png",
        "./usr/share/man/man1/telvanta.1.gz",
        "./usr/share/telvanta/Language/default.lng",
        "./usr/share/telvanta/Skins/default/skin.bmp",
        "./usr/share/telvanta/Help/Telvanta.html",
        "./usr/share/doc/telvanta/copyright",
        "./usr/share/doc/telvanta/changelog.gz",
    };
    for (const char* part : parts) {
        EXPECT_NE(listing.find(std::string(" ") + part + "\n"), std::string::npos) << part << "\n" << listing;
    }
    // Files belong to root, whoever built the package.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    }
    EXPECT_EQ(listing.find("x_window_client"), std::string::npos);

    // The dependencies are the libraries the executables link against.
    std::string depends;
    ASSERT_EQ(RunTool({"dpkg-deb", "-f", s_package.string(), "Depends"}, s_root->Path(), depends),
              std::optional<int>(0))
        << depends;
    for (const char* library : {"libc6", "libstdc++6", "libqt6widgets6", "libsystemd0", "libxcb1"}) {
        EXPECT_NE(depends.find(library), std::string::npos) << library << ": " << depends;
    }
}

TEST_F(PackageTest, LintianFindsNoError) {
    std::string output;
    const std::optional<int> status = RunTool({"lintian", "--tag-display-limit", "0", s_package.string()},
                                              s_root->Path(), output);
    EXPECT_EQ(status, std::optional<int>(0)) << output;
    EXPECT_EQ(output.find("E: "), std::string::npos) << output;
}

// The program as the package puts it under /usr, unpacked into a folder of
// its own: it makes the user's program folder from the packaged parts and
// answers the phone, and the packaged phone emulator runs.
TEST_F(PackageTest, UnpackedProgramAnswersThePhone) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    const fs::path root = s_root->Path() / "root";
    std::string output;
    ASSERT_EQ(RunTool({"dpkg-deb", "-x", s_package.string(), root.string()}, s_root->Path(), output),
              std::optional<int>(0))
        << output;
    ASSERT_EQ(RunTool({(root / "usr/bin/telvanta-phone").string(), "--version"}, s_root->Path(), output),
              std::optional<int>(0))
        << output;

    TempFolder home("telvanta-package-home");
    ASSERT_FALSE(home.Path().empty());
    const fs::path userFolder = home.Path() / "config/telvanta";
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    fs::create_directories(userFolder);
    std::ofstream(userFolder / "comports.cfg") << "COM" << kPhonePort << "=" << slave << "\n";

    const fs::path stderrFile = home.Path() / "stderr.txt";
    ChildProcess program(ChildSetup({(root / "usr/bin/telvanta").string(), "--headless", "--dry-run", "/start"})
                             .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDOUT_FILENO, "/dev/null"))
                             .Redirect(support::OutputTo(STDERR_FILENO, stderrFile))
                             .Environment({{"XDG_CONFIG_HOME", (home.Path() / "config").string()},
                                           {"XDG_DATA_HOME", (home.Path() / "data").string()},
                                           {"HOME", home.Path().string()}})
                             .EndSignal(SIGKILL));
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(link->Connect(kReplyWait)) << ReadText(stderrFile);
    const std::optional<std::vector<phone::PcFrame>> list = link->Exchange(SystemFrame(1), kReplyWait);
    // The packaged media plug-in is in the list.
    ASSERT_TRUE(list.has_value()) << ReadText(stderrFile);
    ASSERT_EQ(list->size(), 4u) << ReadText(stderrFile);
    EXPECT_EQ(phone::DescribeFrame((*list)[1]), "program 202: \"Winamp [Plugin]\"");
    EXPECT_EQ((*list)[3].bytes, Acknowledge());
    EXPECT_EQ(fs::read_symlink(userFolder / "Language/default.lng"),
              root / "usr/share/telvanta/Language/default.lng");

    kill(program.Pid(), SIGTERM);
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0)) << ReadText(stderrFile);
}

}  // namespace
