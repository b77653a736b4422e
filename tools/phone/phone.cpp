// telvanta-phone: plays the phone on a serial device or a pseudo-terminal.
// Without commands, on a terminal, it is the phone itself: its menus drawn in
// the terminal, its keys on the keyboard. With commands after the device
// (or lines on standard input) it sends them one by one and prints what the
// PC answers.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone/PhoneLink.h"
#include "tools/phone/TerminalPhone.h"

namespace {

using std::chrono::milliseconds;
using phone::CPhoneLink;
using phone::PcFrame;

constexpr const char* kUsage =
    "usage: telvanta-phone [OPTION...] DEVICE [COMMAND...]\n"
    "       telvanta-phone [OPTION...] --pty [COMMAND...]\n"
    "       telvanta-phone --help | --version\n"
    "\n"
    "DEVICE is the serial device the PC's program listens on (or the other end of a\n"
    "pseudo-terminal pair); --pty makes a new pseudo-terminal and shows the name the\n"
    "PC is to open (put it in comports.cfg).\n"
    "\n"
    "Without commands, on a terminal, the phone's menus are drawn in the terminal:\n"
    "the programs with their icons, a program's keys (0-9, *, #, the arrows, Enter\n"
    "for OK, Backspace for C, Tab for the second table), text (t), windows (w) and\n"
    "the system actions (s). Ctrl-C or q ends it. Otherwise the commands, or the\n"
    "lines of standard input, are sent one by one and the answers printed.\n"
    "\n"
    "options:\n"
    "  --timeout MS           wait at most MS milliseconds for each answer\n"
    "                         (default 5000; 3000 in the interactive phone)\n"
    "  --link PATH            with --pty: make PATH a symbolic link to the\n"
    "                         pseudo-terminal, removed at the end\n"
    "  --plain                no colours and no icons in the interactive phone\n"
    "  --lines                read commands from standard input even on a terminal\n"
    "  --note TEXT            a line about the PC shown on the interactive phone's\n"
    "                         screen (may be given more than once)\n"
    "\n"
    "commands:\n"
    "  connect                announce the phone (repeated until the PC answers)\n"
    "  alive                  keep the link alive\n"
    "  bye                    the phone goes away (not answered)\n"
    "  list                   the programs the phone can control\n"
    "  keys PROG              the descriptions of a program's keys\n"
    "  windows PROG           how many windows a program has\n"
    "  window PROG N          choose window N of a program\n"
    "  open PROG              bring a program forward, or start it\n"
    "  title PROG             the title of a program's window\n"
    "  icons                  the small icons of every program\n"
    "  icon PROG              the large icon of a program\n"
    "  press PROG KEY [MOD]   a phone key (1-18); MOD 1 uses the second key table\n"
    "  text PROG TEXT         type TEXT (quoted) into a program, 1: the window in front\n"
    "  countdown MINUTES      start the shutdown countdown\n"
    "  remaining              the countdown's time left\n"
    "  running                whether the countdown runs\n"
    "  cancel                 stop the countdown\n"
    "  mouse [RATE FLUID]     read, or set (RATE 1-8, FLUID 0 or 1), the mouse settings\n"
    "  display on|off         switch the display on or to low power\n"
    "  screensaver            start the screen saver (the PC closes the link)\n"
    "  system CODE [P1 [P2]]  any system request. 22, 23, 24 and 28 power off, log off,\n"
    "                         hibernate and reboot the PC unless it runs with --dry-run\n"
    "  wait MS                pause, e.g. while a program starts, showing what comes\n"
    "\n"
    "PROG: 1 the system, 2-200 an application, 201-255 a plug-in.\n";

// Splits a line into words; a word in double quotes may hold spaces, and \"
// and \\ stand for themselves inside it.
std::vector<std::string> SplitWords(const std::string& line) {
    // The index only moves forward. A quote counts only at the start of a word: a"b stays one word
    // with the quote in it, while "a"b gives the two words a and b. An empty pair of quotes gives
    // an empty word, which is kept.
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Skips any backslash inside quotes and takes the next character as it is, so \"
                // does not end the word. A backslash that is the very last character of the line
                // is kept.
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word.push_back(line[i]);
            }
            // Steps over the closing quote. When the quote was never closed this leaves i one past
            // the end, which the i < line.size() tests tolerate, and the rest of the line becomes
            // the word.
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word.push_back(line[i++]);
        }
        words.push_back(word);
    }
    return words;
}

