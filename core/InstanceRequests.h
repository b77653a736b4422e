#pragma once
// What other processes of the user may ask of the running program, through
// its single-instance socket: a second start asks it to show itself, and
// `telvanta ctl` reads and changes the applications, key tables and link.

#include <string>
#include <vector>

#include "core/ControlCommand.h"

class CTelvantaDlg;

struct InstanceAnswer {
    int status = 0;     // 0 done; otherwise what the asking process ends with
    std::string text;   // for its standard output (status 0) or error
};

// `request` is the list of words the other process sent.
InstanceAnswer HandleInstanceRequest(CTelvantaDlg& dlg, const std::vector<std::string>& request);

// One control command against the program object: the running program's,
// or, with `running` false, one that has only read the folder's settings
// (then the link cannot be started or stopped). A change is refused with
// the messages the dialogs give, and a change that is made is written to
// the settings file once.
InstanceAnswer HandleControlRequest(CTelvantaDlg& dlg, const ControlRequest& request, bool running);
