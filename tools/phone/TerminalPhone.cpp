/*
 * Runs an interactive phone in a terminal: one loop reads keys, turns them into request frames for
 * the PC and redraws the screen from what came back. Run goes through Housekeeping, Render and
 * poll in turn, and decoded keys pass through HandleKey to an open prompt or else to the handler
 * of the current view. The handlers send through Ask, which waits for the answer, hands the frames
 * to m_menus and moves m_linkState. Announce has to succeed first, because Ask refuses other
 * requests until the link is Connected or Silent. The drawing functions read m_menus and the
 * selection members, and m_bDirty tells the loop that a redraw is due.
 */
#include "tools/phone/TerminalPhone.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

namespace phone {
namespace {

using std::chrono::milliseconds;

// The PC forgets a phone after 15 s without a sign of life; the phone
// speaks up well before that.
constexpr milliseconds kKeepAlive{5000};
// While the PC does not answer, the phone announces itself this often.
constexpr milliseconds kAnnounceEvery{2000};
// One announcement waits this long at most, so the keyboard stays lively.
constexpr milliseconds kAnnounceWait{1500};
// How often the loop looks at the line when nothing else wakes it.
constexpr int kLoopMs = 200;
// Escape alone, unless the rest of a sequence follows this soon.
constexpr int kEscapeWaitMs = 50;
// Message drops the oldest line beyond this many, and Render keeps the same number of lines free
// at the bottom, so the two must go on sharing this constant.
constexpr std::size_t kMessageLines = 5;
// The step the phone sends with its keys: the mouse moves this many times
// the mouse rate when a key moves the cursor.
constexpr uint8_t kMouseStep = 5;

// Two columns for the margin or the selection marker plus the 16 of an icon. An 80-column screen
// holds (80 - 1) / 18 = 4 cells in a row.
constexpr int kCellWidth = 18;
// One text row shows two pixel rows, so an icon of 16 pixel rows takes 8 rows of text.
constexpr int kIconRows = kIconSide / 2;

// Indexed by the phone key number minus one, because the numbers start at 1: key 10 is at index 9
// and reads "0".
constexpr const char* kKeyLabels[kPhoneKeys] = {"1", "2", "3", "4",    "5",     "6",
                                                "7", "8", "9", "0",    "*",     "#",
                                                "Up", "Down", "Left", "Right", "OK", "C"};
// The keys as the phone's key pad lays them out, three a row.
constexpr uint8_t kKeyPadOrder[kPhoneKeys] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                              11, 10, 12, 13, 14, 15, 16, 17, 18};

// The text cut or padded to `width` columns (one a character; escape
// sequences take none).
std::string Fit(const std::string& text, std::size_t width) {
    // Characters past the width are skipped rather than ending the loop, so that escape sequences
    // behind them are still copied. A colour reset at the end of a long text therefore survives
    // the cut.
    std::string out;
    std::size_t used = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            // A sequence is taken to end at the next 'm', which holds for the colour and style
            // sequences used here. Any other kind would carry the text up to the next 'm' along
            // uncounted. Without an 'm' the rest of the text is copied as it stands.
            const std::size_t end = text.find('m', i);
            const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
            out.append(text, i, stop - i);
            i = stop;
            continue;
        }
        std::size_t length = 1;
        // Continuation bytes (binary 10xxxxxx) belong to the character before them, so a two-byte
        // letter uses one column and is never cut in the middle.
        while (i + length < text.size() && (static_cast<uint8_t>(text[i + length]) & 0xC0) == 0x80) {
            ++length;
        }
        if (used == width) {
            i += length;
            continue;
        }
        out.append(text, i, length);
        ++used;
        i += length;
    }
    // Fit("ab", 5) gives "ab" and three spaces; the padding keeps cells that are joined side by
    // side in line.
    if (used < width) out.append(width - used, ' ');
    return out;
}

// The bytes come in the icon's order, blue first, while the escape sequence wants red first. The
// bytes {0, 128, 255} as a foreground become ESC[38;2;255;128;0m. The longest result has 19
// characters, so the buffer holds it with its closing null.
std::string Colour(const uint8_t* bgr, bool bForeground) {
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;2;%u;%u;%um", bForeground ? 38 : 48, bgr[2], bgr[1],
                  bgr[0]);
    return text;
}

std::string ProgramName(const ProgramEntry& entry) { return DisplayText(entry.name); }

}  // namespace

// Gives 1 to 18, or 0 for a key the phone does not have; HandleProgramKey relies on 0 to tell its
// own command letters from phone keys. '7' is key 7, but '0' is key 10, since the numbers start at
// 1.
uint8_t PhoneKeyFor(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    switch (key.kind) {
    case Kind::Up: return 13;
    case Kind::Down: return 14;
    case Kind::Left: return 15;
    case Kind::Right: return 16;
    case Kind::Enter: return 17;
    case Kind::Backspace: return 18;
    case Kind::Character:
        // A character of several UTF-8 bytes matches no phone key, and an empty text must not be
        // indexed below.
        if (key.text.size() != 1) return 0;
        if (key.text[0] >= '1' && key.text[0] <= '9') return static_cast<uint8_t>(key.text[0] - '0');
        if (key.text[0] == '0') return 10;
        if (key.text[0] == '*') return 11;
        if (key.text[0] == '#') return 12;
        return 0;
    default: return 0;
    }
}

// The range check comes before the index, so 0 or a number above 18 gives "?" instead of a read
// outside the table.
const char* PhoneKeyLabel(uint8_t key) {
    return key >= 1 && key <= kPhoneKeys ? kKeyLabels[key - 1] : "?";
}

CTerminalPhone::CTerminalPhone(CPhoneLink& link, TerminalPhoneOptions options)
    : m_link(link), m_options(std::move(options)) {}

// ---------------------------------------------------------------------------
// Talking to the PC

