#include "core/ControlCommand.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

// Argument counts are inclusive and leave out the command word; firstFileArgument is an index from
// 0 into the same arguments.
struct CommandShape {
    const char* name;
    std::size_t minArguments;
    std::size_t maxArguments;
    int firstFileArgument;  // -1: none; otherwise this one and those after it
};

constexpr CommandShape kCommands[] = {
    {"status", 0, 0, -1},     {"apps", 0, 0, -1},        {"add-app", 1, 2, -1},
    {"remove-app", 1, 1, -1}, {"export-keys", 2, 2, 1},  {"import-keys", 2, 3, 1},
    {"keys", 1, 1, -1},       {"set-key", 3, 8, -1},
    {"start", 0, 0, -1},      {"stop", 0, 0, -1},        {"load-plugins", 0, 0, -1},
    {"bluetooth", 0, 0, -1},
    {"web", 0, 2, -1},
};

const CommandShape* FindCommand(const std::string& name) {
    const auto* found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const CommandShape& shape) { return name == shape.name; });
    return found == std::end(kCommands) ? nullptr : found;
}

constexpr char kRequestTag[] = "ctl";

}  // namespace

ControlParse ParseControlArguments(const std::vector<std::string>& words) {
    ControlParse parse;
    std::size_t i = 0;
    // Options count only before the command: in "apps --json" the option is an argument, and apps
    // takes none, so the line is refused. A lone "-" ends the options too and is then looked up as
    // a command.
    for (; i < words.size() && words[i].size() > 1 && words[i][0] == '-'; ++i) {
        if (words[i] == "--json") {
            parse.request.json = true;
        } else if (words[i] == "--help" || words[i] == "-h") {
            parse.help = true;
            return parse;
        } else {
            parse.error = "unknown option " + words[i];
            return parse;
        }
    }
    if (i == words.size()) {
        parse.error = "a command is needed";
        return parse;
    }
    const CommandShape* shape = FindCommand(words[i]);
    if (shape == nullptr) {
        parse.error = "unknown command " + words[i];
        return parse;
    }
    parse.request.command = words[i];
    parse.request.arguments.assign(words.begin() + static_cast<std::ptrdiff_t>(i + 1), words.end());
    const std::size_t count = parse.request.arguments.size();
    // The request is already filled at this point, so a caller must go by the error and not by an
    // empty command. For "export-keys 5" the count is 1, below the minimum of 2, which gives the
    // first wording.
    if (count < shape->minArguments || count > shape->maxArguments) {
        parse.error = parse.request.command + (count < shape->minArguments ? " needs more arguments"
                                                                           : " takes fewer arguments");
    }
    return parse;
}

std::string ControlUsage() {
    return "usage: telvanta [--folder DIR] ctl [--json] COMMAND [ARGUMENTS]\n"
           "\n"
           "Controls the instance running on the program folder; without one, the\n"
           "folder's settings are changed directly (start and stop need the instance).\n"
           "\n"
           "Commands:\n"
           "  status                  whether it runs, the link and the phone\n"
           "  apps                    the controlled applications: number, name, path\n"
           "  add-app PATH [NAME]     add the executable PATH (an absolute path) under\n"
           "                          NAME (default: its file name)\n"
           "  remove-app ID           remove the application with the number ID\n"
           "  export-keys ID FILE     write the key tables of ID (1: the system) to FILE\n"
           "  import-keys ID FILE [--partial]\n"
           "                          read the key tables of ID from FILE (a key-table\n"
           "                          file of 8928 bytes; --partial: a shorter one too)\n"
           "  keys ID                 the two key tables of ID: key, names, description\n"
           "  set-key ID KEY [--second] NAME [NAME [NAME]] [--description TEXT]\n"
           "                          phone key KEY (1-18) of ID's first table, or of its\n"
           "                          second with --second: up to three key or mouse\n"
           "                          event names, as the Keys options set them\n"
           "  start                   start the link\n"
           "  stop                    stop the link\n"
           "  load-plugins            load every plug-in again, also those left out\n"
           "                          after a crash (without an instance: at its start)\n"
           "  bluetooth               the Bluetooth adapter, the paired devices and the\n"
           "                          serial port profile the program registered\n"
           "  web                     the web phone's address, a new pairing code (good\n"
           "                          for two minutes) and its QR code\n"
           "  web on | off            serve the web phone, or stop (kept for next time)\n"
           "  web devices             the paired phones: name and last use\n"
           "  web revoke NAME         forget the paired phone NAME\n"
           "\n"
           "  --json                  answer in JSON\n"
           "\n"
           "Errors go to standard error; the status is 0 when done, 1 when refused, 2 for\n"
           "a command that is not understood.\n";
}

bool NeedsRunningInstance(const std::string& command) {
    return command == "start" || command == "stop";
}

bool IsFileArgument(const std::string& command, std::size_t index) {
    // import-keys' last word is an option, not a file.
    if (command == "import-keys") return index == 1;
    const CommandShape* shape = FindCommand(command);
    return shape != nullptr && shape->firstFileArgument >= 0 &&
           index >= static_cast<std::size_t>(shape->firstFileArgument);
}

// "add-app /opt/x" with json set becomes ctl, json, add-app, /opt/x. The order must match what
// ControlRequestFromWords reads.
std::vector<std::string> ControlRequestWords(const ControlRequest& request) {
    std::vector<std::string> words{kRequestTag, request.json ? "json" : "text", request.command};
    words.insert(words.end(), request.arguments.begin(), request.arguments.end());
    return words;
}

// The request is written only after every check has passed, so on false the caller's value stays
// as it was.
bool ControlRequestFromWords(const std::vector<std::string>& words, ControlRequest& request) {
    if (words.size() < 3 || words[0] != kRequestTag) return false;
    if (words[1] != "json" && words[1] != "text") return false;
    const CommandShape* shape = FindCommand(words[2]);
    if (shape == nullptr) return false;
    // Cannot wrap below zero, since fewer than 3 words were refused above; 5 words leave 2
    // arguments.
    const std::size_t count = words.size() - 3;
    if (count < shape->minArguments || count > shape->maxArguments) return false;
    request.json = words[1] == "json";
    request.command = words[2];
    request.arguments.assign(words.begin() + 3, words.end());
    return true;
}
