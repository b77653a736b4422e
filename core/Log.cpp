#include "core/Log.h"

#include "base/ProgramFiles.h"

bool g_bLogging = false;

namespace {

// Longest text, file name or label a log line carries.
constexpr std::size_t kMaxNarrowedBytes = 255;

// Low byte of every unit, as the log files have always held them; the text
// ends at the first zero, as the C string it is written as would.
std::string Narrow(std::u16string_view text) {
    std::string narrowed;
    for (char16_t unit : text.substr(0, kMaxNarrowedBytes)) {
        const auto low = static_cast<char>(unit & 0xFF);
        if (low == '\0') break;
        narrowed.push_back(low);
    }
    return narrowed;
}

std::string Narrow(std::string_view text) {
    text = text.substr(0, kMaxNarrowedBytes);
    return std::string(text.substr(0, text.find('\0')));
}

// Opened and closed for every line so the file can be read while we run and
// nothing is lost when the program dies. The opening refuses links and
// anything but a plain file, and starts a full log afresh.
void AppendLine(const std::string& file, const std::string& text) {
    if (file.empty()) return;
    std::FILE* out = OpenLogFile(file);
    if (out == nullptr) return;
    std::fprintf(out, "%s.\n", text.c_str());
    std::fclose(out);
}

}  // namespace

void WriteLog(std::u16string_view text, std::u16string_view file) {
    if (!g_bLogging) return;
    AppendLine(Narrow(file), Narrow(text));
}

void WriteLog(std::string_view asciiText, std::string_view asciiFile) {
    if (!g_bLogging) return;
    AppendLine(Narrow(asciiFile), Narrow(asciiText));
}

CPacketLog::CPacketLog(const std::string& fileName) : m_fileName(Narrow(std::string_view(fileName))) {
    // Without "/log" no log file may appear, whoever builds this object.
    if (g_bLogging) m_file = OpenLogFile(m_fileName);
}

bool CPacketLog::Ready() {
    // Open for the whole run, so its size is looked at before each dump.
    if (m_file != nullptr && IsLogFileFull(m_file)) {
        std::fclose(m_file);
        m_file = OpenLogFile(m_fileName);
    }
    return m_file != nullptr;
}

CPacketLog::~CPacketLog() {
    if (m_file != nullptr) std::fclose(m_file);
}

void CPacketLog::DumpSystemPacket(const uint8_t* frame, const char* label) {
    if (!Ready()) return;
    if (label != nullptr) std::fprintf(m_file, "\n%.255s\n", label);
    std::fprintf(m_file, "\nSYSTEM_PACKET: %c%c%c%c%c\n", frame[0], frame[1], frame[2], frame[3],
                 frame[4]);
    std::fprintf(m_file, "uiCommand = %d\n", frame[5]);
    std::fprintf(m_file, "uiParam = %d, uiParam2 = %d\n", frame[6], frame[7]);
    std::fprintf(m_file, "%c%c%c%c%c\n", frame[8], frame[9], frame[10], frame[11], frame[12]);
    // The file stays open for the whole run; a dump should survive a crash.
    std::fflush(m_file);
}

void CPacketLog::DumpCommandPacket(const uint8_t* frame, const char* label) {
    if (!Ready()) return;
    if (label != nullptr) std::fprintf(m_file, "\n%.255s\n", label);
    std::fprintf(m_file, "\nCOMMAN_PACKET: %c%c%c%c%c\n", frame[0], frame[1], frame[2], frame[3],
                 frame[4]);
    std::fprintf(m_file, "uiProg = %d\n", frame[5]);
    std::fprintf(m_file, "uiCommand = %d\n", frame[6]);
    std::fprintf(m_file, "uiParam = %d, uiParam2 = %d\n", frame[7], frame[8]);
    std::fprintf(m_file, "%c%c%c%c%c\n", frame[9], frame[10], frame[11], frame[12], frame[13]);
    std::fflush(m_file);
}
