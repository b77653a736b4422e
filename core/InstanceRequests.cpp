#include "core/InstanceRequests.h"

#include "core/TelvantaDlg.h"

InstanceAnswer HandleInstanceRequest(CTelvantaDlg& dlg, const std::vector<std::string>& request) {
    if (request.size() == 1 && request[0] == "show") {
        dlg.Platform().ui.ActivateMainWindow();
        return {};
    }
    return {2, "telvanta: the running instance does not know this request\n"};
}
