#pragma once
// When the link counts as started, and which of the main window's and the
// tray's menu items are offered: rules of the program, kept apart from the
// widgets that show them.

class CTelvantaDlg;

// What the rules look at: the current port, whether it is open, and the
// started flag that stands for the link while there is no current port
// (during the port search).
struct LinkView {
    bool hasCurrentPort = false;
    bool portOpened = false;
    bool started = false;
};

LinkView ViewOfLink(const CTelvantaDlg& dlg);

// The same test as the started and stopped looks of the main window.
bool LinkCountsAsStarted(const LinkView& link);

struct LinkMenuEnabling {
    bool start = false;
    bool stop = false;
    // "Communications port...": only while a port is chosen and closed, so
    // the port is never changed under an open link or during the search.
    bool portOptions = false;
    // Why "Communications port..." is greyed, for its tooltip; empty when it is not.
    const char* portOptionsWhy = "";
};

// For the Telvanta and Options menus and, Start and Stop only, the tray menu.
LinkMenuEnabling LinkMenuEnablingFor(const LinkView& link);
