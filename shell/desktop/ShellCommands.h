#pragma once
// The menu commands of the main window and the tray, and what the windows
// ask of the program around them: the dialogs, help, the About box, exit.

// Telvanta menu.
inline constexpr int kCmdStart = 32774;
inline constexpr int kCmdStop = 32775;
inline constexpr int kCmdExit = 32776;
// Options menu.
inline constexpr int kCmdGeneralOptions = 32777;
inline constexpr int kCmdPortOptions = 32778;
inline constexpr int kCmdKeysOptions = 32779;
inline constexpr int kCmdPlugins = 32780;
inline constexpr int kCmdAddRemoveApp = 32782;
// The web phone's dialog, from the Options menu and the tray.
inline constexpr int kCmdWebPhone = 32813;
inline constexpr int kCmdTrayWebPhone = 32814;
// Help menu.
inline constexpr int kCmdHelp = 32802;
inline constexpr int kCmdAbout = 32781;
// Tray menu.
inline constexpr int kCmdTrayShow = 32772;
inline constexpr int kCmdTrayStart = 32810;
inline constexpr int kCmdTrayStop = 32811;
inline constexpr int kCmdTrayOptions = 32773;
inline constexpr int kCmdTrayHelp = 32812;
inline constexpr int kCmdTrayExit = 32771;
// Shutdown bar menu.
inline constexpr int kCmdHideMessage = 32805;
inline constexpr int kCmdShutdownAbort = 32806;

class IShellCommands {
public:
    virtual ~IShellCommands() = default;
    // One of the option dialogs (kCmdGeneralOptions ... kCmdAddRemoveApp).
    // A dialog that this build does not have yet is offered greyed.
    virtual bool HasDialog(int command) const = 0;
    virtual void OpenDialog(int command) = 0;
    // The whole help page, or a dialog's topic ("410_opcje_ogolne").
    virtual void OpenHelp(const char* anchor) = 0;
    virtual void ShowAbout() = 0;
    // ExitApplication with the plug-ins released; the event loop ends after.
    virtual void Exit() = 0;
};
