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
    void WriteSettings(CTelvantaDlg& dlg) override;
    // Rebuilds the application list from the file and puts the options
    // back; a missing or foreign file gives the defaults.
    void ReadSettings(CTelvantaDlg& dlg) override;
    // What a new installation starts from; everything it does not name keeps
    // its value in memory.
    void ApplySettingDefaults(CTelvantaDlg& dlg);

private:
    void UpdateAutostart(const CTelvantaDlg& dlg);

    IFileReplacer& m_files;
    IAutostart& m_autostart;
};
