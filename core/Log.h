#pragma once
// Diagnostic logs, written only with the "/log" switch. Line logs are opened,
// appended to and closed for every line so they can be read while we run.
// A log is never written through a symbolic link, and one that has grown to
// 16 MiB is renamed to "<name>.1" and started afresh.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// The one process-wide switch: set by "/log" at start-up.
extern bool g_bLogging;

// The diagnostic line log and the log of executed system requests.
inline constexpr std::string_view kLogFile = "log.txt";
inline constexpr std::string_view kRequestLogFile = "bufor_analysePacket.txt";

// Appends "<text>.\n" to `file` (relative to the program folder). Texts are
// narrowed by taking the low byte of every UTF-16 unit.
void WriteLog(std::u16string_view text, std::u16string_view file);
void WriteLog(std::string_view asciiText, std::string_view asciiFile);

// Readable dumps of selected frames in "PacketLog.txt", open for the whole run.
class CPacketLog {
public:
    explicit CPacketLog(const std::string& fileName = "PacketLog.txt");
    ~CPacketLog();
    CPacketLog(const CPacketLog&) = delete;
    CPacketLog& operator=(const CPacketLog&) = delete;

    // `frame` holds at least the 13 bytes of a system frame.
    void DumpSystemPacket(const uint8_t* frame, const char* label = nullptr);
    // `frame` holds at least the 14 bytes of a command frame.
    void DumpCommandPacket(const uint8_t* frame, const char* label = nullptr);

private:
    // Whether there is a file to dump to; a full one is started afresh first.
    bool Ready();

    std::string m_fileName;
    std::FILE* m_file = nullptr;
};
