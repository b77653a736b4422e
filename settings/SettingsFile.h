#pragma once
// The settings file "config.cfg" in the program folder: the option models,
// the port-search mode and known COM numbers, the language file and skin
// folder, the system key tables and every application with its tables. It
// is rewritten whole on every save.
//
// Layout (little-endian, texts UTF-16 ending with a zero inside their field):
//   0     870         header: "TVKSetting", version 1.0, options, ports,
//                     language file, skin folder, application count (868)
//   870   4464        the system's second text table
//   5334  4464        the system's first text table
//   9798  9508 x n    applications: id, path, name, second table, first table

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ISettingsStore.h"
#include "platform/IAutostart.h"
#include "platform/IFileReplacer.h"

class CSettingsFile : public ISettingsStore {
public:
    static constexpr char kFileName[] = "config.cfg";
    static constexpr std::size_t kHeaderSize = 870;
    // The header and the two system tables: a file with no applications.
    static constexpr std::size_t kFixedSize = 9798;
    static constexpr std::size_t kAppRecordSize = 9508;
    // The count is one byte, so no file holds more applications than this.
    static constexpr std::size_t kMaxStoredApps = 255;

    // `files` writes the file so that a failed save leaves the old one;
    // `autostart` follows the "run with system" option on every save.
    CSettingsFile(IFileReplacer& files, IAutostart& autostart);

    // Stores everything, then lets autostart, the shutdown bar and, when
    // the language file name changed, the language table follow. A file
    // that cannot be written skips all of that silently.
    bool WriteSettings(CTelvantaDlg& dlg) override;
    std::string LastWriteError() const override { return m_lastWriteError; }
    // Rebuilds the application list from the file and puts the options
    // back; a missing or foreign file gives the defaults. A file that is
    // there but cannot be used is kept as a copy first, and the user told.
    // The first read also removes what an interrupted save left behind.
    void ReadSettings(CTelvantaDlg& dlg) override;
    // What a new installation starts from; everything it does not name keeps
    // its value in memory.
    void ApplySettingDefaults(CTelvantaDlg& dlg);

    // A file that is there but not ours is copied to "config.cfg.bad" (then
    // ".bad.1", ".bad.2", ...) before the defaults are taken.
    static constexpr char kDamagedCopySuffix[] = ".bad";

private:
    void UpdateAutostart(const CTelvantaDlg& dlg);
    void KeepDamagedFile(CTelvantaDlg& dlg, const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                         const std::u16string& problem);
    // A warning about the file, unless the same was said last time.
    void Tell(CTelvantaDlg& dlg, const std::u16string& text);

    IFileReplacer& m_files;
    std::string m_lastWriteError;
    IAutostart& m_autostart;
    bool m_bLeftoversRemoved = false;
    std::u16string m_lastToldProblem;
};
