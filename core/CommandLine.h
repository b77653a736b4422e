#pragma once
// The program's command line: our own "--" options, and the switches ("/tray",
// "/log", "/start", "/Restart"), which are searched as substrings of the
// command line without the "--" options and their values.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class CommandLine {
public:
    CommandLine() = default;
    // `text` is the program's path, a space, and the remaining arguments
    // joined by spaces.
    explicit CommandLine(std::string text) : m_text(std::move(text)) {}

    // A switch counts only after the first character (which starts the program path).
    bool HasSwitch(std::string_view name) const;
    // "/Restart" is searched anywhere.
    bool HasSwitchAnywhere(std::string_view name) const;
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

struct ProgramOptions {
    bool headless = false;
    bool dryRun = false;
    std::optional<std::filesystem::path> folder;
    CommandLine commandLine;
    std::string error;  // non-empty when the arguments are not understood
};

// Splits argv into our options and the switch command line.
ProgramOptions ParseProgramOptions(int argc, const char* const* argv);
