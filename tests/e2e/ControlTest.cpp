// `telvanta ctl` on the built program: against a running headless
// instance, whose phone then drives the added application, and against the
// folder's settings when no instance runs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/RemoteControlSupport.h"
#include "e2e/RunProgram.h"
#include "platform/XWindowClientProcess.h"
#include "settings/KeyTableFiles.h"

namespace {

using namespace e2e;

// A program folder whose phone port is the emulator's pseudo-terminal, and
// XDG folders of the test's own, shared by the instance and every ctl run
// so that they find each other.
class ControlTest : public ::testing::Test {
protected:
    // The pseudo-terminal comes first because opening it fills in m_slave, the device name the
    // program folder is prepared with.
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        std::string error;
        m_link = phone::CPhoneLink::OpenPseudoTerminal(m_slave, error);
        ASSERT_TRUE(m_link) << error;
        PrepareProgramFolder(m_folder.Path(), m_slave);
        for (const auto& [name, folder] : m_environment) fs::create_directories(folder);
        // This replaces the permissions instead of adding to them, leaving access to the owner
        // alone, as the XDG rules demand of a runtime folder. The loop above must have created it.
        fs::permissions(m_xdg / "runtime", fs::perms::owner_all);
    }

    // Puts the folder and the ctl word in front, so {"--json", "apps"} runs as --folder DIR ctl
    // --json apps. Options in `words` are therefore ctl's own.
    ProgramResult Ctl(std::vector<std::string> words) {
        words.insert(words.begin(), {"--folder", m_folder.Path().string(), "ctl"});
        return RunProgram(m_folder.Path(), words, m_environment);
    }
    std::unique_ptr<ProgramProcess> StartInstance() {
        auto run = std::make_unique<ProgramProcess>(m_folder.Path(), m_xdg,
                                                    std::vector<std::string>{"/start"});
        // Waits for the instance to open the phone's device, so a test can connect right after.
        // It's an EXPECT because a googletest ASSERT can't be used in a function that returns a
        // value.
        EXPECT_TRUE(run->WaitForDevice(m_slave)) << run->Stderr();
        return run;
    }
    // The settings as the program reads them at its next start.
    std::vector<uint8_t> SettingsBytes() const {
        const std::string text = ReadText(m_folder.Path() / "config.cfg");
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    TempFolder m_folder;
    // Members are initialised in the order of declaration: this needs m_folder above it, and
    // m_environment needs this.
    fs::path m_xdg = m_folder.Path() / "xdg";
    std::map<std::string, std::string> m_environment{
        {"XDG_CONFIG_HOME", (m_xdg / "config").string()},
        {"XDG_DATA_HOME", (m_xdg / "data").string()},
        {"XDG_RUNTIME_DIR", (m_xdg / "runtime").string()}};
    std::string m_slave;
    std::unique_ptr<phone::CPhoneLink> m_link;
};

// The result is stored first so that the command runs just once, though three checks read it. The
// checks don't end the test, and a wrong status prints the command's error text.
#define EXPECT_CTL(result, expectedStatus, expectedOut, expectedErr) \
    do {                                                              \
        const ProgramResult r_ = (result);                            \
        EXPECT_EQ(r_.status, std::optional<int>(expectedStatus)) << r_.err; \
        EXPECT_EQ(r_.out, expectedOut);                               \
        EXPECT_EQ(r_.err, expectedErr);                               \
    } while (false)

// The one test here that needs a display, since the key press has to arrive in a real window.
TEST_F(ControlTest, AddedApplicationIsDrivenByThePhoneThenRemoved) {
    if (!HasDisplay()) GTEST_SKIP() << kNoDisplay;
    // A fixed port, so the instance opens the emulator's device at once.
    ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {}));
    auto instance = StartInstance();
    ASSERT_TRUE(m_link->Connect(kReplyWait)) << instance->Stderr();

    const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-ctl"));
    // Number, name and path separated by tabs. The same line is expected from add-app, apps and
    // remove-app, so the three must agree. In an empty list the first number given is 2; 1 belongs
    // to System.
    const std::string line = "2\tCtl Viewer\t" + helper.string() + "\n";
    EXPECT_CTL(Ctl({"add-app", helper.string(), "Ctl Viewer"}), 0, "added " + line, "");
    EXPECT_CTL(Ctl({"apps"}), 0, line, "");
    EXPECT_CTL(Ctl({"--json", "apps"}), 0,
               "[{\"id\":2,\"name\":\"Ctl Viewer\",\"path\":\"" + helper.string() + "\"}]\n", "");
    // Only two lines of the status are looked for, so its other lines may change without breaking
    // the test.
    const ProgramResult status = Ctl({"status"});
    EXPECT_EQ(status.status, std::optional<int>(0));
    EXPECT_NE(status.out.find("running on " + m_folder.Path().string() + "\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("phone: connected\n"), std::string::npos) << status.out;

    // The new application has the default tables: phone key 1 is F1, and
    // it reaches the application's own window.
    const fs::path keys = m_folder.Path() / "keys.txt";
    XWindowClientProcess client;
    // Starts the very copy whose path was added, and before the key press, so that the press finds
    // a running window.
    ASSERT_TRUE(client.Start(helper, {"--keys", keys.string()}, m_folder.Path()));
    EXPECT_FRAMES(m_link->Exchange(phone::CommandFrame(2, 1), kReplyWait), {Acknowledge()});
    // The acknowledgement doesn't prove that the window has the key yet, so the client's key file
    // is polled.
    EXPECT_TRUE(WaitUntil([&] { return ReadText(keys) == "F1\n"; })) << ReadText(keys);

    EXPECT_CTL(Ctl({"remove-app", "2"}), 0, "removed " + line, "");
    EXPECT_CTL(Ctl({"apps"}), 0, "", "");
    // What the instance saved is what the next start reads.
    EXPECT_EQ(instance->Terminate(), std::optional<int>(0)) << instance->Stderr();
    // With the instance ended, this answer comes from the settings file, where the previous one
    // came from the running program.
    EXPECT_CTL(Ctl({"apps"}), 0, "", "");
}

// The dialogs' refusals, in their words, from the instance and from the
// settings alone alike; nothing is written for a refused change.
TEST_F(ControlTest, RefusalsCarryTheDialogsMessages) {
    const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-refused"));
    // An executable that isn't on the list: its path passes the path checks, so the cases using it
    // are refused for the name alone.
    const fs::path other = CopyHelperAs(m_folder.Path(), UniqueName("tvk-other"));
    const fs::path plain = m_folder.Path() / "notes.txt";
    std::ofstream(plain) << "not a program\n";
    ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {{5, u"Viewer", helper}}));

    const std::string badPath =
        "telvanta: Incorrect application data: Give the full path of an existing executable "
        "file.\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        // 1 is a request that was understood and refused, 2 a command line that can't be read,
        // such as x7 for a number.
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"relative path", {"add-app", "tvk-other"}, 1, badPath},
        {"not executable", {"add-app", plain.string()}, 1, badPath},
        {"a folder", {"add-app", m_folder.Path().string()}, 1, badPath},
        {"missing", {"add-app", (m_folder.Path() / "gone").string()}, 1, badPath},
        {"same path", {"add-app", helper.string(), "Another"}, 1,
         "telvanta: Application already added: The application " + helper.string() +
             " is already on the list.\n"},
        {"same name ignoring case", {"add-app", other.string(), "VIEWER"}, 1,
         "telvanta: Application already added: The application VIEWER is already on the "
         "list.\n"},
        {"name too long", {"add-app", other.string(), std::string(32, 'n')}, 1,
         "telvanta: Incorrect application data: The name can have at most 32 characters.\n"},
        {"no such application", {"remove-app", "7"}, 1,
         "telvanta: no application has the number 7\n"},
        {"not a number", {"remove-app", "x7"}, 2,
         "telvanta: the program number x7 is not a number\n"},
        {"keys of no owner", {"export-keys", "9", "out.keys"}, 1,
         "telvanta: no application has the number 9\n"},
    };
    // Runs the whole table and compares the settings byte for byte around it. The traces name the
    // round and the case in a failure message.
    const auto runAll = [&](const char* where) {
        SCOPED_TRACE(where);
        // Read when the round begins, so with an instance running, whatever it wrote before
        // opening the device isn't taken for a change.
        const std::vector<uint8_t> before = SettingsBytes();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_CTL(Ctl(c.words), c.status, "", c.err);
        }
        EXPECT_EQ(SettingsBytes(), before);
    };
    runAll("no instance");
    {
        // The block ends the instance before the settings are rewritten below, so the later
        // commands work on the file.
        auto instance = StartInstance();
        runAll("running instance");
        EXPECT_EQ(instance->Terminate(), std::optional<int>(0)) << instance->Stderr();
    }

    // Numbers are not reused: after 200 the list is full, whatever is free.
    ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {{200, u"Last", helper}}));
    // The path and the name are both new and the list holds a single entry, so only the number
    // limit can cause this refusal.
    EXPECT_CTL(Ctl({"add-app", other.string()}), 1, "",
               "telvanta: Too many applications: The list of applications is full. No more "
               "applications can be added.\n");
    // The link needs the program itself.
    EXPECT_CTL(Ctl({"start"}), 1, "",
               "telvanta: no instance runs on " + m_folder.Path().string() +
                   "; start it with telvanta --headless\n");
}

