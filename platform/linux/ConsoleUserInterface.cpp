/*
 * Stands in for windows by writing UTF-8 lines to one stream, all through WriteLine, and answers
 * message boxes at once instead of waiting.
 */
#include "platform/linux/ConsoleUserInterface.h"

#include "base/Utf8.h"

void ConsoleUserInterface::WriteLine(const std::string& line) {
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    // Flushed line by line, because stdio may hold back output that goes to a file or pipe.
    std::fflush(m_out);
}

MessageAnswer ConsoleUserInterface::ShowMessageBox(const std::u16string& text,
                                                   const std::u16string& caption, MessageIcon,
                                                   MessageButtons buttons) {
    WriteLine(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

void ConsoleUserInterface::ShowLinkStatus(const std::u16string& status) {
    WriteLine("Telvanta: " + Utf16ToUtf8(status));
}

// The text is dropped, but the flag is kept so IsMessageShown still answers correctly.
void ConsoleUserInterface::ShowText(const std::u16string&) { m_bMessageShown = true; }

void ConsoleUserInterface::HideMessage() { m_bMessageShown = false; }

void ConsoleUserInterface::ActivateMainWindow() {
    WriteLine("Telvanta: another start asked this instance to show itself; it runs headless");
}

void ConsoleUserInterface::ReportLinkState(const std::string& line) { WriteLine("Telvanta: " + line); }
