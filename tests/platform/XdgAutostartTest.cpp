// Starting with the session: the desktop entry in the autostart folder, its
// Exec line for awkward folder names, and its removal.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/linux/XdgAutostart.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using support::ReadText;

using support::ScopedEnvironment;

class XdgAutostartTest : public ::testing::Test {
protected:
    support::TempFolder m_temp{"telvanta-autostart"};
    fs::path folder = m_temp.Path();
    XdgAutostart autostart;
};

// The entry starts the executable that runs now (an installed program has
// none in its program folder), with --folder when the program was given one.
TEST_F(XdgAutostartTest, TheEntryStartsThisProgramInTrayModeAndGoesWhenCleared) {
    ScopedEnvironment configHome("XDG_CONFIG_HOME", folder.c_str());
    const fs::path entry = folder / "autostart" / "telvanta.desktop";
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    ASSERT_TRUE(autostart.SetAutostart(true, "/opt/my programs/Telvanta"));
    const std::string text = ReadText(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + self + "\" /tray\n"), std::string::npos) << text;
    // Written whole: no temporary file is left beside it.
    EXPECT_FALSE(fs::exists(folder / "autostart" / "telvanta.desktop.new"));

    autostart.SetStartSwitches(false, true);
    ASSERT_TRUE(autostart.SetAutostart(true, "/opt/my programs/Telvanta"));
    EXPECT_NE(ReadText(entry).find("\nExec=\"" + self + "\" --folder \"/opt/my programs/Telvanta\" /tray\n"),
              std::string::npos)
        << ReadText(entry);
    autostart.SetStartSwitches(true, false);
    ASSERT_TRUE(autostart.SetAutostart(true, "/opt/my programs/Telvanta"));
    EXPECT_NE(ReadText(entry).find("\nExec=\"" + self + "\" --headless /tray\n"), std::string::npos)
        << ReadText(entry);

    EXPECT_TRUE(autostart.SetAutostart(false, "/opt/my programs/Telvanta"));
    EXPECT_FALSE(fs::exists(entry));
    // Clearing an option that was never set is no failure.
    EXPECT_TRUE(autostart.SetAutostart(false, "/opt/my programs/Telvanta"));
}

TEST_F(XdgAutostartTest, ExecQuotesAndEscapesEveryAwkwardName) {
    struct Case {
        const char* folder;
        const char* exec;
    };
    // The program is always quoted, the folder after --folder when it
    // needs to be.
    const Case cases[] = {
        {"/opt/telvanta", R"("/opt/telvanta/telvanta" --folder /opt/telvanta /tray)"},
        {"/home/a b", R"("/home/a b/telvanta" --folder "/home/a b" /tray)"},
        // Inside the quotes " ` $ \ take a backslash; Exec being a string
        // value, every backslash is then written twice.
        {R"(/home/say "hi")", R"("/home/say \\"hi\\"/telvanta" --folder "/home/say \\"hi\\"" /tray)"},
        {"/home/$HOME`x`", R"("/home/\\$HOME\\`x\\`/telvanta" --folder "/home/\\$HOME\\`x\\`" /tray)"},
        {R"(/home/back\slash)", R"("/home/back\\\\slash/telvanta" --folder "/home/back\\\\slash" /tray)"},
        // A percent sign would start a field code.
        {"/home/100%", R"("/home/100%%/telvanta" --folder "/home/100%%" /tray)"},
        {"/home/new\nline", R"("/home/new\nline/telvanta" --folder "/home/new\nline" /tray)"},
        {"/home/it's", R"("/home/it's/telvanta" --folder "/home/it's" /tray)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(XdgAutostart::ExecValue(fs::path(c.folder) / "telvanta", {"--folder", c.folder, "/tray"}), c.exec);
    }
}

TEST_F(XdgAutostartTest, TheFolderComesFromTheEnvironment) {
    {
        ScopedEnvironment configHome("XDG_CONFIG_HOME", nullptr);
        ScopedEnvironment home("HOME", folder.c_str());
        ASSERT_TRUE(autostart.SetAutostart(true, "/opt/telvanta"));
        EXPECT_TRUE(fs::exists(folder / ".config" / "autostart" / "telvanta.desktop"));
    }
    {
        // A relative XDG_CONFIG_HOME is invalid and not used.
        ScopedEnvironment configHome("XDG_CONFIG_HOME", "relative/config");
        ScopedEnvironment home("HOME", folder.c_str());
        EXPECT_EQ(XdgAutostart::AutostartFolder(), folder / ".config" / "autostart");
    }
    {
        ScopedEnvironment configHome("XDG_CONFIG_HOME", nullptr);
        ScopedEnvironment home("HOME", nullptr);
        EXPECT_FALSE(autostart.SetAutostart(true, "/opt/telvanta"));
    }
}

TEST_F(XdgAutostartTest, AnAutostartFolderThatCannotBeMadeIsAQuietFailure) {
    // A file where the config folder should be.
    std::ofstream(folder / "config") << "not a folder";
    ScopedEnvironment configHome("XDG_CONFIG_HOME", (folder / "config").c_str());
    EXPECT_FALSE(autostart.SetAutostart(true, "/opt/telvanta"));
}

}  // namespace
