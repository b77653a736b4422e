#pragma once
// Which folder is the program folder when the command line names none.
// The executable's own folder, when it is a complete program folder that
// can be written (the build's program/, an unpacked archive), as it always
// was. Otherwise the program is installed: its folder is one of the user's,
// $XDG_CONFIG_HOME/telvanta, made on the first start, where the settings,
// the port map and the logs are written, and where the shipped parts
// (language files, skins, plug-ins, help) are linked in from the installed
// share folder.

#include <filesystem>
#include <optional>
#include <string>

struct ProgramFolderChoice {
    std::filesystem::path folder;
    // What the user is to be told once before the program starts (a folder
    // that cannot be written); empty when all is well.
    std::string warning;
};

// `given` is the folder of --folder, `executableFolder` where the running
// executable lies.
ProgramFolderChoice ChooseProgramFolder(const std::optional<std::filesystem::path>& given,
                                        const std::filesystem::path& executableFolder);

// A program folder holds at least one language file in Language/; without
// one the program cannot start.
bool IsCompleteProgramFolder(const std::filesystem::path& folder);

// True when files can be made in `folder`; else `reason` says why. Writes
// nothing to find out.
bool CanWriteIn(const std::filesystem::path& folder, std::string& reason);

// Removes what the program left in `folder` when it was killed at a bad
// moment (the write probes of older versions). Called when an instance
// starts, never by a command that only reads.
void RemoveProgramFolderLeftovers(const std::filesystem::path& folder);

// $XDG_CONFIG_HOME/telvanta, else ~/.config/telvanta; empty when neither
// gives an absolute folder.
std::filesystem::path UserProgramFolder();

// Where an installed program's shipped parts are, found from the
// executable's folder: <prefix>/share/telvanta beside <prefix>/bin, with
// the plug-ins in <prefix>/lib/telvanta/plugin.
struct InstalledParts {
    std::filesystem::path share;
    std::filesystem::path plugins;
};
InstalledParts FindInstalledParts(const std::filesystem::path& executableFolder);

// Gives `folder` what it lacks of the shipped parts: a link for each
// language file, skin and plug-in, a copy of each help page (the language
// change writes Help/Telvanta.html). What the user put there stays; links
// to shipped files that are gone are removed. False with `error` when
// something could not be made.
bool LinkShippedParts(const InstalledParts& parts, const std::filesystem::path& folder,
                      std::string& error);
