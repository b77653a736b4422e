#pragma once
// The phone in a terminal: its menus drawn as text (the program list with
// small icons in 24-bit colour half blocks, a program's keys of both
// tables, its windows, the system actions), the 18 phone keys taken from the
// keyboard, text typed and sent. It keeps the link alive as the phone does,
// shows what the PC sends unasked and says goodbye when it ends.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/phone/PhoneLink.h"
#include "tools/phone/PhoneMenus.h"
#include "tools/phone/Terminal.h"

namespace phone {

struct TerminalPhoneOptions {
    // The link is a pseudo-terminal of our own: the PC not holding its other
    // end means the PC is not there yet, not that the device went away.
    bool bPseudoTerminal = false;
    // What the screen calls the link (the name the PC is to open).
    std::string linkName;
    bool bColour = true;
    // The longest wait for one answer.
    std::chrono::milliseconds timeout{3000};
    // What the person should know about the PC's side (a dry run, no
    // display there), shown under the title line the whole time.
    std::vector<std::string> notes;
};

// The phone's key number (1-18) for a key of the keyboard, or 0: digits,
// "*" and "#", the arrows, Enter for OK and Backspace for C.
uint8_t PhoneKeyFor(const KeyEvent& key);
// The phone's label of key 1-18 ("1", "*", "Up", "OK", "C"...).
const char* PhoneKeyLabel(uint8_t key);

class CTerminalPhone {
public:
    CTerminalPhone(CPhoneLink& link, TerminalPhoneOptions options);

    // Runs until the user quits, a signal ends it or the device goes away;
    // the process's exit status (1 when the device went away).
    int Run(int inputFd, int outputFd);

private:
    enum class View { Programs, Program, System, Media };
    enum class PromptKind { None, Text, CountdownMinutes, Confirm };
    enum class LinkState { WaitingForPc, Announcing, Unanswered, Connected, Silent, PcLeft };

    using Clock = std::chrono::steady_clock;

    // One request and its answer; false when no answer came in time.
    bool Ask(const std::vector<uint8_t>& frame, Asked asked, uint8_t program,
             const std::string& what);
    bool Announce();
    void LoadPrograms();
    void OpenProgramView(uint8_t program);
    void RefreshWindows();
    void RefreshSystem();
    void RefreshMedia(bool bList);
    // One command of the media remote; the status (and the track list) after it.
    void SendMediaCommand(uint8_t command, const std::string& what, uint8_t param = 0, uint8_t param2 = 0,
                          bool bList = false);
    void SendPhoneKey(uint8_t key);
    void SendText(const std::string& text);
    void Goodbye();

    void HandleKey(const KeyEvent& key);
    void HandlePromptKey(const KeyEvent& key);
    void HandleProgramsKey(const KeyEvent& key);
    void HandleProgramKey(const KeyEvent& key);
    void HandleSystemKey(const KeyEvent& key);
    void HandleMediaKey(const KeyEvent& key);
    void StartPrompt(PromptKind kind, std::string label, std::vector<uint8_t> confirmed = {});
    void Housekeeping();

    void Message(std::string line);
    void CollectNotes();
    void Render();
    std::string StatusText() const;
    std::vector<std::string> ProgramsLines(int columns, int rows) const;
    std::vector<std::string> ProgramLines(int columns) const;
    std::vector<std::string> SystemLines() const;
    std::vector<std::string> MediaLines(int rows) const;
    std::string IconRow(const ProgramEntry& entry, int row) const;

    CPhoneLink& m_link;
    TerminalPhoneOptions m_options;
    CPhoneMenus m_menus;
    int m_outputFd = -1;

    View m_view = View::Programs;
    View m_viewBeforeSystem = View::Programs;
    std::size_t m_selected = 0;
    uint8_t m_program = kSystemProgram;
    bool m_bSecondTable = false;
    int m_chosenWindow = 0;
    // The selected line of the media player's track list.
    std::size_t m_selectedTrack = 0;

    PromptKind m_prompt = PromptKind::None;
    std::string m_promptLabel;
    std::string m_promptText;
    std::vector<uint8_t> m_confirmedFrame;

    LinkState m_linkState = LinkState::WaitingForPc;
    // When the PC last heard a sign of life (an announcement or a keep-alive).
    Clock::time_point m_lastAlive{};
    Clock::time_point m_nextAnnounce{};
    // The last lines for the person, each with how often it came in a row.
    std::deque<std::pair<std::string, int>> m_messages;
    bool m_bQuit = false;
    bool m_bDeviceGone = false;
    bool m_bDirty = true;
};

}  // namespace phone