bool CTerminalPhone::Ask(const std::vector<uint8_t>& frame, Asked asked, uint8_t program,
                         const std::string& what) {
    // Without a PC on the line a request could only run into its time-out,
    // and the keyboard would be dead meanwhile.
    if (asked != Asked::Announce && m_linkState != LinkState::Connected &&
        m_linkState != LinkState::Silent) {
        // A Silent link gets past this check, so that a later request which is answered can bring
        // it back to Connected. The announcement is exempt because Announce has already set the
        // state to Announcing.
        Message("not connected to the PC: " + what + " not sent");
        return false;
    }
    // Collects frames that are not part of this answer. They go to the menus as unasked ones, also
    // when the exchange itself fails, so none of them is lost or read as the reply.
    std::vector<PcFrame> earlier;
    // The announcement takes the shorter of the two waits: a time-out of 3000 ms is cut to 1500
    // ms, one of 500 ms stays as it is.
    const milliseconds wait = asked == Asked::Announce ? std::min(m_options.timeout, kAnnounceWait)
                                                       : m_options.timeout;
    const std::optional<std::vector<PcFrame>> frames = m_link.Exchange(frame, wait, earlier);
    m_menus.TakeUnasked(earlier);
    m_bDirty = true;
    if (!frames) {
        if (asked != Asked::Announce) {
            Message("no answer to " + what + " within " + std::to_string(wait.count()) + " ms");
            // One unanswered request is enough to leave Connected, and Housekeeping then announces
            // again instead of sending keep-alives. For a failed announcement Announce picks the
            // state itself.
            m_linkState = LinkState::Silent;
        }
        CollectNotes();
        return false;
    }
    // Only the announcement and the keep-alive reset the PC's watchdog; a
    // busy phone that sends keys for a while must still speak up in time.
    if (asked == Asked::Announce || asked == Asked::Alive) m_lastAlive = Clock::now();
    // The result is not passed on: true from Ask means that an answer came, not that it was well
    // formed. Faults in it reach the person as notes through CollectNotes.
    m_menus.TakeAnswer(asked, program, *frames);
    if (m_linkState == LinkState::Silent) m_linkState = LinkState::Connected;
    CollectNotes();
    return true;
}

bool CTerminalPhone::Announce() {
    // A PC that answered before and has gone quiet stays "silent"; one that
    // never answered is only not answering yet.
    const bool bKnewPc = m_linkState == LinkState::Connected || m_linkState == LinkState::Silent;
    // bKnewPc has to be read before this line overwrites the state it is taken from.
    m_linkState = LinkState::Announcing;
    m_bDirty = true;
    if (!Ask(SystemFrame(4), Asked::Announce, 0, "the announcement")) {
        m_linkState = bKnewPc ? LinkState::Silent : LinkState::Unanswered;
        return false;
    }
    // Has to come before LoadPrograms, whose requests Ask would refuse while the state is still
    // Announcing.
    m_linkState = LinkState::Connected;
    Message("connected to the PC");
    LoadPrograms();
    return true;
}

// Asks for the icons only once the list has been answered; without a list it returns and leaves
// the selection alone.
void CTerminalPhone::LoadPrograms() {
    if (!Ask(SystemFrame(1), Asked::ProgramList, 0, "the program list")) return;
    Ask(SystemFrame(14), Asked::SmallIcons, 0, "the small icons");
    // A new list may be shorter than the old one: with 3 entries a selection of 5 becomes 2. The
    // subtraction relies on the list holding at least one entry, as it does from the start with
    // the system's.
    m_selected = std::min(m_selected, m_menus.Programs().size() - 1);
}

// Switches the view before it asks for anything, so the screen opens even if the PC does not
// answer; the drawing functions show placeholders for what is not known.
void CTerminalPhone::OpenProgramView(uint8_t program) {
    m_program = program;
    if (program == kMediaProgram) {
        // The media player has a remote of its own, not phone keys.
        m_view = View::Media;
        m_selectedTrack = 0;
        RefreshMedia(true);
        return;
    }
    m_view = View::Program;
    m_bSecondTable = false;
    // 0 means no window chosen. It is reset before RefreshWindows, which would otherwise compare
    // the choice made in another program with this one's window count.
    m_chosenWindow = 0;
    Ask(SystemFrame(7, program), Asked::Keys, program, "the key descriptions");
    RefreshWindows();
}

void CTerminalPhone::RefreshWindows() {
    // The system's keys go to whatever is in front: it has no windows of its own.
    if (m_program == kSystemProgram) return;
    Ask(SystemFrame(10, m_program), Asked::WindowCount, m_program, "the window count");
    // The chooser follows windows that close: a chosen window beyond the
    // count is gone, and the next choice starts from the first again.
    const int count = m_menus.WindowCount(m_program).value_or(0);
    // With window 3 chosen and 2 left, the person is told and the choice falls back to none. A
    // count that is not known is taken as 0 and has the same effect.
    if (m_chosenWindow > count) {
        Message("window " + std::to_string(m_chosenWindow) + " has closed; " + std::to_string(count) +
                " window(s) left");
        m_chosenWindow = 0;
    }
    // Programs numbered above 200 are not asked for a title; for them the refresh ends with the
    // window count.
    if (m_program <= 200) Ask(SystemFrame(21, m_program), Asked::Title, m_program, "the title");
}

// The state is asked first, because the time left is requested only when the menus say that a
// countdown is running.
void CTerminalPhone::RefreshSystem() {
    Ask(SystemFrame(33), Asked::Countdown, 0, "the countdown state");
    if (m_menus.CountdownState().running) Ask(SystemFrame(31), Asked::Countdown, 0, "the time left");
    Ask(SystemFrame(40), Asked::Mouse, 0, "the mouse settings");
}

