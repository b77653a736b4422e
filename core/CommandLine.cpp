#include "core/CommandLine.h"

#include <algorithm>

namespace {

constexpr std::string_view kFolderOption = "--folder";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::size_t CommandLine::SearchStart(std::size_t atLeast) const {
    return std::max(atLeast, m_programPathLength);
}

bool CommandLine::HasSwitch(std::string_view name) const {
    // The first character starts the program's path and is never a switch.
    return m_text.find(name, SearchStart(1)) != std::string::npos;
}

bool CommandLine::HasSwitchAnywhere(std::string_view name) const {
    return m_text.find(name, SearchStart(0)) != std::string::npos;
}

ProgramOptions ParseProgramOptions(int argc, const char* const* argv) {
    ProgramOptions options;
    const std::string programPath = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
    std::string text = programPath;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (!StartsWith(arg, "--")) {
            // Everything that is not ours is left for the switch search.
            text += ' ';
            text += arg;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == kFolderOption) {
            // A following "--" word is another option, not a folder name.
            if (i + 1 >= argc || argv[i + 1] == nullptr ||
                StartsWith(argv[i + 1], "--") || *argv[i + 1] == '\0') {
                options.error = "--folder needs a folder";
                return options;
            }
            options.folder = std::filesystem::path(argv[++i]);
        } else if (StartsWith(arg, "--folder=")) {
            const std::string_view value = arg.substr(kFolderOption.size() + 1);
            if (value.empty()) {
                options.error = "--folder needs a folder";
                return options;
            }
            options.folder = std::filesystem::path(std::string(value));
        } else {
            options.error = "unknown option " + std::string(arg);
            return options;
        }
    }
    options.commandLine = CommandLine(std::move(text), programPath.size());
    return options;
}