TEST_F(ControlTest, WorksOnTheSettingsWhenNoInstanceRuns) {
    ASSERT_TRUE(WriteProgramSettings(m_folder.Path(), {}));
    const fs::path helper = CopyHelperAs(m_folder.Path(), UniqueName("tvk-offline"));
    const fs::path other = CopyHelperAs(m_folder.Path(), UniqueName("tvk-offline2"));
    // Without a name argument the file name becomes the application's name. UniqueName is called
    // again for the expected text, so it must give the same result for the same prefix.
    EXPECT_CTL(Ctl({"add-app", helper.string()}), 0,
               "added 2\t" + UniqueName("tvk-offline") + "\t" + helper.string() + "\n", "");
    // The name tests both encodings: the two UTF-8 bytes of the accented letter pass through
    // unchanged, while the quotes are escaped in JSON. Plain output further down shows the quotes
    // bare.
    EXPECT_CTL(Ctl({"--json", "add-app", other.string(), "Zw\xc3\xb3j \"q\""}), 0,
               "{\"id\":3,\"name\":\"Zw\xc3\xb3j \\\"q\\\"\",\"path\":\"" + other.string() +
                   "\"}\n",
               "");
    EXPECT_CTL(Ctl({"--json", "status"}), 0,
               "{\"running\":false,\"folder\":\"" + m_folder.Path().string() +
                   "\",\"applications\":2}\n",
               "");

    // Key tables out of the system and into application 3; the file name is
    // the caller's, relative to where the command was typed.
    CurrentFolderGuard keepFolder;
    fs::current_path(m_folder.Path());
    // Number 1 is System, which apps doesn't list and the count of 2 above leaves out. The command
    // gets a bare file name and must report the full path.
    EXPECT_CTL(Ctl({"export-keys", "1", "start.keys"}), 0,
               "wrote the key tables of System to " + (m_folder.Path() / "start.keys").string() +
                   "\n",
               "");
    EXPECT_EQ(fs::file_size(m_folder.Path() / "start.keys"), kKeyTableFileSize);
    EXPECT_CTL(Ctl({"import-keys", "3", "start.keys"}), 0,
               "read the key tables of Zw\xc3\xb3j \"q\" from " +
                   (m_folder.Path() / "start.keys").string() + "\n",
               "");
    EXPECT_CTL(Ctl({"export-keys", "3", "app.keys"}), 0,
               "wrote the key tables of Zw\xc3\xb3j \"q\" to " +
                   (m_folder.Path() / "app.keys").string() + "\n",
               "");
    // The tables went from System to a file, into application 3 and out to a second file; equal
    // files show that nothing was lost on the way.
    EXPECT_EQ(ReadText(m_folder.Path() / "app.keys"), ReadText(m_folder.Path() / "start.keys"));

    // The instance started afterwards finds the changes.
    EXPECT_CTL(Ctl({"remove-app", "2"}), 0,
               "removed 2\t" + UniqueName("tvk-offline") + "\t" + helper.string() + "\n", "");
    auto instance = StartInstance();
    // Application 3 keeps its number after 2 is removed.
    EXPECT_CTL(Ctl({"apps"}), 0, "3\tZw\xc3\xb3j \"q\"\t" + other.string() + "\n", "");
    EXPECT_EQ(instance->Terminate(), std::optional<int>(0)) << instance->Stderr();
}