// The track list is a third request, so bList is set only where the list may have changed or the
// person asks for it. The keep-alive refresh leaves it out.
void CTerminalPhone::RefreshMedia(bool bList) {
    Ask(CommandFrame(kMediaProgram, 29, 0, 0), Asked::Media, kMediaProgram, "the player's status");
    Ask(CommandFrame(kMediaProgram, 22, 0, 0), Asked::Media, kMediaProgram, "the player's state");
    if (bList) {
        Ask(CommandFrame(kMediaProgram, 27, 0, 0), Asked::Media, kMediaProgram, "the track list");
        const std::size_t count = m_menus.Media().tracks.size();
        // Keeps the selection inside the new list. The empty list needs its own case, because
        // count - 1 would wrap around to a huge number.
        m_selectedTrack = count == 0 ? 0 : std::min(m_selectedTrack, count - 1);
    }
}

// Sends one command to the media player and then reads its status back, whether or not the command
// was answered, so the screen follows the player and not the key press. The message appears only
// after an answer.
void CTerminalPhone::SendMediaCommand(uint8_t command, const std::string& what, uint8_t param, uint8_t param2,
                                      bool bList) {
    if (Ask(CommandFrame(kMediaProgram, command, param, param2), Asked::Media, kMediaProgram, what)) {
        Message(what + " sent");
    }
    RefreshMedia(bList);
}

// The table shown on the screen is also the one the key is sent for: the last parameter is 0 for
// the first and 1 for the second, switched by Tab in HandleProgramKey.
void CTerminalPhone::SendPhoneKey(uint8_t key) {
    const std::string what = std::string("key ") + PhoneKeyLabel(key) +
                             (m_bSecondTable ? " (second table)" : "");
    if (Ask(CommandFrame(m_program, key, kMouseStep, m_bSecondTable ? 1 : 0), Asked::KeyPress,
            m_program, what)) {
        Message(what + " sent");
    }
}

// The length is not checked here: HandlePromptKey has already kept the text within kMaxTextBytes.
// An empty text is passed on like any other.
void CTerminalPhone::SendText(const std::string& text) {
    // The system's text goes to the window in front (target 1); an
    // application's is typed into its window.
    const uint8_t target = m_program;
    if (Ask(TextFrame(target, text), Asked::Text, target, "the text")) {
        Message("text \"" + text + "\" sent");
    }
}

// Says goodbye only on a link where an announcement was answered before. Silent counts as well,
// since a PC that missed one answer may still be there.
void CTerminalPhone::Goodbye() {
    if (m_linkState == LinkState::Connected || m_linkState == LinkState::Silent) {
        // The PC answers the goodbye with nothing.
        m_link.SendWithFlush(SystemFrame(5));
    }
}

// ---------------------------------------------------------------------------
// Keys

void CTerminalPhone::HandleKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    m_bDirty = true;
    // Tested before the prompt, so Ctrl-C and Ctrl-D quit even in the middle of typing. Only the
    // flag is set here; Run leaves its loop and says goodbye.
    if (key.kind == Kind::Interrupt || key.kind == Kind::EndOfInput) {
        m_bQuit = true;
        return;
    }
    // An open prompt takes every other key, so a 'q' typed into a text is a letter and does not
    // leave the screen.
    if (m_prompt != PromptKind::None) {
        HandlePromptKey(key);
        return;
    }
    switch (m_view) {
    case View::Programs: HandleProgramsKey(key); break;
    case View::Program: HandleProgramKey(key); break;
    case View::System: HandleSystemKey(key); break;
    case View::Media: HandleMediaKey(key); break;
    }
}

// Opens a prompt in place of the help for typing; nothing is sent until HandlePromptKey ends it.
// The confirmed frame matters only to a Confirm prompt, which sends it unchanged after a yes.
void CTerminalPhone::StartPrompt(PromptKind kind, std::string label,
                                 std::vector<uint8_t> confirmed) {
    m_prompt = kind;
    m_promptLabel = std::move(label);
    m_promptText.clear();
    m_confirmedFrame = std::move(confirmed);
}

void CTerminalPhone::HandlePromptKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    // Copied because m_prompt is reset before the kind is looked at for the last time below.
    const PromptKind kind = m_prompt;
    if (key.kind == Kind::Escape) {
        m_prompt = PromptKind::None;
        Message("cancelled");
        return;
    }
    if (kind == PromptKind::Confirm) {
        // Any key but Escape, which was handled above, ends the question here, and only y or Y
        // sends the frame. Enter or an arrow counts as no.
        m_prompt = PromptKind::None;
        if (key.Is('y') || key.Is('Y')) {
            Ask(m_confirmedFrame, Asked::Display, 0, m_promptLabel);
        } else {
            Message("nothing sent");
        }
        return;
    }
    if (key.kind == Kind::Backspace) {
        // Drop the last character, with all its UTF-8 bytes.
        while (!m_promptText.empty() && (static_cast<uint8_t>(m_promptText.back()) & 0xC0) == 0x80) {
            m_promptText.pop_back();
        }
        // Removes the lead byte, or a plain ASCII character. For the bytes C3 A9 the loop above
        // has taken A9 and this takes C3; an empty text stays empty.
        if (!m_promptText.empty()) m_promptText.pop_back();
        return;
    }
    if (key.kind == Kind::Character) {
        // Only digits get into the minutes, so the conversion at Enter meets no sign, space or
        // letter. The size is tested first, and the cast is needed because isdigit is not defined
        // for negative char values.
        if (kind == PromptKind::CountdownMinutes && (key.text.size() != 1 || !std::isdigit(static_cast<unsigned char>(key.text[0])))) {
            return;
        }
        // The limit counts bytes, not characters. A character that does not fit is refused whole,
        // so the text never ends in half a UTF-8 sequence.
        if (m_promptText.size() + key.text.size() > kMaxTextBytes) {
            Message("a text frame holds at most " + std::to_string(kMaxTextBytes) + " bytes");
            return;
        }
        m_promptText += key.text;
        return;
    }
    // Arrows and Tab do nothing in a prompt and leave it open; only Enter goes on to send.
    if (key.kind != Kind::Enter) return;
    m_prompt = PromptKind::None;
    if (kind == PromptKind::Text) {
        SendText(m_promptText);
    } else if (kind == PromptKind::CountdownMinutes) {
        // The phone counts in units of two seconds, up to 65535 of them.
        const long minutes = m_promptText.empty() ? 0 : std::min(std::stol(m_promptText), 65535L / 30);
        // The units travel as two bytes, the low one first: 10 minutes are 300 units, or 0x012C,
        // sent as 0x2C and 0x01. The cap of 65535 / 30 = 2184 minutes gives 65520 units, which
        // still fit. An empty input counts as 0 minutes.
        const long units = minutes * 30;
        if (Ask(SystemFrame(29, static_cast<uint8_t>(units & 0xFF), static_cast<uint8_t>(units >> 8)),
                Asked::Countdown, 0, "the countdown")) {
            Message("countdown of " + std::to_string(minutes) + " min sent");
        }
        RefreshSystem();
    }
}

