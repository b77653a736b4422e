#pragma once
// The terminal the phone is drawn in: raw mode while the phone runs, put
// back whatever ends the program (a normal exit, Ctrl-C, a signal, a crash),
// and the keys read from it decoded into phone-sized events.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace phone {

// One key of the keyboard as the phone's menus use it.
struct KeyEvent {
    enum class Kind {
        Character,  // `text` holds one character in UTF-8
        Up,
        Down,
        Left,
        Right,
        Enter,
        Backspace,
        Tab,
        Escape,
        Interrupt,  // Ctrl-C
        EndOfInput, // Ctrl-D
    };
    Kind kind = Kind::Character;
    std::string text;

    bool Is(char c) const { return kind == Kind::Character && text.size() == 1 && text[0] == c; }
};

// Cuts the bytes a terminal sends for its keys into events. Bytes of an
// escape sequence or of a character still on their way stay for the next
// call; `bFlush` says that no more are coming soon, so a lone Escape is the
// key itself.
class CKeyDecoder {
public:
    std::vector<KeyEvent> Take(const std::string& bytes, bool bFlush);
    bool HasPending() const { return !m_pending.empty(); }

private:
    std::string m_pending;
};

// Raw mode on a terminal for the lifetime of the object, in the alternate
// screen with the cursor hidden. The settings are put back by the
// destructor, and by the handlers it installs for the signals that end a
// program (the handler then lets the signal do what it would have done).
class CRawTerminal {
public:
    // The settings are those of `fd` (the keyboard's side); the screen is
    // switched on `screenFd`, which may be another descriptor of the same
    // terminal (standard input may be open for reading only).
    CRawTerminal(int fd, int screenFd);
    ~CRawTerminal();
    CRawTerminal(const CRawTerminal&) = delete;
    CRawTerminal& operator=(const CRawTerminal&) = delete;

    bool IsActive() const { return m_bActive; }
    // Set by SIGINT, SIGTERM and SIGHUP: the program is asked to end in
    // order (say goodbye to the PC first).
    static bool EndRequested();
    // Set by SIGWINCH.
    static bool TakeResized();
    // The terminal's size, 80 x 24 when it does not say.
    static void Size(int fd, int& columns, int& rows);

private:
    bool m_bActive = false;
};

}  // namespace phone
