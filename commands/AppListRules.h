#pragma once
// The rules for adding, changing and removing controlled applications,
// written once for the application dialogs and for `telvanta ctl`: what a
// name and a path must be, which program number a new application gets,
// which entries count as duplicates, and the message the user sees for
// each refusal.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/AppEntry.h"

enum class AppRuleProblem {
    None,
    NameEmpty,
    PathEmpty,
    NameTooLong,
    PathTooLong,
    PathNotExecutable,  // not an absolute path of an existing executable file
    ListFull,           // the new program number would be above 200
    DuplicatePath,
    DuplicateName,
};

// A refusal as a message box shows it.
struct AppRuleMessage {
    std::u16string text;
    std::u16string caption;
};

using AppList = std::vector<std::unique_ptr<CAppEntry>>;

// True for an absolute path naming an existing regular file (links
// followed) that someone may execute.
bool IsExistingExecutable(std::u16string_view path);

// The checks of the dialog's OK, in its order: the name is given, the path
// is given, the name and the path fit their fields, the path names an
// executable. The first that fails is the answer.
AppRuleProblem CheckAppInput(std::u16string_view name, std::u16string_view path);

// The program number a new application gets: one more than the largest in
// the list, 2 for an empty list. Numbers below the largest that removed
// entries freed are not used again, so the phone never confuses an old
// number with a new application.
int32_t NextAppId(const AppList& apps);

// The first entry, in list order, with the same path (exactly: Linux file
// names are case-sensitive) or else the same name ignoring letter case.
// `skipIndex` is left out of the comparison (the entry being changed);
// -1 compares with all.
AppRuleProblem FindDuplicate(const AppList& apps, std::u16string_view name,
                             std::u16string_view path, int skipIndex = -1);

// Everything a new application must pass, in the order the add applies
// it: the input checks, the program number, the duplicates. `id` receives
// the new number when the answer is None.
AppRuleProblem CheckNewApp(const AppList& apps, std::u16string_view name,
                           std::u16string_view path, int32_t& id);

// The message for `problem` in the language of `languageStrings`; the
// duplicate messages name the duplicate path or name.
AppRuleMessage AppRuleMessageFor(AppRuleProblem problem,
                                 const std::vector<std::u16string>& languageStrings,
                                 std::u16string_view name, std::u16string_view path);

// The name a chosen executable gives when the user typed none: its file
// name without the extension (the text before the last "."), or the whole
// file name when it has none.
std::u16string DefaultAppName(std::u16string_view path);