void CTerminalPhone::HandleProgramsKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    const std::size_t count = m_menus.Programs().size();
    int columns = 80;
    int rows = 24;
    CRawTerminal::Size(m_outputFd, columns, rows);
    // Must stay the same formula as in ProgramsLines, or Up and Down would no longer move by one
    // drawn row. Without colour the programs are listed one per line, so a step is one entry.
    const std::size_t perRow = m_options.bColour ? std::max(1, (columns - 1) / kCellWidth) : 1;
    switch (key.kind) {
    case Kind::Left:
        if (m_selected > 0) --m_selected;
        return;
    case Kind::Right:
        if (m_selected + 1 < count) ++m_selected;
        return;
    case Kind::Up:
        if (m_selected >= perRow) m_selected -= perRow;
        return;
    case Kind::Down:
        // Moves only if there is an entry straight below. With 7 programs, 4 in a row, entry 2
        // leads to 6, while entry 3 stays because 7 is past the end.
        if (m_selected + perRow < count) m_selected += perRow;
        return;
    case Kind::Enter:
        OpenProgramView(m_menus.Programs()[m_selected].number);
        return;
    default: break;
    }
    if (key.Is('q')) {
        m_bQuit = true;
    } else if (key.kind == Kind::Escape) {
        // Escape goes back a screen; this is the first, so it quits nothing.
        Message("this is the first screen: q or Ctrl-C quits the phone");
    } else if (key.Is('r')) {
        // On any link that is not Connected, 'r' announces at once instead of waiting for the next
        // turn; a successful Announce loads the programs itself.
        if (m_linkState == LinkState::Connected) {
            LoadPrograms();
        } else {
            Announce();
        }
    } else if (key.Is('s')) {
        // Remembered so that Escape on the system screen leads back to the screen it was opened
        // from.
        m_viewBeforeSystem = m_view;
        m_view = View::System;
        RefreshSystem();
    }
}

void CTerminalPhone::HandleProgramKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    // Phone keys come first: digits, arrows, Enter, Backspace, '*' and '#' all go to the PC on
    // this screen. New commands can therefore use only Tab, Escape and characters that PhoneKeyFor
    // answers with 0.
    if (const uint8_t phoneKey = PhoneKeyFor(key)) {
        SendPhoneKey(phoneKey);
        return;
    }
    if (key.kind == Kind::Tab) {
        m_bSecondTable = !m_bSecondTable;
    } else if (key.kind == Kind::Escape || key.Is('q')) {
        m_view = View::Programs;
    } else if (key.Is('t')) {
        const ProgramEntry* entry = m_menus.FindProgram(m_program);
        // The program may have dropped out of the list since its screen was opened; its number
        // then stands in for the name.
        StartPrompt(PromptKind::Text,
                    m_program == kSystemProgram
                        ? std::string("text for the window in front")
                        : "text for " + (entry ? ProgramName(*entry) : std::to_string(m_program)));
    } else if (key.Is('w')) {
        // Counted afresh: windows may have closed since the last look.
        RefreshWindows();
        const int count = m_menus.WindowCount(m_program).value_or(0);
        if (count == 0) {
            Message("no windows to choose from");
            return;
        }
        // Steps through 1 to count and around again: with 3 windows 0 becomes 1, then 2, 3 and 1.
        // The return above for a count of 0 also keeps this from dividing by zero.
        m_chosenWindow = m_chosenWindow % count + 1;
        if (Ask(SystemFrame(12, m_program, static_cast<uint8_t>(m_chosenWindow)),
                Asked::WindowChoice, m_program, "the window choice")) {
            Message("window " + std::to_string(m_chosenWindow) + " of " + std::to_string(count) +
                    " chosen");
        }
    } else if (key.Is('o')) {
        if (Ask(SystemFrame(13, m_program), Asked::Open, m_program, "opening the program")) {
            Message("asked the PC to bring the program forward");
        }
        // Opening a program can change its windows and title, so both are read again.
        RefreshWindows();
    } else if (key.Is('r')) {
        Ask(SystemFrame(7, m_program), Asked::Keys, m_program, "the key descriptions");
        RefreshWindows();
    } else if (key.Is('s')) {
        m_viewBeforeSystem = m_view;
        m_view = View::System;
        RefreshSystem();
    }
}

