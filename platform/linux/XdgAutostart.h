#pragma once
// Starting with the desktop session through the freedesktop autostart
// folder: "$XDG_CONFIG_HOME/autostart/telvanta.desktop" (else
// "~/.config/autostart"), written when the option is on, removed when off.
// The entry starts the executable that is running now, found through
// /proc, so that an installed program, a build and an unpacked archive
// each start themselves.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/IAutostart.h"
#include "platform/linux/AtomicFileReplacer.h"

class XdgAutostart : public IAutostart {
public:
    static constexpr char kEntryFileName[] = "telvanta.desktop";

    // How this program was started: headless, and with the program folder
    // named by --folder; the entry starts it the same way.
    void SetStartSwitches(bool headless, bool namesFolder) {
        m_bHeadless = headless;
        m_bNamesFolder = namesFolder;
    }

    bool SetAutostart(bool enabled, const std::filesystem::path& programFolder) override;

    // The autostart folder as the environment names it now; none when
    // neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
    static std::optional<std::filesystem::path> AutostartFolder();
    // The arguments after the executable: the start switches, then "/tray".
    std::vector<std::string> Arguments(const std::filesystem::path& programFolder) const;
    // The Exec value that runs `executable` with `arguments`, quoted and
    // escaped as desktop entries want, so that any name survives the
    // desktop's parsing.
    static std::string ExecValue(const std::filesystem::path& executable,
                                 const std::vector<std::string>& arguments);
    static std::string DesktopEntry(const std::filesystem::path& executable,
                                    const std::vector<std::string>& arguments);

private:
    AtomicFileReplacer m_writer;
    bool m_bHeadless = false;
    bool m_bNamesFolder = false;
};
