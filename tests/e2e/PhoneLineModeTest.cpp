// The phone emulator's line mode as a developer uses it: its own options,
// and commands read from standard input while the built program answers,
// with what the PC sends between them shown as it comes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"

namespace {

using namespace e2e;

// Runs the built telvanta-phone as a child process and judges it by its exit status and by the
// files that take its standard output and error. One test walks a table of command lines that end
// by themselves. The other keeps the tool running on a named pipe while the program answers
// through the tool's pseudo-terminal. There the order matters: the tool must have made its device
// link before the program folder is prepared with that path, and the settings must be written
// before the program starts.
fs::path PhoneTool() { return fs::path(TELVANTA_HELPER_DIR).parent_path() / "tools" / "telvanta-phone"; }

TEST(PhoneLineModeTest, OptionsAnswerOnTheRightStreamWithTheRightStatus) {
    struct Case {
        std::vector<std::string> args;
        // 0 for help and version, 2 for a command line that is refused, 1 for a device that cannot
        // be opened.
        int status;
        std::string out;  // a pattern for standard output; empty: nothing
        // Compared as the beginning of the output; when empty, nothing at all may have been
        // written.
        std::string err;  // what standard error holds
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, R"(^usage: telvanta-phone \[OPTION\.\.\.\] DEVICE \[COMMAND\.\.\.\]\n(.|\n)*commands:)", ""},
        {{"-h"}, 0, "^usage: telvanta-phone", ""},
        {{"--version"}, 0, R"(^telvanta-phone [0-9]+\.[0-9]+\n$)", ""},
        {{"--pty", "--version"}, 0, R"(^telvanta-phone [0-9]+\.[0-9]+\n$)", ""},
        {{}, 2, "", "telvanta-phone: no device given\nusage:"},
        {{"--bogus", "--pty"}, 2, "", "telvanta-phone: unknown option \"--bogus\"\nusage:"},
        {{"--timeout", "soon", "--pty"}, 2, "", "telvanta-phone: bad time-out \"soon\"\nusage:"},
        {{"--link", "/tmp/x", "/dev/null"}, 2, "", "telvanta-phone: --link goes with --pty\n"},
        {{"/nonexistent/ttyX", "list"}, 1, "", "telvanta-phone: /nonexistent/ttyX: No such file"},
    };
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    for (const Case& c : cases) {
        std::vector<std::string> args{"telvanta-phone"};
        // The tool's name goes first as argv[0], so the case's own arguments start at argv[1].
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        // The same two names serve each case, so the checks below count on a start not keeping the
        // previous case's output.
        const fs::path out = folder.Path() / "out.txt";
        const fs::path err = folder.Path() / "err.txt";
        ChildProcess tool(ChildSetup(args)
                              .Program(PhoneTool())
                              .Redirect(support::InputFrom(STDIN_FILENO, "/dev/null"))
                              .Redirect(support::OutputTo(STDOUT_FILENO, out))
                              .Redirect(support::OutputTo(STDERR_FILENO, err))
                              .EndSignal(SIGKILL));
        ASSERT_TRUE(tool.Started());
        // Waiting for the end comes before reading the files, so the output is complete by then.
        EXPECT_EQ(tool.WaitForExit(), std::optional<int>(c.status));
        if (c.out.empty()) {
            EXPECT_EQ(ReadText(out), "");
        } else {
            // A search accepts a match anywhere, hence the ^ in the patterns. The help pattern
            // stops at "commands:" and leaves the text after it free.
            EXPECT_TRUE(std::regex_search(ReadText(out), std::regex(c.out))) << ReadText(out);
        }
        if (c.err.empty()) {
            EXPECT_EQ(ReadText(err), "");
        } else {
            // substr shortens to what is there, so output that is too short fails the comparison
            // instead of throwing.
            EXPECT_EQ(ReadText(err).substr(0, c.err.size()), c.err);
        }
    }
}

