#pragma once
// Starting with the desktop session through the freedesktop autostart
// folder: "$XDG_CONFIG_HOME/autostart/telvanta.desktop" (else
// "~/.config/autostart"), written when the option is on, removed when off.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/IAutostart.h"
#include "platform/linux/AtomicFileReplacer.h"

class XdgAutostart : public IAutostart {
public:
    static constexpr char kEntryFileName[] = "telvanta.desktop";

    bool SetAutostart(bool enabled, const std::filesystem::path& programFolder) override;

    // The autostart folder as the environment names it now; none when
    // neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
    static std::optional<std::filesystem::path> AutostartFolder();
    // The Exec value that starts "<programFolder>/telvanta /tray", quoted
    // and escaped so that any folder name survives the desktop's parsing.
    static std::string ExecValue(const std::filesystem::path& programFolder);
    static std::string DesktopEntry(const std::filesystem::path& programFolder);

private:
    AtomicFileReplacer m_writer;
};
