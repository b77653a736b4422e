#include "shell/desktop/LinkRules.h"

#include "core/TelvantaDlg.h"

LinkView ViewOfLink(const CTelvantaDlg& dlg) {
    LinkView view;
    view.hasCurrentPort = dlg.m_pCurrentPort != nullptr;
    // Without a port this stays false and IsOpened() is not called.
    view.portOpened = view.hasCurrentPort && dlg.m_pCurrentPort->IsOpened();
    view.started = dlg.m_bStarted;
    return view;
}

bool LinkCountsAsStarted(const LinkView& link) {
    return link.hasCurrentPort ? link.portOpened : link.started;
}

LinkMenuEnabling LinkMenuEnablingFor(const LinkView& link) {
    LinkMenuEnabling enabling;
    const bool running = LinkCountsAsStarted(link);
    enabling.start = !running;
    enabling.stop = running;
    enabling.portOptions = link.hasCurrentPort && !link.portOpened;
    if (!link.hasCurrentPort) {
        enabling.portOptions = false;
        enabling.portOptionsWhy =
            "Telvanta is looking for the phone on every port; the port can be chosen here once "
            "the search has found it.";
    } else if (link.portOpened) {
        enabling.portOptionsWhy = "The link is using the port: press Stop first to change it.";
    }
    return enabling;
}
