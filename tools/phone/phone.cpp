// telvanta-phone: plays the phone on a serial device or a pseudo-terminal and
// prints what the PC answers. Commands follow the device on the command line,
// several in a row; without any they are read from standard input, one a line.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/phone/PhoneLink.h"

namespace {

using std::chrono::milliseconds;
using phone::CPhoneLink;
using phone::PcFrame;

constexpr const char* kUsage =
    "usage: telvanta-phone [--timeout MS] DEVICE [COMMAND...]\n"
    "       telvanta-phone [--timeout MS] --pty [COMMAND...]\n"
    "\n"
    "DEVICE is the serial device the PC's program listens on (or the other end of a\n"
    "pseudo-terminal pair); --pty makes a new pseudo-terminal and prints the name the\n"
    "PC is to open (put it in comports.cfg). Without commands they are read from\n"
    "standard input, one a line. Each request waits for the acknowledgement at most\n"
    "MS milliseconds (default 5000).\n"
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
    "  wait MS                pause, e.g. while a program starts\n"
    "\n"
    "PROG: 1 the system, 2-200 an application, 201-255 a plug-in.\n";

// Splits a line into words; a word in double quotes may hold spaces, and \"
// and \\ stand for themselves inside it.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word.push_back(line[i]);
            }
            ++i;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') word.push_back(line[i++]);
        }
        words.push_back(word);
    }
    return words;
}

std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high) return std::nullopt;
    return value;
}

bool IsNumber(const std::string& text) { return ParseNumber(text, 0, 65535).has_value(); }

// Reads the words of the command line or a line of input and sends each
// command in turn, printing the PC's answers.
class CPhoneCommands {
public:
    CPhoneCommands(CPhoneLink& link, milliseconds timeout) : m_link(link), m_timeout(timeout) {}

    // Runs every command of `words`; false at the first one that fails.
    bool RunAll(const std::vector<std::string>& words) {
        m_words = words;
        m_next = 0;
        while (m_next < m_words.size()) {
            if (!RunOne()) return false;
        }
        return true;
    }

private:
    bool RunOne() {
        const std::string name = m_words[m_next++];
        std::cout << "> " << name << std::endl;
        if (name == "connect") return Connect();
        if (name == "alive") return Request(phone::SystemFrame(6));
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
        std::cerr << "telvanta-phone: " << why << std::endl;
        return false;
    }

    // The next word as a number within the bounds; a missing or bad word fails.
    std::optional<long> TakeNumber(const char* what, long low, long high) {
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
        const std::optional<long> prog = TakeNumber("program number", 0, 255);
        return prog && action(static_cast<uint8_t>(*prog));
    }

    bool Connect() {
        if (!m_link.Connect(m_timeout)) return Fail("the PC did not answer the announcement");
        std::cout << "  connect reply" << std::endl;
        return true;
    }

    bool Request(const std::vector<uint8_t>& frame) {
        const std::optional<std::vector<PcFrame>> frames = m_link.Exchange(frame, m_timeout);
        if (!frames) {
            return Fail("no acknowledgement within " + std::to_string(m_timeout.count()) + " ms");
        }
        for (const PcFrame& reply : *frames) std::cout << "  " << phone::DescribeFrame(reply) << '\n';
        std::cout << std::flush;
        return true;
    }

    bool SendOnly(const std::vector<uint8_t>& frame) {
        if (!m_link.SendWithFlush(frame)) return Fail("cannot write to the device");
        std::cout << "  (not answered)" << std::endl;
        return true;
    }

    bool ChooseWindow() {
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
        const long units = *minutes * 30;
        return Request(phone::SystemFrame(29, static_cast<uint8_t>(units & 0xFF),
                                          static_cast<uint8_t>(units >> 8)));
    }

    bool Mouse() {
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
        const std::optional<long> ms = TakeNumber("milliseconds", 0, 600000);
        if (!ms) return false;
        std::this_thread::sleep_for(milliseconds(*ms));
        return true;
    }

    CPhoneLink& m_link;
    milliseconds m_timeout;
    std::vector<std::string> m_words;
    std::size_t m_next = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    milliseconds timeout(5000);
    std::size_t next = 0;
    if (next + 1 < args.size() && args[next] == "--timeout") {
        const std::optional<long> ms = ParseNumber(args[next + 1], 1, 3600000);
        if (!ms) {
            std::cerr << kUsage;
            return 2;
        }
        timeout = milliseconds(*ms);
        next += 2;
    }
    if (next >= args.size() || args[next] == "--help" || args[next] == "-h") {
        std::cerr << kUsage;
        return 2;
    }

    std::string error;
    std::unique_ptr<CPhoneLink> link;
    if (args[next] == "--pty") {
        std::string slaveName;
        link = CPhoneLink::OpenPseudoTerminal(slaveName, error);
        if (link) std::cout << "pseudo-terminal: " << slaveName << std::endl;
    } else {
        link = CPhoneLink::OpenDevice(args[next], error);
    }
    if (!link) {
        std::cerr << "telvanta-phone: " << error << std::endl;
        return 1;
    }
    ++next;

    CPhoneCommands commands(*link, timeout);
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
    for (std::string line;;) {
        if (interactive) std::cout << "phone> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        if (!commands.RunAll(words)) allDone = false;
    }
    return allDone ? 0 : 1;
}