// Accepts a word only if all of it is a decimal number within low and high. "12x" fails because
// strtol stops at the x, and "0x1F" fails the same way. A value too big for long comes back as the
// largest or smallest long, which the bounds used by the callers reject.
std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

// Decides whether an optional argument is present or the word belongs to the next command. It is
// wider than the 0-255 most arguments allow, so "press 2 5 300" fails with a bad modifier instead
// of taking 300 for a command name.
bool IsNumber(const std::string& text) { return ParseNumber(text, 0, 65535).has_value(); }

// Reads the words of the command line or a line of input and sends each
// command in turn, printing the PC's answers.
class CPhoneCommands {
public:
    // Keeps a reference to the link, so the link has to outlive this object; the timeout applies
    // to each answer, not to a whole run.
    CPhoneCommands(CPhoneLink& link, milliseconds timeout) : m_link(link), m_timeout(timeout) {}

    // Runs every command of `words`; false at the first one that fails.
    bool RunAll(const std::vector<std::string>& words) {
        // Resets the position, so one object serves line after line. Several commands may share a
        // line, as in "connect list windows 2", because each takes just the words it needs and
        // leaves m_next at the following command.
        m_words = words;
        m_next = 0;
        while (m_next < m_words.size()) {
            if (!RunOne()) return false;
        }
        return true;
    }

private:
    bool RunOne() {
        // Remembers where this command's words begin and clears the echo flag, which lets Echo
        // print the span from here to m_next exactly once per command.
        m_commandStart = m_next;
        m_bEchoed = false;
        const std::string name = m_words[m_next++];
        if (name == "connect") return Connect();
        if (name == "alive") return Request(phone::SystemFrame(6));
        // Sent without waiting, since no answer follows; Request would use up the whole timeout
        // and then report a failure.
        if (name == "bye") return SendOnly(phone::SystemFrame(5));
        if (name == "list") return Request(phone::SystemFrame(1));
        if (name == "keys") return WithProg([&](uint8_t p) { return Request(phone::SystemFrame(7, p)); });
        if (name == "windows") return WithProg([&](uint8_t p) { return Request(phone::SystemFrame(10, p)); });
        if (name == "open") return WithProg([&](uint8_t p) { return Request(phone::SystemFrame(13, p)); });
        if (name == "title") return WithProg([&](uint8_t p) { return Request(phone::SystemFrame(21, p)); });
        if (name == "icon") return WithProg([&](uint8_t p) { return Request(phone::SystemFrame(17, p)); });
        if (name == "icons") return Request(phone::SystemFrame(14));
        if (name == "window") return ChooseWindow();
        if (name == "press") return Press();
        if (name == "text") return Text();
        if (name == "countdown") return Countdown();
        if (name == "remaining") return Request(phone::SystemFrame(31));
        if (name == "running") return Request(phone::SystemFrame(33));
        if (name == "cancel") return Request(phone::SystemFrame(30));
        if (name == "mouse") return Mouse();
        if (name == "display") return Display();
        if (name == "screensaver") return Request(phone::SystemFrame(27));
        if (name == "system") return System();
        if (name == "wait") return Wait();
        return Fail("unknown command \"" + name + "\"");
    }

    bool Fail(const std::string& why) {
        // A command that fails while its arguments are being read has not been echoed yet, so it
        // is echoed here, ahead of the error. After Request or SendOnly has echoed it, this call
        // does nothing.
        Echo();
        std::cerr << "telvanta-phone: " << why << std::endl;
        return false;
    }

