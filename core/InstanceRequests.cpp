/*
 * Sorts the words another process sends: "show" activates the main window, a control request is
 * carried out as running, anything else gets status 2.
 */
#include "core/InstanceRequests.h"

#include "core/TelvantaDlg.h"

InstanceAnswer HandleInstanceRequest(CTelvantaDlg& dlg, const std::vector<std::string>& request) {
    if (request.size() == 1 && request[0] == "show") {
        dlg.Platform().ui.ActivateMainWindow();
        return {};
    }
    ControlRequest control;
    if (ControlRequestFromWords(request, control)) return HandleControlRequest(dlg, control, true);
    return {2, "telvanta: the running instance does not know this request\n"};
}