void CTerminalPhone::HandleMediaKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    const std::size_t count = m_menus.Media().tracks.size();
    if (key.kind == Kind::Escape || key.Is('q')) {
        m_view = View::Programs;
    } else if (key.kind == Kind::Up) {
        if (m_selectedTrack > 0) --m_selectedTrack;
    } else if (key.kind == Kind::Down) {
        if (m_selectedTrack + 1 < count) ++m_selectedTrack;
    } else if (key.kind == Kind::Enter) {
        if (count == 0) {
            Message("no track list to choose from (u updates it)");
            return;
        }
        const auto& [number, text] = m_menus.Media().tracks[m_selectedTrack];
        // The track number is split in base 255, remainder first: track 300 is sent as 45 and 1.
        // The number and the text are copied into the arguments before the call, so it does not
        // matter that the refresh inside may replace the list they refer to.
        SendMediaCommand(28, "play \"" + text + "\"", static_cast<uint8_t>(number % 255),
                         static_cast<uint8_t>(number / 255), true);
    } else if (key.Is('p')) {
        SendMediaCommand(15, "play");
    } else if (key.Is(' ') || key.Is('a')) {
        SendMediaCommand(17, "pause");
    } else if (key.Is('x')) {
        SendMediaCommand(18, "stop");
    } else if (key.Is('n') || key.Is('>')) {
        // Another track may shift the list around the current one, so this and "previous" fetch it
        // again; play, pause, stop and volume do not.
        SendMediaCommand(19, "next track", 0, 0, true);
    } else if (key.Is('b') || key.Is('<')) {
        SendMediaCommand(20, "previous track", 0, 0, true);
    } else if (key.Is('+')) {
        SendMediaCommand(14, "volume up");
    } else if (key.Is('-')) {
        SendMediaCommand(16, "volume down");
    } else if (key.kind == Kind::Right) {
        // The first parameter is the distance in seconds and the second the direction, 0 for
        // forward and 1 for back.
        SendMediaCommand(21, "10 s forward", 10, 0);
    } else if (key.kind == Kind::Left) {
        SendMediaCommand(21, "10 s back", 10, 1);
    } else if (key.Is('u')) {
        RefreshMedia(true);
    } else if (key.Is('s')) {
        m_viewBeforeSystem = m_view;
        m_view = View::System;
        RefreshSystem();
    }
}

void CTerminalPhone::HandleSystemKey(const KeyEvent& key) {
    using Kind = KeyEvent::Kind;
    // The request frame is built now but sent only by HandlePromptKey after a yes. Upper and lower
    // case are different commands on this screen: 'l' sets low power at once, 'L' asks about
    // logging off.
    const auto confirm = [&](const char* question, uint8_t request) {
        StartPrompt(PromptKind::Confirm, question, SystemFrame(request));
    };
    if (key.kind == Kind::Escape || key.Is('q')) {
        m_view = m_viewBeforeSystem;
    } else if (key.Is('c')) {
        StartPrompt(PromptKind::CountdownMinutes, "minutes until the PC shuts down");
    } else if (key.Is('x')) {
        Ask(SystemFrame(30), Asked::Countdown, 0, "cancelling the countdown");
        Message("countdown cancelled");
        RefreshSystem();
    } else if (key.Is('+') || key.Is('-') || key.Is('f')) {
        // Until the PC has told its settings the change starts from rate 4 without fluid move, so
        // a first '+' asks for 5.
        const MouseSettings mouse = m_menus.Mouse().value_or(MouseSettings{4, false});
        int rate = mouse.rate + (key.Is('+') ? 1 : key.Is('-') ? -1 : 0);
        rate = std::clamp(rate, 1, 8);
        // Request 42 carries both settings, so the one that is not being changed has to be sent
        // along with its present value.
        const bool bFluid = key.Is('f') ? !mouse.fluid : mouse.fluid;
        Ask(SystemFrame(42, static_cast<uint8_t>(rate), bFluid ? 1 : 0), Asked::Mouse, 0,
            "the mouse settings");
        // The settings are read back, so the screen shows what the PC reports and not what was
        // asked for.
        Ask(SystemFrame(40), Asked::Mouse, 0, "the mouse settings");
    } else if (key.Is('n')) {
        Ask(SystemFrame(25), Asked::Display, 0, "display on");
    } else if (key.Is('l')) {
        Ask(SystemFrame(26), Asked::Display, 0, "display low power");
    } else if (key.Is('v')) {
        if (Ask(SystemFrame(27), Asked::Display, 0, "the screen saver")) {
            Message("screen saver started; the PC closes the link until Start is pressed");
        }
    } else if (key.Is('P')) {
        confirm("power the PC off", 22);
    } else if (key.Is('L')) {
        confirm("log off the PC's user", 23);
    } else if (key.Is('H')) {
        confirm("hibernate the PC", 24);
    } else if (key.Is('R')) {
        confirm("reboot the PC", 28);
    } else if (key.Is('u')) {
        RefreshSystem();
    }
}

// ---------------------------------------------------------------------------
// The loop

void CTerminalPhone::Housekeeping() {
    // The line is looked at first, then unasked frames, then the timers. A hung-up line returns
    // early, so no announcement or keep-alive is tried on it from here.
    m_link.CheckLine();
    if (m_link.HungUp()) {
        if (!m_options.bPseudoTerminal) {
            // A serial device that hangs up has gone (a cable pulled, an
            // rfcomm link dropped): nothing more can come from it.
            m_bDeviceGone = true;
            m_bQuit = true;
            return;
        }
        // PcLeft is kept, so the status goes on saying that the PC went away. Marking the screen
        // only on a change avoids a redraw at every pass while the line stays hung up.
        if (m_linkState != LinkState::WaitingForPc && m_linkState != LinkState::PcLeft) {
            m_linkState = LinkState::WaitingForPc;
            m_bDirty = true;
        }
        return;
    }
    const std::vector<PcFrame> unasked = m_link.TakeArrived();
    if (!unasked.empty()) {
        m_menus.TakeUnasked(unasked);
        m_bDirty = true;
    }
    if (m_menus.TakeDisconnectNotice()) {
        m_linkState = LinkState::PcLeft;
        // The old announcement time usually lies far back by now. Without moving it, the branch
        // below would announce in this same pass, right after the PC said it was leaving.
        m_nextAnnounce = Clock::now() + kAnnounceEvery;
    }
    CollectNotes();

    const Clock::time_point now = Clock::now();
    if (m_linkState == LinkState::Connected) {
        if (now - m_lastAlive >= kKeepAlive) {
            Ask(SystemFrame(6), Asked::Alive, 0, "the keep-alive");
            // Checked again because an unanswered keep-alive has just made the link Silent; each
            // refresh would then wait out a time-out of its own.
            if (m_linkState == LinkState::Connected) {
                // What the open screen shows is looked at again with the
                // keep-alive: a countdown, windows that closed, the track.
                if (m_view == View::System) RefreshSystem();
                if (m_view == View::Program) RefreshWindows();
                if (m_view == View::Media) RefreshMedia(false);
            }
        }
    } else if (now >= m_nextAnnounce) {
        // Set before the call and counted from its start: an announcement that fails after 1500 ms
        // leaves about 500 ms until the next one.
        m_nextAnnounce = now + kAnnounceEvery;
        Announce();
    }
}