    // The command as it was given, with its arguments, once its words have
    // been taken and before its answer.
    void Echo() {
        if (m_bEchoed) return;
        m_bEchoed = true;
        std::string line = ">";
        for (std::size_t i = m_commandStart; i < m_next && i < m_words.size(); ++i) {
            const std::string& word = m_words[i];
            // Quotes a word by the rules SplitWords reads, so an echoed command can be typed again
            // with the same meaning. The text say "hi" is shown as "say \"hi\"", and an empty word
            // as a pair of quotes, since it would vanish otherwise.
            const bool bQuote = word.empty() || word.find_first_of(" \t\"\\") != std::string::npos;
            if (!bQuote) {
                line += " " + word;
                continue;
            }
            line += " \"";
            for (const char c : word) {
                if (c == '"' || c == '\\') line.push_back('\\');
                line.push_back(c);
            }
            line += "\"";
        }
        // Flushed with endl so that the command is visible while its answer is still awaited.
        std::cout << line << std::endl;
    }

    void PrintUnasked(const std::vector<PcFrame>& frames) {
        for (const PcFrame& frame : frames) {
            // The acknowledgement after the PC's own notice asks for nothing.
            if (frame.IsAcknowledge()) continue;
            std::cout << "  unasked: " << phone::DescribeFrame(frame) << '\n';
        }
        std::cout << std::flush;
    }

public:
    // Prints what the PC has sent since the last look, without waiting.
    void ShowArrived() { PrintUnasked(m_link.TakeArrived()); }

private:

    // The next word as a number within the bounds; a missing or bad word fails.
    std::optional<long> TakeNumber(const char* what, long low, long high) {
        // The caller gets nullopt after a missing word or a bad one, with the message already
        // printed, so it just returns false. For a bad word Fail runs before m_next moves on, so
        // the echo stops short of that word and the message quotes it.
        if (m_next >= m_words.size()) {
            Fail(std::string("missing ") + what);
            return std::nullopt;
        }
        const std::optional<long> value = ParseNumber(m_words[m_next], low, high);
        if (!value) Fail(std::string("bad ") + what + " \"" + m_words[m_next] + "\"");
        ++m_next;
        return value;
    }

    template <typename Action>
    bool WithProg(Action action) {
        // Takes the program number first and runs the action only if that worked. The bounds make
        // the cast to uint8_t lossless.
        const std::optional<long> prog = TakeNumber("program number", 0, 255);
        return prog && action(static_cast<uint8_t>(*prog));
    }

    bool Connect() {
        Echo();
        // Prints what came in before the announcement, so that it appears ahead of the reply.
        ShowArrived();
        if (!m_link.Connect(m_timeout)) return Fail("the PC did not answer the announcement");
        std::cout << "  connect reply" << std::endl;
        return true;
    }

    bool Request(const std::vector<uint8_t>& frame) {
        Echo();
        // Exchange puts frames that are not part of this answer here. They are printed first and
        // marked as unasked, even when the exchange itself fails.
        std::vector<PcFrame> earlier;
        const std::optional<std::vector<PcFrame>> frames = m_link.Exchange(frame, m_timeout, earlier);
        PrintUnasked(earlier);
        if (!frames) {
            return Fail("no acknowledgement within " + std::to_string(m_timeout.count()) + " ms");
        }
        // The two key tables come one after the other, 18 descriptions each;
        // only their order tells them apart.
        std::size_t descriptions = 0;
        for (const PcFrame& reply : *frames) {
            std::cout << "  ";
            if (reply.kind == phone::PcFrameKind::KeyDescription) {
                std::cout << (descriptions++ < 18 ? "first table, " : "second table, ");
            }
            std::cout << phone::DescribeFrame(reply) << '\n';
        }
        std::cout << std::flush;
        return true;
    }

    bool SendOnly(const std::vector<uint8_t>& frame) {
        Echo();
        if (!m_link.SendWithFlush(frame)) return Fail("cannot write to the device");
        std::cout << "  (not answered)" << std::endl;
        return true;
    }

    bool ChooseWindow() {
        // Both numbers are taken before anything is sent, so a bad window number leaves the PC
        // untouched.
        const std::optional<long> prog = TakeNumber("program number", 0, 255);
        if (!prog) return false;
        const std::optional<long> number = TakeNumber("window number", 0, 255);
        return number && Request(phone::SystemFrame(12, static_cast<uint8_t>(*prog),
                                                    static_cast<uint8_t>(*number)));
    }

