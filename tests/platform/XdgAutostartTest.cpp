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

TEST_F(XdgAutostartTest, TheEntryStartsTheProgramInTrayModeAndGoesWhenCleared) {
    ScopedEnvironment configHome("XDG_CONFIG_HOME", folder.c_str());
    const fs::path entry = folder / "autostart" / "telvanta.desktop";

    ASSERT_TRUE(autostart.SetAutostart(true, "/opt/my programs/Telvanta"));
    const std::string text = ReadText(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"/opt/my programs/Telvanta/telvanta\" /tray\n"), std::string::npos);
    // Written whole: no temporary file is left beside it.
    EXPECT_FALSE(fs::exists(folder / "autostart" / "telvanta.desktop.new"));

    EXPECT_TRUE(autostart.SetAutostart(false, "/opt/my programs/Telvanta"));
    EXPECT_FALSE(fs::exists(entry));
    // Clearing an option that was never set is no failure.
    EXPECT_TRUE(autostart.SetAutostart(false, "/opt/my programs/Telvanta"));
}

TEST_F(XdgAutostartTest, ExecQuotesAndEscapesEveryAwkwardFolderName) {
    struct Case {
        const char* folder;
        const char* exec;
    };
    const Case cases[] = {
        {"/opt/telvanta", R"("/opt/telvanta/telvanta" /tray)"},
        {"/home/a b", R"("/home/a b/telvanta" /tray)"},
        // Inside the quotes " ` $ \ take a backslash; Exec being a string
        // value, every backslash is then written twice.
        {R"(/home/say "hi")", R"("/home/say \\"hi\\"/telvanta" /tray)"},
        {"/home/$HOME`x`", R"("/home/\\$HOME\\`x\\`/telvanta" /tray)"},
        {R"(/home/back\slash)", R"("/home/back\\\\slash/telvanta" /tray)"},
        // A percent sign would start a field code.
        {"/home/100%", R"("/home/100%%/telvanta" /tray)"},
        {"/home/new\nline", R"("/home/new\nline/telvanta" /tray)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(XdgAutostart::ExecValue(c.folder), c.exec);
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
