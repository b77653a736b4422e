#pragma once
// `telvanta ctl`: the scriptable control of the program for a user who
// cannot open its dialogs (a media PC, an SSH session). This is the
// command's language: what the words after "ctl" may be, and the request
// they become, which the running instance or, when none runs, the folder's
// settings answer.

#include <string>
#include <vector>

struct ControlRequest {
    std::string command;                 // "status", "apps", "add-app", ...
    std::vector<std::string> arguments;  // as given, never searched for switches
    bool json = false;                   // answer in JSON instead of plain text
};

struct ControlParse {
    ControlRequest request;
    bool help = false;  // print ControlUsage and end with status 0
    std::string error;  // non-empty: a usage error, the status is 2
};

// The words after "ctl": options first ("--json", "--help"), then the
// command and exactly the arguments it takes.
ControlParse ParseControlArguments(const std::vector<std::string>& words);

std::string ControlUsage();

// True for the commands that need the running program (the link's start
// and stop); the others also work on the settings file alone.
bool NeedsRunningInstance(const std::string& command);
// Which arguments of `command` are file names: the caller makes them
// absolute, since the program resolves names in its own folder.
bool IsFileArgument(const std::string& command, std::size_t index);

// The words sent over the instance socket, and back.
std::vector<std::string> ControlRequestWords(const ControlRequest& request);
// False when `words` are not a control request.
bool ControlRequestFromWords(const std::vector<std::string>& words, ControlRequest& request);