    bool Press() {
        const std::optional<long> prog = TakeNumber("program number", 0, 255);
        if (!prog) return false;
        const std::optional<long> key = TakeNumber("key number", 0, 255);
        if (!key) return false;
        // Stays 0 when no number follows the key, as in "press 2 5 list", where list is left to
        // run as the next command.
        long modifier = 0;
        // The modifier is optional: a number after the key is taken as it.
        if (m_next < m_words.size() && IsNumber(m_words[m_next])) {
            const std::optional<long> given = TakeNumber("modifier", 0, 255);
            if (!given) return false;
            modifier = *given;
        }
        return Request(phone::CommandFrame(static_cast<uint8_t>(*prog), static_cast<uint8_t>(*key), 0,
                                           static_cast<uint8_t>(modifier)));
    }

    bool Text() {
        const std::optional<long> prog = TakeNumber("program number", 0, 255);
        if (!prog) return false;
        if (m_next >= m_words.size()) return Fail("missing text");
        // Takes exactly one word, so text with spaces has to arrive quoted on an input line, or as
        // a single argument on the command line.
        const std::string& text = m_words[m_next++];
        if (text.size() > phone::kMaxTextBytes) {
            std::cerr << "telvanta-phone: the text is cut to its first " << phone::kMaxTextBytes
                      << " bytes" << std::endl;
        }
        return Request(phone::TextFrame(static_cast<uint8_t>(*prog), text));
    }

    bool Countdown() {
        // The phone counts in units of two seconds, up to 65535 of them.
        const std::optional<long> minutes = TakeNumber("minutes", 0, 65535 / 30);
        if (!minutes) return false;
        // A minute is 30 units of two seconds, sent low byte first. Ten minutes give 300 units,
        // 0x012C, so the parameters are 0x2C and then 0x01.
        const long units = *minutes * 30;
        return Request(phone::SystemFrame(29, static_cast<uint8_t>(units & 0xFF),
                                          static_cast<uint8_t>(units >> 8)));
    }

    bool Mouse() {
        // Without a number next, the settings are read and the word, if there is one, is left for
        // the next command. Once a rate is given the fluid value is required too.
        if (m_next >= m_words.size() || !IsNumber(m_words[m_next])) {
            return Request(phone::SystemFrame(40));
        }
        const std::optional<long> rate = TakeNumber("mouse rate", 1, 8);
        if (!rate) return false;
        const std::optional<long> fluid = TakeNumber("fluid move", 0, 1);
        return fluid && Request(phone::SystemFrame(42, static_cast<uint8_t>(*rate),
                                                   static_cast<uint8_t>(*fluid)));
    }

    bool Display() {
        if (m_next >= m_words.size()) return Fail("display on or off?");
        const std::string state = m_words[m_next++];
        if (state == "on") return Request(phone::SystemFrame(25));
        if (state == "off") return Request(phone::SystemFrame(26));
        return Fail("display on or off?");
    }

    bool System() {
        const std::optional<long> code = TakeNumber("request code", 0, 255);
        if (!code) return false;
        // Parameters that are not given stay 0. The loop stops at the first word that is not a
        // number, which then starts the next command, and it never takes more than two.
        long params[2] = {0, 0};
        for (long& param : params) {
            if (m_next >= m_words.size() || !IsNumber(m_words[m_next])) break;
            const std::optional<long> given = TakeNumber("parameter", 0, 255);
            if (!given) return false;
            param = *given;
        }
        const std::vector<uint8_t> frame = phone::SystemFrame(
            static_cast<uint8_t>(*code), static_cast<uint8_t>(params[0]), static_cast<uint8_t>(params[1]));
        // The PC answers these two with nothing at all.
        if (*code == 5 || *code == phone::kFlushCommand) return SendOnly(frame);
        return Request(frame);
    }

