#include "tools/phone/Terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace phone {
namespace {

// What the signal handlers need to put the terminal back; plain globals,
// because a handler may touch nothing else.
int g_terminalFd = -1;
int g_screenFd = -1;
termios g_savedSettings{};
volatile sig_atomic_t g_bRestoreNeeded = 0;
volatile sig_atomic_t g_bEndRequested = 0;
volatile sig_atomic_t g_bResized = 0;

// Back to the normal screen, the cursor shown, colours reset.
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT};

// Only async-signal-safe calls: tcsetattr and write.
void RestoreTerminal() {
    if (!g_bRestoreNeeded) return;
    g_bRestoreNeeded = 0;
    tcsetattr(g_terminalFd, TCSAFLUSH, &g_savedSettings);
    [[maybe_unused]] const ssize_t written = write(g_screenFd, kLeaveScreen, sizeof kLeaveScreen - 1);
}

void OnEndSignal(int) { g_bEndRequested = 1; }
void OnResize(int) { g_bResized = 1; }

// The handler is installed to run once: after the terminal is put back the
// signal is raised again and does what it always does (a core dump, an
// abort message).
void OnCrashSignal(int signal) {
    RestoreTerminal();
    raise(signal);
}

void Install(int signal, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(signal, &action, nullptr);
}

bool StartsWith(const std::string& text, std::size_t at, const char* prefix) {
    return text.compare(at, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::vector<KeyEvent> CKeyDecoder::Take(const std::string& bytes, bool bFlush) {
    using Kind = KeyEvent::Kind;
    m_pending += bytes;
    std::vector<KeyEvent> events;
    std::size_t i = 0;
    while (i < m_pending.size()) {
        const auto byte = static_cast<uint8_t>(m_pending[i]);
        if (byte == 0x1b) {
            if (i + 1 >= m_pending.size()) {
                // A lone Escape, or the start of a sequence still coming.
                if (!bFlush) break;
                events.push_back({Kind::Escape, {}});
                ++i;
                continue;
            }
            const char introducer = m_pending[i + 1];
            if (introducer != '[' && introducer != 'O') {
                events.push_back({Kind::Escape, {}});
                ++i;
                continue;
            }
            // CSI or SS3: parameters, then one final byte from @ to ~.
            std::size_t end = i + 2;
            while (end < m_pending.size() &&
                   (static_cast<uint8_t>(m_pending[end]) < 0x40 ||
                    static_cast<uint8_t>(m_pending[end]) > 0x7e)) {
                ++end;
            }
            if (end >= m_pending.size()) {
                if (!bFlush) break;
                i = end;  // a broken sequence: nothing a key press would send
                continue;
            }
            switch (m_pending[end]) {
            case 'A': events.push_back({Kind::Up, {}}); break;
            case 'B': events.push_back({Kind::Down, {}}); break;
            case 'C': events.push_back({Kind::Right, {}}); break;
            case 'D': events.push_back({Kind::Left, {}}); break;
            case 'M':
                if (introducer == 'O') events.push_back({Kind::Enter, {}});  // keypad Enter
                break;
            case 'Z': events.push_back({Kind::Tab, {}}); break;  // Shift-Tab switches too
            default: break;  // function keys and the like mean nothing to the phone
            }
            i = end + 1;
            continue;
        }
        if (byte == '\r' || byte == '\n') {
            events.push_back({Kind::Enter, {}});
            // A terminal that sends CR LF for one Enter.
            i += (byte == '\r' && StartsWith(m_pending, i + 1, "\n")) ? 2 : 1;
            continue;
        }
        if (byte == 0x7f || byte == 0x08) {
            events.push_back({Kind::Backspace, {}});
            ++i;
            continue;
        }
        if (byte == '\t') {
            events.push_back({Kind::Tab, {}});
            ++i;
            continue;
        }
        if (byte == 0x03) {
            events.push_back({Kind::Interrupt, {}});
            ++i;
            continue;
        }
        if (byte == 0x04) {
            events.push_back({Kind::EndOfInput, {}});
            ++i;
            continue;
        }
        if (byte < 0x20) {
            ++i;  // other control keys do nothing
            continue;
        }
        // One character: its UTF-8 length from the lead byte.
        const std::size_t length = byte < 0x80 ? 1 : (byte & 0xE0) == 0xC0 ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte & 0xF8) == 0xF0 ? 4 : 1;
        if (i + length > m_pending.size()) {
            if (!bFlush) break;
            i = m_pending.size();  // a cut-off character: dropped
            continue;
        }
        events.push_back({Kind::Character, m_pending.substr(i, length)});
        i += length;
    }
    m_pending.erase(0, i);
    return events;
}

CRawTerminal::CRawTerminal(int fd, int screenFd) {
    termios settings{};
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return;
    g_terminalFd = fd;
    g_screenFd = screenFd;
    g_savedSettings = settings;
    for (const int signal : kEndSignals) Install(signal, OnEndSignal, 0);
    for (const int signal : kCrashSignals) Install(signal, OnCrashSignal, SA_RESETHAND | SA_NODEFER);
    Install(SIGWINCH, OnResize, SA_RESTART);
    // Ctrl-C comes as a key (byte 3) and ends the phone in order; a kill
    // from outside still works through the handlers above.
    cfmakeraw(&settings);
    settings.c_oflag |= OPOST | ONLCR;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    g_bRestoreNeeded = 1;
    if (tcsetattr(fd, TCSAFLUSH, &settings) != 0) {
        g_bRestoreNeeded = 0;
        return;
    }
    [[maybe_unused]] const ssize_t written = write(screenFd, kEnterScreen, sizeof kEnterScreen - 1);
    m_bActive = true;
}

CRawTerminal::~CRawTerminal() {
    if (!m_bActive) return;
    RestoreTerminal();
    for (const int signal : kCrashSignals) Install(signal, SIG_DFL, 0);
}

bool CRawTerminal::EndRequested() { return g_bEndRequested != 0; }

bool CRawTerminal::TakeResized() {
    const bool bResized = g_bResized != 0;
    g_bResized = 0;
    return bResized;
}

void CRawTerminal::Size(int fd, int& columns, int& rows) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    } else {
        columns = 80;
        rows = 24;
    }
}

}  // namespace phone