// Returns 0 after an orderly end, 1 when the serial device has gone and 2 when the input is no
// terminal. Everything happens on this one loop, so while Ask waits for an answer no key is read.
int CTerminalPhone::Run(int inputFd, int outputFd) {
    m_outputFd = outputFd;
    CRawTerminal terminal(inputFd, outputFd);
    if (!terminal.IsActive()) {
        std::fprintf(stderr, "telvanta-phone: the interactive phone needs a terminal\n");
        return 2;
    }
    CKeyDecoder decoder;
    // Makes the first pass announce the phone at once.
    m_nextAnnounce = Clock::now();
    while (!m_bQuit && !CRawTerminal::EndRequested()) {
        Housekeeping();
        // Housekeeping sets the flag when the device has gone; there is no point in drawing or
        // polling once more.
        if (m_bQuit) break;
        if (CRawTerminal::TakeResized()) m_bDirty = true;
        if (m_bDirty) Render();

        pollfd watched[2] = {{inputFd, POLLIN, 0}, {m_link.Descriptor(), POLLIN, 0}};
        // A hung-up line reports so at every poll; it is looked at on the
        // loop's own beat instead.
        const nfds_t count = m_link.HungUp() ? 1 : 2;
        // A lone Escape looks like the start of an arrow key, so while bytes are pending the wait
        // is 50 ms instead of 200 and the key takes effect quickly.
        const int wait = decoder.HasPending() ? kEscapeWaitMs : kLoopMs;
        const int ready = poll(watched, count, wait);
        // A signal such as a resize or a request to end interrupts poll with EINTR. That is no
        // failure: neither branch below applies, and the top of the loop looks at the flags.
        if (ready < 0 && errno != EINTR) break;
        // Hang-up and error count as readable, so that read reports the end and the loop stops
        // instead of spinning on a poll that returns at once.
        if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char bytes[256];
            const ssize_t n = read(inputFd, bytes, sizeof bytes);
            if (n <= 0) break;  // the terminal itself is gone
            for (const KeyEvent& key : decoder.Take(std::string(bytes, static_cast<std::size_t>(n)), false)) {
                HandleKey(key);
                // Keys that arrived in the same read behind the quitting one are dropped.
                if (m_bQuit) break;
            }
        } else if (ready == 0 && decoder.HasPending()) {
            // Nothing followed in time, so the decoder is told to flush: a pending Escape becomes
            // a key, and an unfinished sequence is thrown away.
            for (const KeyEvent& key : decoder.Take("", true)) HandleKey(key);
        }
    }
    if (!m_bDeviceGone) Goodbye();
    // The terminal is put back by `terminal` going out of scope; what is
    // said after it stays readable in the normal screen.
    return m_bDeviceGone ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Drawing

void CTerminalPhone::Message(std::string line) {
    // The PC repeats some frames on every tick (the disconnect notice after
    // a countdown has run out): one line with a count, not a screen of them.
    if (!m_messages.empty() && m_messages.back().first == line) {
        ++m_messages.back().second;
        m_bDirty = true;
        return;
    }
    // Only the newest line is compared, so A, A, B, A gives three entries, the first with a count
    // of 2.
    m_messages.emplace_back(std::move(line), 1);
    while (m_messages.size() > kMessageLines) m_messages.pop_front();
    m_bDirty = true;
}

// Called after the menus have taken frames, so what they noted shows up among the messages, where
// repeated lines are merged.
void CTerminalPhone::CollectNotes() {
    for (std::string& note : m_menus.TakeNotes()) Message(std::move(note));
}

std::string CTerminalPhone::StatusText() const {
    switch (m_linkState) {
    case LinkState::WaitingForPc: return "waiting for the PC to open it";
    case LinkState::Announcing: return "announcing to the PC...";
    case LinkState::Connected: return "connected";
    case LinkState::Unanswered: return "the PC does not answer the announcement";
    case LinkState::Silent: return "the PC does not answer";
    case LinkState::PcLeft: return "the PC has gone away";
    }
    return {};
}

// Gives one text row, 0 to 7, of an icon. A program without an icon gets the same 16 columns in
// blanks, so its neighbours stay in line.
std::string CTerminalPhone::IconRow(const ProgramEntry& entry, int row) const {
    if (!entry.icon) return std::string(kIconSide, ' ');
    std::string out;
    const SmallIcon& icon = *entry.icon;
    // One character shows two pixels: the upper half in the foreground
    // colour, the lower half in the background colour.
    for (int column = 0; column < kIconSide; ++column) {
        // Text row 3 covers pixel rows 6 and 7: at column 5 the upper pixel starts at byte (6 * 16
        // + 5) * 3 = 303 and the lower at (7 * 16 + 5) * 3 = 351. The last pixel, at row 15 and
        // column 15, starts at 765 and ends within the 768 bytes.
        const uint8_t* top = &icon[static_cast<std::size_t>((2 * row * kIconSide + column) * 3)];
        const uint8_t* bottom = &icon[static_cast<std::size_t>(((2 * row + 1) * kIconSide + column) * 3)];
        out += Colour(top, true) + Colour(bottom, false) + "\u2580";
    }
    // Without the reset the last pixel's colours would run on into the gap and the next cell.
    return out + "\x1b[0m";
}

