#pragma once
// The user interface of the headless program: no windows, one short line on
// standard error for each thing a user would have seen change.

#include <cstdio>
#include <optional>
#include <string>

#include "platform/IUserInterface.h"

// State lines all start with "Telvanta: "; a message box is its caption and text.
class ConsoleUserInterface : public IUserInterface, public ILinkReport {
public:
    // Lines go to `out` (standard error unless a test gives another stream).
    explicit ConsoleUserInterface(std::FILE* out = stderr) : m_out(out) {}

    // Written as "caption: text"; nobody is there to choose, so the box's
    // first button is the answer (Ok, or Yes for a Yes/No box).
    MessageAnswer ShowMessageBox(const std::u16string& text, const std::u16string& caption,
                                 MessageIcon icon, MessageButtons buttons) override;
    // The tray's colours and the window's looks say nothing to a log
    // reader; the status words (ShowLinkStatus) say what they stand for.
    void SetTrayState(int) override {}
    void ShowLinkStarted(bool) override {}
    void ShowLinkStatus(const std::u16string& status) override;
    void ShowButtonPressed(LinkButton) override {}
    void ResetSkinImages() override {}

    // The countdown is reported by the link in fewer lines than the bar
    // shows it; the bar itself writes nothing.
    void ShowText(const std::u16string& text) override;
    void HideMessage() override;
    bool IsMessageShown() const override { return m_bMessageShown; }

    void HideMainWindow() override {}
    void ShowMainWindow() override {}
    // There is no window to bring forward; the user who started the program
    // again learns where it already runs.
    void ActivateMainWindow() override;
    // The headless engine runs its own 100 ms loop; it only needs to know
    // whether the tick should run.
    void StartTimer(int intervalMs) override { m_timerIntervalMs = intervalMs; }
    void KillTimer() override { m_timerIntervalMs = 0; }
    int TimerIntervalMs() const { return m_timerIntervalMs; }
    void RemoveTrayIcon() override {}
    // No windows, so no texts to put anywhere.
    void ApplyLanguageTexts(const std::vector<std::u16string>&) override {}

    void ReportLinkState(const std::string& line) override;

private:
    void WriteLine(const std::string& line);

    std::FILE* m_out;
    bool m_bMessageShown = false;
    int m_timerIntervalMs = 0;
};
