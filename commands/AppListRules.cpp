/*
 * Decides whether an application may be added or changed and words the refusal. CheckNewApp chains
 * the input checks, the choice of a program number and the search for duplicates, and stops at the
 * first problem; a change uses the input checks and the duplicate search separately. The functions
 * keep no state and never alter the list, so the caller stores the entry and shows the message.
 */
#include "commands/AppListRules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "commands/CaseFold.h"

namespace {

// Language strings of the refusals.
constexpr int kStringNameEmpty = 0;
constexpr int kStringInputCaption = 1;
constexpr int kStringPathEmpty = 2;
constexpr int kStringNameTooLong = 3;
constexpr int kStringPathTooLong = 4;
constexpr int kStringPathNotExecutable = 5;
constexpr int kStringListFull = 13;
constexpr int kStringListFullCaption = 14;
constexpr int kStringDuplicateBefore = 15;
constexpr int kStringDuplicateAfter = 16;
constexpr int kStringDuplicateCaption = 17;

// A number beyond the loaded strings gives an empty text; a negative one becomes a huge index and
// ends the same way. The static string keeps the returned reference valid.
const std::u16string& String(const std::vector<std::u16string>& strings, int number) {
    static const std::u16string kNone;
    const auto index = static_cast<std::size_t>(number);
    return index < strings.size() ? strings[index] : kNone;
}

}  // namespace

bool IsExistingExecutable(std::u16string_view path) {
    const std::filesystem::path file{std::u16string(path)};
    if (!file.is_absolute()) return false;
    std::error_code error;
    // The overload with an error code reports failure without throwing. Links are followed, so a
    // link to a program passes and a dangling one does not.
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) return false;
    using std::filesystem::perms;
    // One execute bit of any class is enough: mode 0644 fails and 0100 passes. Directories often
    // carry these bits too, hence the regular-file test before this.
    return (status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) !=
           perms::none;
}

AppRuleProblem CheckAppInput(std::u16string_view name, std::u16string_view path) {
    if (name.empty()) return AppRuleProblem::NameEmpty;
    if (path.empty()) return AppRuleProblem::PathEmpty;
    // The dialog's name edit takes no more than the stored field holds; a
    // longer name from elsewhere is refused rather than cut without a word.
    if (name.size() > kMaxAppNameLength) return AppRuleProblem::NameTooLong;
    // Lengths count UTF-16 units, as the stored fields do: 255 units pass and 256 are refused.
    if (path.size() > kMaxAppPathLength) return AppRuleProblem::PathTooLong;
    // A zero unit would end the stored text early and store another path.
    if (name.find(u'\0') != std::u16string_view::npos) return AppRuleProblem::NameEmpty;
    // The zero test comes first, so the file system is only asked about a path without one.
    if (path.find(u'\0') != std::u16string_view::npos || !IsExistingExecutable(path)) {
        return AppRuleProblem::PathNotExecutable;
    }
    return AppRuleProblem::None;
}

int32_t NextAppId(const AppList& apps) {
    // Starting at 1, the system tables' number, makes an empty list give 2. Numbers 2, 5 and 3
    // give 6, leaving the gap at 4 unused.
    int32_t largest = 1;
    for (const auto& app : apps) largest = std::max(largest, app->id);
    return largest + 1;
}

AppRuleProblem FindDuplicate(const AppList& apps, std::u16string_view name,
                             std::u16string_view path, int skipIndex) {
    // Both tests run on one entry before the next is looked at, so a name match at index 0 is
    // reported ahead of a path match at index 1.
    for (std::size_t i = 0; i < apps.size(); ++i) {
        if (static_cast<int>(i) == skipIndex) continue;
        if (apps[i]->path == path) return AppRuleProblem::DuplicatePath;
        if (EqualsIgnoringCase(apps[i]->name, name)) return AppRuleProblem::DuplicateName;
    }
    return AppRuleProblem::None;
}

AppRuleProblem CheckNewApp(const AppList& apps, std::u16string_view name,
                           std::u16string_view path, int32_t& id) {
    if (const AppRuleProblem input = CheckAppInput(name, path); input != AppRuleProblem::None) {
        return input;
    }
    const int32_t next = NextAppId(apps);
    // Depends on the largest number, not on the count: a single entry numbered 200 makes the next
    // 201 and the list full.
    if (next > kLastAppId) return AppRuleProblem::ListFull;
    if (const AppRuleProblem duplicate = FindDuplicate(apps, name, path);
        duplicate != AppRuleProblem::None) {
        return duplicate;
    }
    // Written only on success; after a refusal the caller's id is unchanged.
    id = next;
    return AppRuleProblem::None;
}

AppRuleMessage AppRuleMessageFor(AppRuleProblem problem,
                                 const std::vector<std::u16string>& strings,
                                 std::u16string_view name, std::u16string_view path) {
    const auto input = [&](int text) {
        return AppRuleMessage{String(strings, text), String(strings, kStringInputCaption)};
    };
    // Joins the two language strings around the offending text with single spaces, so translations
    // must not bring their own.
    const auto duplicate = [&](std::u16string_view what) {
        return AppRuleMessage{String(strings, kStringDuplicateBefore) + u" " + std::u16string(what) +
                                  u" " + String(strings, kStringDuplicateAfter),
                              String(strings, kStringDuplicateCaption)};
    };
    switch (problem) {
        case AppRuleProblem::None:
            return {};
        case AppRuleProblem::NameEmpty:
            return input(kStringNameEmpty);
        case AppRuleProblem::PathEmpty:
            return input(kStringPathEmpty);
        case AppRuleProblem::NameTooLong:
            return input(kStringNameTooLong);
        case AppRuleProblem::PathTooLong:
            return input(kStringPathTooLong);
        case AppRuleProblem::PathNotExecutable:
            return input(kStringPathNotExecutable);
        case AppRuleProblem::ListFull:
            return {String(strings, kStringListFull), String(strings, kStringListFullCaption)};
        case AppRuleProblem::DuplicatePath:
            return duplicate(path);
        case AppRuleProblem::DuplicateName:
            return duplicate(name);
    }
    // Reached only by a value outside the enumeration, which gives an empty message.
    return {};
}

std::u16string DefaultAppName(std::u16string_view path) {
    const std::size_t slash = path.rfind(u'/');
    const std::u16string_view file = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = file.rfind(u'.');
    return std::u16string(dot == std::u16string_view::npos ? file : file.substr(0, dot));
}