    bool Wait() {
        // At most ten minutes.
        const std::optional<long> ms = TakeNumber("milliseconds", 0, 600000);
        if (!ms) return false;
        Echo();
        // What the PC sends meanwhile is shown as it comes.
        const auto end = std::chrono::steady_clock::now() + milliseconds(*ms);
        for (;;) {
            // Worked out afresh on each round, because ReadFrame may return before its time is up.
            // The cast drops fractions, so less than one millisecond left ends the pause.
            const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            if (std::optional<PcFrame> frame = m_link.ReadFrame(left)) PrintUnasked({*frame});
        }
        return true;
    }

    CPhoneLink& m_link;
    // The longest wait for one answer, passed to every Connect and Exchange.
    milliseconds m_timeout;
    std::vector<std::string> m_words;
    // Index of the next word nobody has taken yet; the argument readers advance it, and RunAll
    // stops when it reaches the end.
    std::size_t m_next = 0;
    std::size_t m_commandStart = 0;
    bool m_bEchoed = false;
};

// Standard input read line by line straight from its descriptor: a stream's
// buffer could hold the next lines already while we wait on the descriptor
// for more, and the commands would stall.
class CLineReader {
public:
    // Waits for a line, showing what the PC sends meanwhile. False at the end
    // of the input (a last line without its line end still counts).
    bool ReadLine(CPhoneCommands& commands, CPhoneLink& link, std::string& line) {
        for (;;) {
            // Looks in the buffer before polling: one read can bring several lines, and those
            // already here would otherwise wait for new input.
            if (const std::size_t end = m_buffer.find('\n'); end != std::string::npos) {
                line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return true;
            }
            if (m_bEnded) {
                if (m_buffer.empty()) return false;
                // The swap leaves the caller's old line in m_buffer, so it has to be cleared;
                // otherwise that text would be returned as another line. With the buffer empty,
                // the next call reports the end.
                line.swap(m_buffer);
                m_buffer.clear();
                return true;
            }
            pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {link.Descriptor(), POLLIN, 0}};
            // A line with nobody at its other end would wake every poll.
            link.CheckLine();
            // With the line hung up only standard input is watched. The link's entry stays in the
            // array but poll ignores it, hence the count == 2 test below.
            const nfds_t count = link.HungUp() ? 1 : 2;
            // The half-second limit brings the loop back to CheckLine even when nothing arrives,
            // so a PC that appears later is noticed and its entry watched again.
            const int ready = poll(watched, count, 500);
            // An interrupted poll just goes round again; any other failure ends the input.
            if (ready < 0 && errno != EINTR) return false;
            if (ready > 0 && count == 2 && (watched[1].revents & POLLIN) != 0) commands.ShowArrived();
            // A closed pipe may report POLLHUP without POLLIN. Reading on that as well lets read
            // return 0, which marks the end; testing POLLIN alone would loop without ever
            // finishing.
            if (ready > 0 && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char bytes[4096];
                const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
                if (n > 0) {
                    m_buffer.append(bytes, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    // Only marks the end here. The next round still hands out complete lines left
                    // in the buffer, and then a last one without its line end.
                    m_bEnded = true;
                }
            }
        }
    }

private:
    std::string m_buffer;
    bool m_bEnded = false;
};

// A symbolic link to the pseudo-terminal, so that a settings file can name
// a path that stays the same from one run to the next.
class CDeviceLink {
public:
    bool Make(const std::filesystem::path& path, const std::string& target, std::string& error) {
        std::error_code failure;
        // Replaces a symbolic link left at this path, but nothing else: an ordinary file stays,
        // and create_symlink then fails because the name is taken.
        if (std::filesystem::is_symlink(path, failure)) std::filesystem::remove(path, failure);
        std::filesystem::create_symlink(target, path, failure);
        // Holds the result of create_symlink alone, since that call overwrites whatever the two
        // calls before it left in failure.
        if (failure) {
            error = path.string() + ": " + failure.message();
            return false;
        }
        // Set only after success, so the destructor removes a link this object made and leaves the
        // path alone when Make failed or was not called.
        m_path = path;
        return true;
    }
    ~CDeviceLink() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove(m_path, ignored);
    }