std::vector<std::string> CTerminalPhone::ProgramsLines(int columns, int rows) const {
    const std::vector<ProgramEntry>& programs = m_menus.Programs();
    std::vector<std::string> lines;
    lines.push_back(" Programs (" + std::to_string(programs.size()) + ")   selected: " +
                    ProgramName(programs[m_selected]));
    if (!m_options.bColour) {
        for (std::size_t i = 0; i < programs.size(); ++i) {
            lines.push_back(std::string(i == m_selected ? " > " : "   ") +
                            std::to_string(programs[i].number) + "  " + ProgramName(programs[i]) +
                            (programs[i].icon ? "" : "  (no icon)"));
        }
        return lines;
    }
    const std::size_t perRow = static_cast<std::size_t>(std::max(1, (columns - 1) / kCellWidth));
    // Rounded up, so a last row that is only partly filled counts: 7 programs at 4 a row make (7 +
    // 3) / 4 = 2 rows.
    const std::size_t rowCount = (programs.size() + perRow - 1) / perRow;
    // Only as many rows of cells as fit; the selected one always shows.
    const std::size_t fitting = static_cast<std::size_t>(std::max(1, (rows - 12) / (kIconRows + 2)));
    const std::size_t selectedRow = m_selected / perRow;
    // Scrolls just far enough to keep the selection in view. With 3 rows fitting and the selection
    // in row 4, drawing starts at row 2 and shows 2, 3 and 4.
    const std::size_t firstRow = selectedRow >= fitting ? selectedRow - fitting + 1 : 0;
    for (std::size_t cellRow = firstRow; cellRow < rowCount && cellRow < firstRow + fitting; ++cellRow) {
        const std::size_t begin = cellRow * perRow;
        const std::size_t end = std::min(programs.size(), begin + perRow);
        for (int iconRow = 0; iconRow < kIconRows; ++iconRow) {
            std::string line;
            for (std::size_t i = begin; i < end; ++i) line += "  " + IconRow(programs[i], iconRow);
            lines.push_back(line);
        }
        std::string names;
        for (std::size_t i = begin; i < end; ++i) {
            const std::string name = Fit(ProgramName(programs[i]), kIconSide);
            // The marker takes the same two columns as the blank margin, so names stay under their
            // icons. The name is padded before it is inverted, which makes the bar as wide as the
            // icon.
            names += i == m_selected ? " >\x1b[7m" + name + "\x1b[0m" : "  " + name;
        }
        lines.push_back(names);
        lines.emplace_back();
    }
    return lines;
}

std::vector<std::string> CTerminalPhone::ProgramLines(int columns) const {
    std::vector<std::string> lines;
    const ProgramEntry* entry = m_menus.FindProgram(m_program);
    const std::string name = entry ? ProgramName(*entry) : "program " + std::to_string(m_program);
    std::string head = " " + name + " (program " + std::to_string(m_program) + ")";
    if (m_program == kSystemProgram) {
        head += ": keys go to the window in front";
    } else if (const std::optional<int> count = m_menus.WindowCount(m_program)) {
        head += ": " + std::to_string(*count) + " window(s)";
        if (m_chosenWindow > 0) head += ", window " + std::to_string(m_chosenWindow) + " chosen";
    }
    lines.push_back(head);
    if (m_program != kSystemProgram) {
        const std::optional<std::string> title = m_menus.Title(m_program);
        lines.push_back(" title: " + (title ? "\"" + DisplayText(*title) + "\"" : std::string("-")));
    }
    lines.push_back(std::string(" keys of the ") + (m_bSecondTable ? "SECOND" : "first") +
                    " table (Tab switches)");
    const KeyDescriptions* keys = m_menus.Keys(m_program);
    // Three cells share the width: 26 columns each on an 80-column screen. On a narrow one they
    // stay at 20, and Render cuts off what sticks out on the right.
    const std::size_t cell = static_cast<std::size_t>(std::max(20, (columns - 2) / 3));
    for (std::size_t row = 0; row < kPhoneKeys / 3; ++row) {
        std::string line = " ";
        for (std::size_t column = 0; column < 3; ++column) {
            // The pad's order differs from the key numbers in the fourth row, which shows "*", "0"
            // and "#". Row 3, column 1 is index 10, which holds key 10, and its description is at
            // index 9 of the table.
            const uint8_t key = kKeyPadOrder[row * 3 + column];
            std::string description;
            if (keys) {
                const auto& table = m_bSecondTable ? keys->second : keys->first;
                description = DisplayText(table[key - 1u]);
            }
            line += Fit(std::string("[") + PhoneKeyLabel(key) + "] " + description, cell);
        }
        lines.push_back(line);
    }
    // The pad is drawn with bare labels even so, because the keys can be sent without their
    // descriptions.
    if (!keys) lines.push_back(" (no key descriptions from the PC)");
    return lines;
}

std::vector<std::string> CTerminalPhone::SystemLines() const {
    std::vector<std::string> lines{" System actions"};
    const Countdown& countdown = m_menus.CountdownState();
    std::string line = " countdown: ";
    if (countdown.running) {
        line += "running";
        // The time is shown only when both parts are known; right after a start the PC may have
        // said no more than that the countdown runs.
        if (countdown.hours && countdown.minutes) {
            line += ", " + std::to_string(*countdown.hours) + " h " +
                    std::to_string(*countdown.minutes) + " min left";
        }
    } else {
        line += "not running";
    }
    // Padding to 44 columns puts the key hints of this line and of the mouse line under each
    // other.
    lines.push_back(Fit(line, 44) + "c set   x cancel");
    const std::optional<MouseSettings> mouse = m_menus.Mouse();
    lines.push_back(Fit(mouse ? " mouse: rate " + std::to_string(mouse->rate) + ", fluid move " +
                                    (mouse->fluid ? "on" : "off")
                              : std::string(" mouse: -"),
                        44) +
                    "+ - rate   f fluid move");
    lines.push_back(" display: n on   l low power   v screen saver");
    lines.push_back(" power (asks first): P power off   L log off   H hibernate   R reboot");
    return lines;
}

