#pragma once
// Everything the program's logic asks of the desktop: the Qt shell implements
// it with windows, the headless engine with standard error.

#include <string>
#include <vector>

enum class MessageIcon { Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo };
enum class MessageAnswer { Ok, Yes, No };

// The buttons of the skinned main window whose pressed image the link shows.
enum class LinkButton { Start, Stop };

class IUserInterface {
public:
    virtual ~IUserInterface() = default;

    // A modal message box; returns the button the user chose.
    virtual MessageAnswer ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                         MessageIcon icon, MessageButtons buttons) = 0;
    // 1 stopped, 2 ready, 3 phone active. Asking for the state already shown changes nothing.
    virtual void SetTrayState(int state) = 0;
    // The started or stopped look of the main window (Start and Stop enabled the other way round).
    virtual void ShowLinkStarted(bool started) = 0;
    // What the link is doing, in words ("Connected on COM7 (/dev/rfcomm0)",
    // "Searching for the phone", "Stopped"): the tray's tip, the plain
    // window's status line, the headless program's state line. Called when
    // the words change.
    virtual void ShowLinkStatus(const std::u16string& status) = 0;
    virtual void ShowButtonPressed(LinkButton button) = 0;
    // Draws the skin buttons normal again after their pressed feedback.
    virtual void ResetSkinImages() = 0;

    // The shutdown message bar: ShowText shows it when hidden.
    virtual void ShowText(const std::u16string& text) = 0;
    virtual void HideMessage() = 0;
    virtual bool IsMessageShown() const = 0;

    virtual void HideMainWindow() = 0;
    virtual void ShowMainWindow() = 0;
    // Another start of the program found this one running and asked for it:
    // the main window is shown (restored when minimised) and brought to the front.
    virtual void ActivateMainWindow() = 0;

    // The tick: from StartTimer on, OnTimer is called every `intervalMs`
    // until KillTimer. Start-up starts it as its very last step, so no tick
    // sees a half-built program.
    virtual void StartTimer(int intervalMs) = 0;
    virtual void KillTimer() = 0;
    // The program is ending: the tray icon goes and the shell's event loop
    // may finish once ExitApplication has returned.
    virtual void RemoveTrayIcon() = 0;

    // Puts the language table's texts into the captions and controls of
    // every dialog and of the main window; `strings` holds all 184.
    virtual void ApplyLanguageTexts(const std::vector<std::u16string>& strings) = 0;
};

// What the link is doing, in a user's words, for a program without windows
// (the headless service writes these lines to standard error). The desktop
// program has its tray icon and message boxes instead and sets none.
class ILinkReport {
public:
    virtual ~ILinkReport() = default;
    virtual void ReportLinkState(const std::string& line) = 0;
};
