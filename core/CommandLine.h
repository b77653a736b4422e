#pragma once
// The program's command line: our own "--" options, and the switches ("/tray",
// "/log", "/start", "/Restart"), which are searched as substrings of the
// command line without the "--" options and their values.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CommandLine {
public:
    CommandLine() = default;
    // `text` is the program's path, a space, and the remaining arguments
    // joined by spaces.
    explicit CommandLine(std::string text) : m_text(std::move(text)) {}
    // The same, knowing that the first `programPathLength` characters are the
    // program's path: a Linux path is full of "/", so "/log" in a folder name
    // such as "/home/ann/logbook/telvanta" must not count as the switch.
    CommandLine(std::string text, std::size_t programPathLength)
        : m_text(std::move(text)), m_programPathLength(programPathLength) {}

    // A switch counts only after the first character (which starts the program path).
    bool HasSwitch(std::string_view name) const;
    // "/Restart" is searched anywhere (after the program's path when known).
    bool HasSwitchAnywhere(std::string_view name) const;
    const std::string& Text() const { return m_text; }

private:
    // Where the switch search starts: after the program's path when known.
    std::size_t SearchStart(std::size_t atLeast) const;

    std::string m_text;
    std::size_t m_programPathLength = 0;
};

// What the command line asks the process to do.
enum class ProgramAction {
    Run,      // the program itself
    Help,     // print the usage and end
    Version,  // print the version and end
    Control,  // `telvanta ctl ...`: talk to the running instance or the settings
};

struct ProgramOptions {
    ProgramAction action = ProgramAction::Run;
    bool headless = false;
    bool dryRun = false;
    // --web, --web-plain: serve the web phone this time (plain: without TLS).
    bool web = false;
    bool webPlain = false;
    std::optional<std::filesystem::path> folder;
    CommandLine commandLine;
    // After "ctl": the words as given, never searched for switches (a path
    // such as "/home/ann/start.keys" must not start the link).
    std::vector<std::string> controlArguments;
    std::string error;  // non-empty when the arguments are not understood
};

// Splits argv into our options and the switch command line. Any word that
// starts with "-" and is not one of our options is refused; the "/" switches
// are not options and are left for the switch search.
ProgramOptions ParseProgramOptions(int argc, const char* const* argv);

// The text of --help, every option and switch on it.
std::string ProgramUsage();
