/*
 * Checks how the words of a command line become a ProgramOptions: which are options and are taken
 * out, which stay as the switch text, and which action results. Parse turns a list of strings into
 * the count and array that ParseProgramOptions takes. Accepted lines run through it first, then
 * lines that must give an error, then the actions that replace a normal run. The last test builds
 * CommandLine straight from text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommandLine.h"

namespace {

// Lends the words to the parser in the shape main receives. The pointers refer into args, which
// outlives the call, and the array has no closing null pointer, so only the count marks its end.
ProgramOptions Parse(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return ParseProgramOptions(static_cast<int>(argv.size()), argv.data());
}

// One accepted command line and what it must yield. text is what remains once the options are
// taken out, program path first, joined by single spaces.
struct ParseCase {
    const char* name;
    std::vector<std::string> argv;
    bool headless;
    bool dryRun;
    const char* folder;  // nullptr: none given
    std::string text;
    bool tray, log, start, restart;
};

// Switches are matched as text inside the words, so x/startup counts as /start, and
// /Restart/log/start yields three switches at once. The folder /home/a/start/x holds /start too,
// but it leaves the text together with --folder and so turns nothing on.
const ParseCase kParseCases[] = {
    {"nothing", {"/opt/tv/telvanta"}, false, false, nullptr, "/opt/tv/telvanta",
     false, false, false, false},
    {"our options are not switches", {"telvanta", "--headless", "--dry-run", "/tray", "/log"},
     true, true, nullptr, "telvanta /tray /log", true, true, false, false},
    {"folder value is not searched", {"telvanta", "--folder", "/home/a/start/x", "/log"},
     false, false, "/home/a/start/x", "telvanta /log", false, true, false, false},
    {"folder with equals", {"telvanta", "--folder=/srv/start", "--headless"},
     true, false, "/srv/start", "telvanta", false, false, false, false},
    {"switch inside a longer word", {"telvanta", "x/startup"}, false, false, nullptr,
     "telvanta x/startup", false, false, true, false},
    {"switches run together", {"telvanta", "/Restart/log/start"}, false, false, nullptr,
     "telvanta /Restart/log/start", false, true, true, true},
    {"switch names are case-sensitive", {"telvanta", "/Tray", "/LOG", "/restart"}, false, false,
     nullptr, "telvanta /Tray /LOG /restart", false, false, false, false},
    // A Linux program path is full of slashes; it is not part of the switches.
    {"program path is not searched", {"/home/ann/logbook/start/telvanta"}, false, false, nullptr,
     "/home/ann/logbook/start/telvanta", false, false, false, false},
};

TEST(CommandLineTest, ParsesOptionsAndFindsSwitches) {
    for (const ParseCase& c : kParseCases) {
        SCOPED_TRACE(c.name);
        const ProgramOptions o = Parse(c.argv);
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.headless, c.headless);
        EXPECT_EQ(o.dryRun, c.dryRun);
        if (c.folder == nullptr) {
            EXPECT_FALSE(o.folder.has_value());
        } else {
            // An ASSERT here ends the whole test, not just this case, because the next line reads
            // the optional and must not do so when it is empty.
            ASSERT_TRUE(o.folder.has_value());
            EXPECT_EQ(o.folder->string(), c.folder);
        }
        EXPECT_EQ(o.commandLine.Text(), c.text);
        EXPECT_EQ(o.commandLine.HasSwitch("/tray"), c.tray);
        EXPECT_EQ(o.commandLine.HasSwitch("/log"), c.log);
        EXPECT_EQ(o.commandLine.HasSwitch("/start"), c.start);
        EXPECT_EQ(o.commandLine.HasSwitchAnywhere("/Restart"), c.restart);
    }
}

TEST(CommandLineTest, RejectsUnknownOptionsAndMissingFolders) {
    const std::vector<std::vector<std::string>> bad = {
        {"telvanta", "--tray"},
        {"telvanta", "--"},
        {"telvanta", "--folder"},
        {"telvanta", "--folder="},
        {"telvanta", "--folder", "--headless"},
        {"telvanta", "--folder", ""},
        // Single-dash words are options too, and none of them is ours.
        {"telvanta", "/tray", "-x"},
        {"telvanta", "-"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(args.back());
        EXPECT_NE(Parse(args).error, "");
    }
}

TEST(CommandLineTest, HelpVersionAndControlAreActions) {
    EXPECT_EQ(Parse({"telvanta"}).action, ProgramAction::Run);
    // --help settles the action even with an unknown option after it.
    EXPECT_EQ(Parse({"telvanta", "--headless", "--help", "--bad"}).action, ProgramAction::Help);
    EXPECT_EQ(Parse({"telvanta", "-h"}).action, ProgramAction::Help);
    EXPECT_EQ(Parse({"telvanta", "--version"}).action, ProgramAction::Version);

    // What follows "ctl" is the control command's, word for word: its
    // paths are never switches, its options never ours.
    const ProgramOptions control =
        Parse({"telvanta", "--folder", "/srv/tv", "ctl", "--json", "import-keys", "3",
               "/home/ann/start.keys"});
    EXPECT_EQ(control.error, "");
    EXPECT_EQ(control.action, ProgramAction::Control);
    ASSERT_TRUE(control.folder.has_value());
    EXPECT_EQ(control.folder->string(), "/srv/tv");
    EXPECT_EQ(control.controlArguments,
              (std::vector<std::string>{"--json", "import-keys", "3", "/home/ann/start.keys"}));
    // The last control word, /home/ann/start.keys, contains /start, so this would be true if
    // control words went into the switch text.
    EXPECT_FALSE(control.commandLine.HasSwitch("/start"));
    // After a switch word, "ctl" is only another word of the switch text.
    EXPECT_EQ(Parse({"telvanta", "/tray", "ctl"}).action, ProgramAction::Run);
}

// A command line given as text alone (the program path not marked) counts a
// switch only after its first character, and "/Restart" anywhere.
TEST(CommandLineTest, TextOnlyCountsAfterTheFirstCharacter) {
    const CommandLine atStart("/tray/telvanta");
    EXPECT_FALSE(atStart.HasSwitch("/tray"));
    // The /tray at index 0 still does not count; the one at index 15 does.
    const CommandLine later("/tray/telvanta /tray");
    EXPECT_TRUE(later.HasSwitch("/tray"));
    const CommandLine restart("/Restart");
    EXPECT_TRUE(restart.HasSwitchAnywhere("/Restart"));
    EXPECT_FALSE(restart.HasSwitch("/Restart"));
}

}  // namespace