// Commands from a pipe, one a line: each echoed whole, the two key tables
// told apart, and the PC's goodbye printed when the program ends between
// two commands.
TEST(PhoneLineModeTest, EchoesCommandsLabelsTablesAndPrintsWhatComesUnasked) {
    TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path commands = folder.Path() / "commands";
    ASSERT_EQ(mkfifo(commands.c_str(), 0600), 0);
    // Held open for writing before the tool opens it, so neither side waits
    // for the other.
    const int writer = open(commands.c_str(), O_RDWR | O_CLOEXEC);
    // Opening a FIFO with O_RDWR does not block on Linux. The close-on-exec flag keeps the write
    // end out of the started programs; a copy there would hold back the end of input that closing
    // it must give the tool.
    ASSERT_GE(writer, 0);
    const auto send = [&](const std::string& line) {
        // A failed assertion here leaves only the lambda: the test is marked failed but runs on.
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };

    const fs::path out = folder.Path() / "phone-out.txt";
    const fs::path err = folder.Path() / "phone-err.txt";
    const fs::path device = folder.Path() / "phone-device";
    ChildProcess phoneTool(ChildSetup({"telvanta-phone", "--timeout", "10000", "--pty", "--link",
                                       device.string()})
                               .Program(PhoneTool())
                               .Redirect(support::InputFrom(STDIN_FILENO, commands))
                               .Redirect(support::OutputTo(STDOUT_FILENO, out))
                               .Redirect(support::OutputTo(STDERR_FILENO, err))
                               .EndSignal(SIGKILL));
    ASSERT_TRUE(phoneTool.Started());
    // The link's appearance shows that the pseudo-terminal has a path the program can be given.
    ASSERT_TRUE(WaitUntil([&] { return fs::is_symlink(device); })) << ReadText(err);

    PrepareProgramFolder(folder.Path(), device.string());
    KeyTextTable first{};
    KeyTextTable second{};
    // Index 0 is key 1. The other 17 keys of each table stay without a description and are listed
    // as "".
    first[0].SetDescription(u"Play");
    second[0].SetDescription(u"Play all");
    ASSERT_TRUE(WriteProgramSettings(
        folder.Path(), {AppSpec{2, u"Player", "/usr/bin/true", first, second}}));
    ProgramProcess program(folder.Path(), folder.Path() / "xdg", {"/start"});
    ASSERT_TRUE(program.Started());

    // All three commands go in one write. The last one's answer is the one waited for, so the
    // output of the earlier two is in the file by then.
    send("connect\nkeys 2\nsystem 33 0 0\n");
    ASSERT_TRUE(WaitUntil([&] {
        return ReadText(out).find("> system 33 0 0\n  countdown not running\n  acknowledgement\n") !=
               std::string::npos;
    })) << ReadText(out) << ReadText(err) << program.Stderr();
    const std::string answers = ReadText(out);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(answers.rfind("pseudo-terminal: " + device.string() + "\n> connect\n  connect reply\n", 0),
              0u)
        << answers;
    EXPECT_NE(answers.find("> keys 2\n  descriptions of program 2 begin\n"
                           "  first table, key 1 of program 2: \"Play\"\n"),
              std::string::npos)
        << answers;
    // The expected text spans the border between the tables: key 18 of the first, then key 1 of
    // the second, with the numbering starting again.
    EXPECT_NE(answers.find("  first table, key 18 of program 2: \"\"\n"
                           "  second table, key 1 of program 2: \"Play all\"\n"),
              std::string::npos)
        << answers;
    EXPECT_NE(answers.find("  second table, key 18 of program 2: \"\"\n"
                           "  descriptions of program 2 end\n  acknowledgement\n"),
              std::string::npos)
        << answers;

    // The program ends while the tool waits for its next command.
    EXPECT_EQ(program.Terminate(), std::optional<int>(0)) << program.Stderr();
    // The pipe is still open and no command is pending, so the notice must be printed while the
    // tool waits for input.
    EXPECT_TRUE(WaitUntil([&] {
        return ReadText(out).find("  unasked: disconnect notice\n") != std::string::npos;
    })) << ReadText(out);

    // Closing the write end gives the tool the end of its input, on which it finishes with status
    // 0.
    close(writer);
    EXPECT_EQ(phoneTool.WaitForExit(), std::optional<int>(0)) << ReadText(err);
    EXPECT_FALSE(fs::exists(device)) << "the link to the pseudo-terminal is left behind";
}

}  // namespace