std::vector<std::string> CTerminalPhone::MediaLines(int rows) const {
    const MediaState& media = m_menus.Media();
    const auto time = [](const std::optional<std::array<int, 3>>& t) {
        if (!t) return std::string("-");
        char text[32];
        // The hours are left out when they are zero: {0, 3, 7} reads "3:07" and {1, 3, 7} reads
        // "1:03:07".
        if ((*t)[0] > 0) {
            std::snprintf(text, sizeof text, "%d:%02d:%02d", (*t)[0], (*t)[1], (*t)[2]);
        } else {
            std::snprintf(text, sizeof text, "%d:%02d", (*t)[1], (*t)[2]);
        }
        return std::string(text);
    };
    static constexpr const char* kStates[] = {"stopped", "playing", "paused"};
    std::vector<std::string> lines{" Media player (program 202)"};
    // Guards the index into kStates: a state outside 0 to 2 is shown like one that never came.
    const bool bKnown = media.state && *media.state >= 0 && *media.state <= 2;
    lines.push_back(" " + std::string(bKnown ? kStates[*media.state] : "no player answers") + ": \"" +
                    media.title + "\"  " + time(media.position) + " / " + time(media.length));
    lines.push_back(" volume: " + (media.volume ? std::to_string(*media.volume) : std::string("-")));
    lines.emplace_back();
    if (media.tracks.empty()) {
        lines.push_back(" (no track list)");
        return lines;
    }
    lines.push_back(" track list (Enter plays the chosen one):");
    // As many tracks as fit, the chosen one always among them.
    const std::size_t fitting = static_cast<std::size_t>(std::max(3, rows - 20));
    // On 24 rows max(3, 24 - 20) = 4 tracks fit; with track index 6 chosen the list starts at 3
    // and the chosen one is its last line.
    const std::size_t first = m_selectedTrack >= fitting ? m_selectedTrack - fitting + 1 : 0;
    for (std::size_t i = first; i < media.tracks.size() && i < first + fitting; ++i) {
        const auto& [number, text] = media.tracks[i];
        const std::string line = std::to_string(number) + ". " + text;
        lines.push_back(i == m_selectedTrack ? " >\x1b[7m" + line + "\x1b[0m" : "  " + line);
    }
    return lines;
}

// Builds the whole screen as lines of the terminal's present width and writes it as one string.
// The size is asked anew at every draw, so after a resize it is enough to set m_bDirty.
void CTerminalPhone::Render() {
    m_bDirty = false;
    int columns = 80;
    int rows = 24;
    CRawTerminal::Size(m_outputFd, columns, rows);
    const std::size_t width = static_cast<std::size_t>(columns);

    std::vector<std::string> lines;
    std::string where = m_options.linkName.empty() ? "" : " on " + m_options.linkName;
    lines.push_back(Fit("\x1b[1m Telvanta phone" + where + "\x1b[0m   link: " + StatusText(), width));
    for (const std::string& note : m_options.notes) lines.push_back(Fit(" PC: " + note, width));
    lines.emplace_back();
    std::vector<std::string> body;
    std::string help;
    switch (m_view) {
    case View::Programs:
        body = ProgramsLines(columns, rows);
        help = " arrows choose   Enter opens   s system actions   r reload   q quit";
        break;
    case View::Program:
        body = ProgramLines(columns);
        help = " phone keys: 0-9 * # arrows Enter=OK Backspace=C   Tab table   t text   w window   "
               "o open   s system   Esc back";
        break;
    case View::Media:
        body = MediaLines(rows);
        help = " p play   space pause   x stop   n next   b previous   + - volume   Left Right seek   "
               "Up Down Enter track   u update   Esc back";
        break;
    case View::System:
        body = SystemLines();
        help = " Esc back   u update   Ctrl-C quit";
        break;
    }
    // Every line is cut to the width, because one that wrapped would push the lines below it down.
    for (std::string& line : body) lines.push_back(Fit(line, width));

    // The bottom of the screen: the messages, the prompt, the help line.
    const std::size_t bottom = kMessageLines + 3;
    // The messages, the rule, the prompt and the help take 5 + 3 = 8 lines, so 24 rows leave 16
    // for the rest. A longer body is cut and a shorter one filled up, which keeps the bottom part
    // in place. Below 8 rows the room is 0, not negative.
    const std::size_t room = static_cast<std::size_t>(std::max(0, rows - static_cast<int>(bottom)));
    if (lines.size() > room) lines.resize(room);
    while (lines.size() < room) lines.emplace_back();
    lines.push_back(Fit(" " + std::string(width > 2 ? width - 2 : 0, '-'), width));
    for (std::size_t i = 0; i < kMessageLines; ++i) {
        std::string line;
        if (i < m_messages.size()) {
            const auto& [text, count] = m_messages[i];
            line = " " + text + (count > 1 ? " (" + std::to_string(count) + " times)" : "");
        }
        lines.push_back(Fit(line, width));
    }
    if (m_prompt == PromptKind::Confirm) {
        lines.push_back(Fit(" Really " + m_promptLabel + "? (y/n)", width));
    } else if (m_prompt != PromptKind::None) {
        lines.push_back(Fit(" " + m_promptLabel + ": " + m_promptText + "_   (Enter sends, Esc cancels)", width));
    } else {
        // The empty line holds the prompt's place, so the help line does not move when a prompt
        // opens.
        lines.emplace_back(Fit("", width));
    }
    lines.push_back(Fit(help, width));

    // Draws over the old picture from the top left corner instead of clearing it first, which
    // would flicker.
    std::string screen = "\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Whatever an earlier, longer screen left on the line goes.
        screen += lines[i] + "\x1b[0m\x1b[K";
        // No line break after the last line: at the bottom of the screen it would scroll
        // everything up by one.
        if (i + 1 < lines.size()) screen += "\r\n";
    }
    for (std::size_t written = 0; written < screen.size();) {
        // write may take only part of the string, so the loop goes on from where it stopped. A
        // signal in between is simply retried; any other failure gives up this drawing.
        const ssize_t n = write(m_outputFd, screen.data() + written, screen.size() - written);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace phone
