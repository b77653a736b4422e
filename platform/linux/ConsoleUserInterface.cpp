#include "platform/linux/ConsoleUserInterface.h"

#include "core/TextCodec.h"

namespace {

std::string TrayStateText(int state) {
    switch (state) {
        case 1: return "link stopped";
        case 2: return "link ready";
        case 3: return "phone active";
        default: return "tray state " + std::to_string(state);
    }
}

}  // namespace

void ConsoleUserInterface::WriteLine(const std::string& line) {
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

MessageAnswer ConsoleUserInterface::ShowMessageBox(const std::u16string& text,
                                                   const std::u16string& caption, MessageIcon,
                                                   MessageButtons buttons) {
    WriteLine(Utf16ToUtf8(caption) + ": " + Utf16ToUtf8(text));
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

void ConsoleUserInterface::SetTrayState(int state) {
    if (m_trayState == state) return;
    m_trayState = state;
    WriteLine("Telvanta: " + TrayStateText(state));
}

void ConsoleUserInterface::ShowLinkStarted(bool started) {
    if (m_bStartedLook == started) return;
    m_bStartedLook = started;
    WriteLine(started ? "Telvanta: started" : "Telvanta: stopped");
}

void ConsoleUserInterface::ShowText(const std::u16string& text) {
    m_bMessageShown = true;
    // The countdown asks ten times a second, and once it reaches zero it
    // shows and hides the bar on every tick; only a new text is news.
    if (text == m_lastText) return;
    m_lastText = text;
    WriteLine("Telvanta: " + Utf16ToUtf8(text));
}

void ConsoleUserInterface::HideMessage() { m_bMessageShown = false; }

void ConsoleUserInterface::ActivateMainWindow() {
    WriteLine("telvanta: another start asked this instance to show itself; it runs headless");
}
