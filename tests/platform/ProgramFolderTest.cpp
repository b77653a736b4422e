// Which folder the program uses when none is given, and how an installed
// program's folder of the user's gets the shipped parts, on real folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/ProgramFolder.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using support::ScopedEnvironment;

// Builds small folder trees on disk and checks two steps: choosing the program's folder, and
// filling a user's folder from an installation. The installation tree made here supplies the
// executable folder for both tests. The first test runs a table of environments through
// ChooseProgramFolder and then inspects the links left on disk. The second calls LinkShippedParts
// twice on one folder, with user edits and a simulated update in between, so the order of its file
// operations matters.
void WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// An installation: bin/ with nothing beside the executable, the shipped
// parts in share/telvanta and lib/telvanta/plugin.
fs::path MakeInstallation(const fs::path& prefix) {
    fs::create_directories(prefix / "bin");
    WriteFile(prefix / "share/telvanta/Language/default.lng", "language");
    WriteFile(prefix / "share/telvanta/Skins/default/skin.bmp", "skin");
    WriteFile(prefix / "share/telvanta/Help/Telvanta_en.html", "help");
    WriteFile(prefix / "share/telvanta/Help/Telvanta.html", "help");
    WriteFile(prefix / "lib/telvanta/plugin/player.so", "plug-in");
    return prefix / "bin";
}

TEST(ProgramFolderTest, ChoosesTheFolderByWhereTheProgramRuns) {
    support::TempFolder root;
    ASSERT_FALSE(root.Path().empty());
    const fs::path archive = root.Path() / "archive";
    // This one entry makes the folder count as complete in the first case, and it is the single
    // entry counted at the end.
    WriteFile(archive / "Language/default.lng", "language");
    const fs::path installed = MakeInstallation(root.Path() / "usr");
    const fs::path config = root.Path() / "config";

    struct Case {
        const char* what;
        std::optional<fs::path> given;
        fs::path executableFolder;
        const char* configHome;
        const char* home;
        fs::path expected;
        bool bWarned;
    };
    // The cases keep bare pointers into these two strings, so both must outlive the table.
    const std::string configText = config.string();
    const std::string homeText = (root.Path() / "home").string();
    // The cases share one tree and run in order: the third creates home/.config/telvanta and the
    // fourth finds it already there.
    const Case cases[] = {
        {"a complete, writable folder: the executable's", std::nullopt, archive, configText.c_str(),
         nullptr, archive, false},
        {"installed: the user's", std::nullopt, installed, configText.c_str(), nullptr,
         config / "telvanta", false},
        {"installed, no XDG_CONFIG_HOME: under HOME", std::nullopt, installed, nullptr,
         homeText.c_str(), root.Path() / "home/.config/telvanta", false},
        {"installed, a relative XDG_CONFIG_HOME: under HOME", std::nullopt, installed, "relative",
         homeText.c_str(), root.Path() / "home/.config/telvanta", false},
        {"installed, no home at all: said", std::nullopt, installed, nullptr, nullptr,
         root.Path() / "usr/share/telvanta", true},
        {"--folder, made absolute", fs::path("archive/../archive"), installed, configText.c_str(),
         nullptr, archive, false},
    };
    support::CurrentFolderGuard keepFolder;
    // The last case gives a relative path, which resolves against this folder. Path equality
    // compares the text, so archive/../archive must come back as root/archive with the dots gone.
    fs::current_path(root.Path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnvironment configHome("XDG_CONFIG_HOME", c.configHome);
        ScopedEnvironment home("HOME", c.home);
        const ProgramFolderChoice choice = ChooseProgramFolder(c.given, c.executableFolder);
        EXPECT_EQ(choice.folder, c.expected);
        EXPECT_EQ(!choice.warning.empty(), c.bWarned) << choice.warning;
        // The test never creates config or home itself, so this holds only if choosing the folder
        // also creates it.
        EXPECT_TRUE(fs::is_directory(choice.folder));
    }
    // read_symlink returns the stored target and fails on anything but a link, so each file must
    // be linked by itself, not through a linked Language folder.
    EXPECT_EQ(fs::read_symlink(config / "telvanta/Language/default.lng"),
              root.Path() / "usr/share/telvanta/Language/default.lng");
    EXPECT_EQ(fs::read_symlink(config / "telvanta/plugin/player.so"),
              root.Path() / "usr/lib/telvanta/plugin/player.so");
    // Nothing is written into the folder the archive was unpacked in.
    EXPECT_EQ(std::distance(fs::directory_iterator(archive), fs::directory_iterator()), 1);
}

// On every start the folder of the user's follows the installation, and
// what the user put there stays.
TEST(ProgramFolderTest, RelinkingKeepsTheUsersFilesAndFollowsTheInstallation) {
    support::TempFolder root;
    ASSERT_FALSE(root.Path().empty());
    const fs::path installed = MakeInstallation(root.Path() / "usr");
    const InstalledParts parts = FindInstalledParts(installed);
    const fs::path folder = root.Path() / "user";
    std::string error;
    ASSERT_TRUE(LinkShippedParts(parts, folder, error)) << error;

    // The user's own language file, their own copy of a shipped one, and
    // the page the language change wrote.
    WriteFile(folder / "Language/mine.lng", "mine");
    // The link goes first, because writing through it would change the shipped file instead of
    // making a user's copy.
    fs::remove(folder / "Language/default.lng");
    WriteFile(folder / "Language/default.lng", "edited");
    // Not removed first: if this were a link, the text would land in the installation, be
    // overwritten by the update below, and the last check would read "new help".
    WriteFile(folder / "Help/Telvanta.html", "chosen language");
    // An update: a new language, a skin gone, newer help pages.
    WriteFile(parts.share / "Language/polish.lng", "polish");
    fs::remove_all(parts.share / "Skins/default");
    // An hour's lead makes the shipped page clearly newer, even if both writes fall within one
    // clock tick. It is applied after writing, since a write resets the time.
    const auto later = fs::last_write_time(folder / "Help/Telvanta_en.html") + std::chrono::hours(1);
    WriteFile(parts.share / "Help/Telvanta_en.html", "new help");
    fs::last_write_time(parts.share / "Help/Telvanta_en.html", later);
    WriteFile(parts.share / "Help/Telvanta.html", "new help");
    // This page is newer too, so the user's version cannot survive merely by being the later one.
    fs::last_write_time(parts.share / "Help/Telvanta.html", later);

    ASSERT_TRUE(LinkShippedParts(parts, folder, error)) << error;
    EXPECT_EQ(support::ReadText(folder / "Language/mine.lng"), "mine");
    EXPECT_EQ(support::ReadText(folder / "Language/default.lng"), "edited");
    EXPECT_TRUE(fs::is_symlink(folder / "Language/polish.lng"));
    // symlink_status does not follow links, so a dangling link to the removed skin would still
    // count as existing and fail here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "Skins/default")));
    EXPECT_EQ(support::ReadText(folder / "Help/Telvanta_en.html"), "new help");
    EXPECT_EQ(support::ReadText(folder / "Help/Telvanta.html"), "chosen language");
}

}  // namespace
