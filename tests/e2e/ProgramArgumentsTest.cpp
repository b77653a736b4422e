// The program's command line as a user meets it: help, version, refused
// options and the messages that say what is wrong; and the hang-up signal
// of a terminal or SSH session that goes away.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"

namespace {

using namespace e2e;

// A display number no X server uses here.
std::string UnusedDisplay() {
    for (int n = 99;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) {
            return ":" + number;
        }
    }
}

TEST(ProgramArgumentsTest, SaysWhatIsWrongAndEndsWithTheRightStatus) {
    TempFolder scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const fs::path file = scratch.Path() / "notes.txt";
    std::ofstream(file) << "not a folder\n";
    const fs::path empty = scratch.Path() / "empty";
    fs::create_directories(empty);
    const std::string display = UnusedDisplay();

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        int status;
        std::vector<std::string> out;  // texts standard output must hold
        std::vector<std::string> err;  // texts standard error must hold
    };
    const std::string usage = "usage: telvanta [--headless] [--folder DIR] [--dry-run]";
    const std::vector<Case> cases = {
        {"help", {"--help"}, {}, 0,
         {usage, "--headless", "--folder DIR", "--dry-run", "--version", "/tray", "/log",
          "/start", "/Restart"},
         {}},
        {"help wins over the rest", {"--headless", "-h", "--no-such"}, {}, 0, {usage}, {}},
        {"version", {"--version"}, {}, 0, {"telvanta 1.02\n"}, {}},
        {"unknown long option", {"--tray"}, {}, 2, {},
         {"telvanta: unknown option --tray\n", usage}},
        {"unknown short option", {"/log", "-x"}, {}, 2, {},
         {"telvanta: unknown option -x\n", usage}},
        {"folder without a value", {"--folder"}, {}, 2, {},
         {"telvanta: --folder needs a folder\n", usage}},
        {"folder that is a file", {"--headless", "--folder", file.string()}, {}, 1, {},
         {"telvanta: --folder " + file.string() + " is a file, not a folder\n"}},
        {"folder that does not exist", {"--headless", "--folder", (empty / "gone").string()}, {},
         1, {},
         {"telvanta: the program folder " + (empty / "gone").string() + " does not exist\n"}},
        // An empty folder has no language files: the full path is named.
        {"display that cannot be opened, language file missing",
         {"--headless", "--dry-run", "--folder", empty.string()},
         {{"DISPLAY", display}},
         1,
         {},
         {"telvanta: warning: cannot open the X display DISPLAY=" + display + ";",
          "Not found default language file: " + (empty / "Language" / "default.lng").string() + "\n"}},
        {"no display at all", {"--headless", "--dry-run", "--folder", empty.string()},
         {{"DISPLAY", ""}}, 1, {}, {"telvanta: warning: no X display (DISPLAY is not set);"}},
        // The desktop program cannot run without a display: it says so
        // instead of letting the toolkit abort.
        {"desktop program without a display", {"--dry-run", "--folder", empty.string()},
         {{"DISPLAY", display}, {"QT_QPA_PLATFORM", ""}}, 1, {},
         {"telvanta: cannot open the X display DISPLAY=" + display + "; the desktop program needs one.\n",
          "telvanta --headless"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult result = RunProgram(scratch.Path(), c.args, c.environment);
        EXPECT_EQ(result.status, std::optional<int>(c.status)) << result.err;
        for (const std::string& text : c.out) {
            EXPECT_NE(result.out.find(text), std::string::npos) << text << " in\n" << result.out;
        }
        for (const std::string& text : c.err) {
            EXPECT_NE(result.err.find(text), std::string::npos) << text << " in\n" << result.err;
        }
        // Help and version go to standard output alone; refusals to standard error alone.
        EXPECT_EQ(c.status == 0 ? result.err : result.out, "");
    }
}

// The settings choose a language file that is gone: the program runs in
// the default language and names the file it looked for.
TEST(ProgramArgumentsTest, MissingChosenLanguageFileIsNamedWithItsPath) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    PrepareProgramFolder(folder.Path(), "/dev/null");
    ASSERT_TRUE(WriteProgramSettings(folder.Path(), {}, [](CTelvantaDlg& dlg) {
        dlg.m_generalOptions.languageFile = u"klingon.lng";
    }));
    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {});
    const std::string line = "telvanta: the language file " +
                             (folder.Path() / "Language" / "klingon.lng").string() + " is missing\n";
    EXPECT_TRUE(WaitUntil([&] { return program.Stderr().find(line) != std::string::npos; }))
        << program.Stderr();
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
}

// A hang-up ends the program as SIGTERM does: the phone is told first, the
// port closed, the status 0.
TEST(ProgramSignalsTest, HangUpTellsThePhoneAndEndsWithStatusZero) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    std::string slave;
    std::string error;
    std::unique_ptr<phone::CPhoneLink> link = phone::CPhoneLink::OpenPseudoTerminal(slave, error);
    ASSERT_TRUE(link) << error;
    PrepareProgramFolder(folder.Path(), slave);

    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.WaitForDevice(slave)) << program.Stderr();
    ASSERT_TRUE(link->Connect(kReplyWait)) << program.Stderr();
    link->Discard();

    ASSERT_EQ(kill(program.Pid(), SIGHUP), 0);
    bool told = false;
    while (const std::optional<phone::PcFrame> frame = link->ReadFrame(kReplyWait)) {
        if (frame->IsSystem(phone::kDisconnectCode)) {
            told = true;
            break;
        }
    }
    EXPECT_TRUE(told) << program.Stderr();
    EXPECT_EQ(program.WaitForExit(), std::optional<int>(0)) << program.Stderr();
    EXPECT_FALSE(program.HoldsOpen(slave));
}

}  // namespace
