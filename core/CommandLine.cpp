#include "core/CommandLine.h"

#include <algorithm>

namespace {

constexpr std::string_view kFolderOption = "--folder";

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// A path length of 0 leaves the caller's minimum in force. For the path /opt/log/telvanta, 17
// characters long, the search starts at 17, so the /log at index 4 is not seen. A start beyond the
// end of the text finds nothing.
std::size_t CommandLine::SearchStart(std::size_t atLeast) const {
    return std::max(atLeast, m_programPathLength);
}

bool CommandLine::HasSwitch(std::string_view name) const {
    // The first character starts the program's path and is never a switch.
    return m_text.find(name, SearchStart(1)) != std::string::npos;
}

// Differs from HasSwitch only while the path length is 0: then a match at index 0 counts too.
bool CommandLine::HasSwitchAnywhere(std::string_view name) const {
    return m_text.find(name, SearchStart(0)) != std::string::npos;
}

ProgramOptions ParseProgramOptions(int argc, const char* const* argv) {
    ProgramOptions options;
    const std::string programPath = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
    std::string text = programPath;
    bool switchesSeen = false;

    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "ctl" && !switchesSeen) {
            // The control command takes the rest of the line as it stands.
            options.action = ProgramAction::Control;
            for (++i; i < argc; ++i) options.controlArguments.emplace_back(argv[i] ? argv[i] : "");
            break;
        }
        if (!StartsWith(arg, "-")) {
            // Everything that is not ours is left for the switch search.
            text += ' ';
            text += arg;
            switchesSeen = true;
        } else if (arg == "--help" || arg == "-h") {
            // Asking for help wins over whatever else the line holds.
            options.action = ProgramAction::Help;
            return options;
        } else if (arg == "--version") {
            options.action = ProgramAction::Version;
            return options;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--web") {
            options.web = true;
        } else if (arg == "--web-plain") {
            options.web = true;
            options.webPlain = true;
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

std::string ProgramUsage() {
    return "usage: telvanta [--headless] [--folder DIR] [--dry-run] [--web | --web-plain]\n"
           "                [/tray] [/log] [/start] [/Restart]\n"
           "       telvanta [--folder DIR] ctl [--json] COMMAND [ARGUMENTS]\n"
           "       telvanta --help | --version\n"
           "\n"
           "The PC side of the phone remote control: it reads the phone's frames from a\n"
           "serial port (Bluetooth, USB or a cable) and acts on them on the desktop, X11\n"
           "or Wayland.\n"
           "\n"
           "Options:\n"
           "  --headless    no windows and no tray; messages go to standard error and\n"
           "                the link starts at once\n"
           "  --folder DIR  the program folder with config.cfg, comports.cfg, Language/\n"
           "                and the logs (default: the executable's folder, or for an\n"
           "                installed program ~/.config/telvanta)\n"
           "  --dry-run     power off, reboot, log off and hibernate are only written to\n"
           "                standard error\n"
           "  --web         serve the web phone this time: any phone's browser on the\n"
           "                network becomes the phone once paired (HTTPS, port 8443)\n"
           "  --web-plain   the same over plain HTTP, without encryption\n"
           "  -h, --help    this text\n"
           "  --version     the program's version\n"
           "\n"
           "Switches (found anywhere in the rest of the line, also inside a longer word):\n"
           "  /tray         start with the main window hidden\n"
           "  /log          write the diagnostic logs\n"
           "  /start        start the link at once\n"
           "  /Restart      used by the program itself when it starts its successor\n"
           "\n"
           "Control (telvanta ctl --help lists the commands):\n"
           "  ctl status | apps | add-app PATH [NAME] | remove-app ID |\n"
           "      export-keys ID FILE | import-keys ID FILE | start | stop |\n"
           "      web [on | off | devices | revoke NAME]\n"
           "\n"
           "A second start on the same program folder asks the running instance to show\n"
           "itself and ends. SIGINT, SIGTERM and SIGHUP end the program in order.\n";
}
