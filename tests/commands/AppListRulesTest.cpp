/*
 * Holds the rules for adding and changing applications: the next number, the checks on a typed
 * name and path, duplicates, the message for a refusal and the name proposed from a path. The
 * order of the checks is part of the contract, so several cases break two rules at once and expect
 * the answer of the earlier one. Input checks run against real files in a temporary folder, while
 * numbers and duplicates are tried on small lists built in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "commands/AppListRules.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Entries keep the order given here. FindDuplicate depends on it twice: its skip argument is a
// position in the list, and the first matching entry decides the answer.
AppList MakeList(const std::vector<std::tuple<int32_t, std::u16string, std::u16string>>& apps) {
    AppList list;
    for (const auto& [id, name, path] : apps) {
        auto entry = std::make_unique<CAppEntry>();
        entry->id = id;
        entry->SetName(name);
        entry->SetPath(path);
        list.push_back(std::move(entry));
    }
    return list;
}

// NextAppId has no upper stop of its own: a list holding 200 gives 201, and the limit is applied
// by CheckNewApp. An empty list starts at 2.
TEST(AppListRulesTest, NewNumberIsOneAboveTheLargestAndStopsAt200) {
    struct Case {
        std::vector<int32_t> ids;
        int32_t next;
    };
    const Case cases[] = {
        {{}, 2},
        {{2, 3, 7}, 8},
        {{2, 3}, 4},           // 7 removed: its number is free again at the top
        {{9, 3}, 10},          // list order does not matter
        {{199}, 200},
        {{200}, 201},          // refused by CheckNewApp below
        {{5, 200, 3}, 201},    // lower free numbers are not reused
    };
    for (const Case& c : cases) {
        AppList list;
        for (const int32_t id : c.ids) {
            list.push_back(std::make_unique<CAppEntry>());
            list.back()->id = id;
        }
        EXPECT_EQ(NextAppId(list), c.next);
    }
}

// The checks in the dialog's order against real files: the first failing
// one is the answer.
TEST(AppListRulesTest, InputChecksInTheirOrder) {
    support::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const fs::path program = folder.Path() / "viewer";
    std::ofstream(program) << "#!/bin/sh\n";
    // The execute permission is what separates this file from notes.txt, which is just as real but
    // must be refused.
    fs::permissions(program, fs::perms::owner_all);
    const fs::path plain = folder.Path() / "notes.txt";
    std::ofstream(plain) << "text\n";
    const fs::path link = folder.Path() / "viewer-link";
    fs::create_symlink(program, link);
    const std::u16string exe = program.u16string();

    struct Case {
        const char* what;
        std::u16string name;
        std::u16string path;
        AppRuleProblem problem;
    };
    // The limits are tried from both sides for names: 31 units pass and 32 fail. The long path is
    // 1 + 255 = 256 units and names no file either, so its answer shows that length is checked
    // before the disk. With a zero inside, a C file call would read the path only up to the zero
    // and find the real program there, so that case proves the whole string is judged.
    const Case cases[] = {
        {"all well", u"Viewer", exe, AppRuleProblem::None},
        {"a link to a program", u"Viewer", link.u16string(), AppRuleProblem::None},
        {"name empty before path empty", u"", u"", AppRuleProblem::NameEmpty},
        {"path empty", u"Viewer", u"", AppRuleProblem::PathEmpty},
        {"31 units fit", std::u16string(31, u'n'), exe, AppRuleProblem::None},
        {"32 do not", std::u16string(32, u'n'), exe, AppRuleProblem::NameTooLong},
        {"name before path", std::u16string(40, u'n'), std::u16string(300, u'/'),
         AppRuleProblem::NameTooLong},
        {"path too long", u"Viewer", u"/" + std::u16string(255, u'p'), AppRuleProblem::PathTooLong},
        {"relative", u"Viewer", u"viewer", AppRuleProblem::PathNotExecutable},
        {"not executable", u"Viewer", plain.u16string(), AppRuleProblem::PathNotExecutable},
        {"a folder", u"Viewer", folder.Path().u16string(), AppRuleProblem::PathNotExecutable},
        {"missing", u"Viewer", exe + u"-gone", AppRuleProblem::PathNotExecutable},
        {"a zero inside", u"Viewer", exe + std::u16string(1, u'\0') + u"x",
         AppRuleProblem::PathNotExecutable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckAppInput(c.name, c.path), c.problem);
    }
}

TEST(AppListRulesTest, DuplicatesByExactPathThenByNameIgnoringCase) {
    // The second name ends in a letter outside ASCII, so the cases below also show that names are
    // folded beyond A to Z.
    const AppList list = MakeList({{2, u"Viewer", u"/opt/viewer"}, {3, u"Edytor \u0104", u"/opt/ed"}});
    struct Case {
        std::u16string name;
        std::u16string path;
        int skip;
        AppRuleProblem problem;
    };
    // A skip of -1 compares with the whole list; 0 leaves out the first entry. In the last case
    // the name matches entry 0, which is skipped, and the path matches entry 1, so the answer is
    // DuplicatePath.
    const Case cases[] = {
        {u"Other", u"/opt/viewer", -1, AppRuleProblem::DuplicatePath},
        // Linux file names are case-sensitive: another file.
        {u"Other", u"/OPT/VIEWER", -1, AppRuleProblem::None},
        {u"viewer", u"/opt/new", -1, AppRuleProblem::DuplicateName},
        {u"EDYTOR \u0105", u"/opt/new", -1, AppRuleProblem::DuplicateName},
        // The first entry that matches either way decides.
        {u"edytor \u0105", u"/opt/viewer", -1, AppRuleProblem::DuplicatePath},
        // Changing an entry to its own name and path: not compared with itself.
        {u"Viewer", u"/opt/viewer", 0, AppRuleProblem::None},
        {u"VIEWER", u"/opt/ed", 0, AppRuleProblem::DuplicatePath},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindDuplicate(list, c.name, c.path, c.skip), c.problem);
    }
}

TEST(AppListRulesTest, NewApplicationChecksNumberBeforeDuplicatesAndMessagesNameThem) {
    // Messages are picked from this table by position. The unfilled places stay empty, so a wrong
    // position shows up as a wrong text.
    std::vector<std::u16string> strings(184);
    strings[13] = u"Full.";
    strings[14] = u"Too many";
    strings[15] = u"The application";
    strings[16] = u"is already on the list.";
    strings[17] = u"Already added";
    strings[1] = u"Incorrect data";
    strings[5] = u"Give a program.";

    // One entry is enough for a full list, because the limit is on the number and not on the
    // count: 200 + 1 = 201 is refused.
    const AppList full = MakeList({{200, u"Sh", u"/bin/sh"}});
    int32_t id = 0;
    // Even a duplicate is told as a full list: the number is checked first.
    EXPECT_EQ(CheckNewApp(full, u"Sh", u"/bin/sh", id), AppRuleProblem::ListFull);
    const AppList list = MakeList({{4, u"Sh", u"/bin/sh"}});
    EXPECT_EQ(CheckNewApp(list, u"sh", u"/bin/sh", id), AppRuleProblem::DuplicatePath);
    EXPECT_EQ(CheckNewApp(list, u"SH", u"/bin/true", id), AppRuleProblem::DuplicateName);
    EXPECT_EQ(CheckNewApp(list, u"True", u"/bin/true", id), AppRuleProblem::None);
    // The number handed out is the largest in the list plus one, 4 + 1.
    EXPECT_EQ(id, 5);

    struct Case {
        AppRuleProblem problem;
        std::u16string text;
        std::u16string caption;
    };
    // A duplicate's text is string 15, the subject and string 16 joined by spaces. The subject is
    // the path for DuplicatePath and the name for DuplicateName, so the user sees which of the two
    // clashed.
    const Case cases[] = {
        {AppRuleProblem::ListFull, u"Full.", u"Too many"},
        {AppRuleProblem::DuplicatePath, u"The application /bin/sh is already on the list.",
         u"Already added"},
        {AppRuleProblem::DuplicateName, u"The application Sh is already on the list.",
         u"Already added"},
        {AppRuleProblem::PathNotExecutable, u"Give a program.", u"Incorrect data"},
    };
    for (const Case& c : cases) {
        const AppRuleMessage message = AppRuleMessageFor(c.problem, strings, u"Sh", u"/bin/sh");
        EXPECT_EQ(message.text, c.text);
        EXPECT_EQ(message.caption, c.caption);
    }
}

// Just the last extension goes, so my.viewer.bin keeps its inner dot. A dot in a folder name, as
// in v1.2, must not be taken for the start of an extension.
TEST(AppListRulesTest, DefaultNameIsTheFileNameWithoutItsExtension) {
    EXPECT_EQ(DefaultAppName(u"/opt/tools/viewer.sh"), u"viewer");
    EXPECT_EQ(DefaultAppName(u"/opt/tools/viewer"), u"viewer");
    EXPECT_EQ(DefaultAppName(u"/opt/tools/my.viewer.bin"), u"my.viewer");
    EXPECT_EQ(DefaultAppName(u"/opt/v1.2/viewer"), u"viewer");
}

}  // namespace
