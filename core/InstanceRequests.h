#pragma once
// What other processes of the user may ask of the running program, through
// its single-instance socket: a second start asks it to show itself.

#include <string>
#include <vector>

class CTelvantaDlg;

struct InstanceAnswer {
    int status = 0;     // 0 done; otherwise what the asking process ends with
    std::string text;   // for its standard output (status 0) or error
};

// `request` is the list of words the other process sent.
InstanceAnswer HandleInstanceRequest(CTelvantaDlg& dlg, const std::vector<std::string>& request);