private:
    std::filesystem::path m_path;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<milliseconds> timeout;
    std::optional<std::string> linkPath;
    bool bPlain = std::getenv("NO_COLOR") != nullptr;
    bool bLines = false;
    bool bPseudoTerminal = false;
    std::string linkName;
    std::vector<std::string> notes;
    std::size_t next = 0;
    // Options come before the device and its commands; --pty stands in for
    // the device and may be followed by more options.
    for (; next < args.size(); ++next) {
        const std::string& arg = args[next];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "telvanta-phone " TELVANTA_VERSION "\n";
            return 0;
        }
        if (arg == "--timeout" && next + 1 < args.size()) {
            const std::optional<long> ms = ParseNumber(args[next + 1], 1, 3600000);
            if (!ms) {
                std::cerr << "telvanta-phone: bad time-out \"" << args[next + 1] << "\"\n" << kUsage;
                return 2;
            }
            timeout = milliseconds(*ms);
            ++next;
        } else if (arg == "--link" && next + 1 < args.size()) {
            linkPath = args[++next];
        } else if (arg == "--plain") {
            bPlain = true;
        } else if (arg == "--note" && next + 1 < args.size()) {
            notes.push_back(args[++next]);
        } else if (arg == "--lines") {
            bLines = true;
        } else if (arg == "--pty" && !bPseudoTerminal) {
            bPseudoTerminal = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "telvanta-phone: unknown option \"" << arg << "\"\n" << kUsage;
            return 2;
        } else if (!bPseudoTerminal) {
            linkName = args[next++];
            break;
        } else {
            break;
        }
    }
    if (!bPseudoTerminal && linkName.empty()) {
        std::cerr << "telvanta-phone: no device given\n" << kUsage;
        return 2;
    }
    if (linkPath && !bPseudoTerminal) {
        std::cerr << "telvanta-phone: --link goes with --pty\n" << kUsage;
        return 2;
    }

    std::string error;
    std::unique_ptr<CPhoneLink> link;
    CDeviceLink deviceLink;
    const bool bInteractive = next == args.size() && !bLines && isatty(STDIN_FILENO) != 0 &&
                              isatty(STDOUT_FILENO) != 0;
    if (bPseudoTerminal) {
        link = CPhoneLink::OpenPseudoTerminal(linkName, error);
        if (link && linkPath && !deviceLink.Make(*linkPath, linkName, error)) link.reset();
        if (link && linkPath) linkName = *linkPath;
        if (link && !bInteractive) std::cout << "pseudo-terminal: " << linkName << std::endl;
    } else {
        link = CPhoneLink::OpenDevice(linkName, error);
    }
    if (!link) {
        std::cerr << "telvanta-phone: " << error << std::endl;
        return 1;
    }

    if (bInteractive) {
        const bool bColour = !bPlain && std::getenv("TERM") != nullptr &&
                             std::string(std::getenv("TERM")) != "dumb";
        phone::CTerminalPhone terminalPhone(
            *link, phone::TerminalPhoneOptions{bPseudoTerminal, linkName, bColour,
                                               timeout.value_or(milliseconds(3000)), notes});
        const int status = terminalPhone.Run(STDIN_FILENO, STDOUT_FILENO);
        if (status == 1) std::cerr << "telvanta-phone: the device " << linkName << " is gone\n";
        return status;
    }

    CPhoneCommands commands(*link, timeout.value_or(milliseconds(5000)));
    if (next < args.size()) {
        return commands.RunAll(std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(next),
                                                        args.end()))
                   ? 0
                   : 1;
    }
    // Read from standard input: a failed command is reported and the next
    // line is read all the same.
    bool allDone = true;
    const bool interactive = isatty(STDIN_FILENO) != 0;
    CLineReader input;
    for (std::string line;;) {
        if (interactive) std::cout << "phone> " << std::flush;
        if (!input.ReadLine(commands, *link, line)) break;
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        if (!commands.RunAll(words)) allDone = false;
    }
    return allDone ? 0 : 1;
}
