#pragma once

#include <string>

class CTelvantaDlg;

// Where the settings live between runs. The settings file writes and reads
// the program object's option models; tests record what was saved.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    // Saving changes the program too: key names follow a new language file,
    // and the language table is reloaded when the file name changed.
    // False when the file could not be written; LastWriteError says why.
    virtual bool WriteSettings(CTelvantaDlg& dlg) = 0;
    virtual std::string LastWriteError() const { return {}; }
    virtual void ReadSettings(CTelvantaDlg& dlg) = 0;
};
