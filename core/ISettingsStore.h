#pragma once

class CTelvantaDlg;

// Where the settings live between runs. The settings file writes and reads
// the program object's option models; tests record what was saved.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    // Saving changes the program too: key names follow a new language file,
    // and the language table is reloaded when the file name changed.
    virtual void WriteSettings(CTelvantaDlg& dlg) = 0;
    virtual void ReadSettings(CTelvantaDlg& dlg) = 0;
};