TEST_F(ControlTest, UsageErrorsEndWithStatusTwo) {
    const std::string usage = "usage: telvanta [--folder DIR] ctl [--json] COMMAND [ARGUMENTS]\n";
    struct Case {
        std::vector<std::string> words;
        std::string reason;
    };
    // Each entry follows the word ctl, so the empty one runs ctl with no command at all.
    const std::vector<Case> cases = {
        {{}, "a command is needed"},
        {{"launch"}, "unknown command launch"},
        {{"--xml", "apps"}, "unknown option --xml"},
        {{"add-app"}, "add-app needs more arguments"},
        {{"remove-app", "2", "3"}, "remove-app takes fewer arguments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Standard output stays empty, and the error text has three lines: the reason, the usage
        // and the pointer to the help.
        EXPECT_CTL(Ctl(c.words), 2, "",
                   "telvanta ctl: " + c.reason + "\n" + usage + "'telvanta ctl --help' tells more.\n");
    }
    const ProgramResult help = Ctl({"--help"});
    EXPECT_EQ(help.status, std::optional<int>(0));
    // rfind with position 0 can match only at the start, so this checks that the help begins with
    // the usage line that the errors print.
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    // Unlike the other tests, this one never calls WriteProgramSettings, so a settings file here
    // could only come from one of the commands above.
    EXPECT_FALSE(fs::exists(m_folder.Path() / "config.cfg")) << "a usage error writes nothing";
}

}  // namespace
