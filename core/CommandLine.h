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

struct ProgramOptions {
    bool headless = false;
    bool dryRun = false;
    std::optional<std::filesystem::path> folder;
    CommandLine commandLine;
    std::string error;  // non-empty when the arguments are not understood
};

// Splits argv into our options and the switch command line.
ProgramOptions ParseProgramOptions(int argc, const char* const* argv);
