#pragma once

class CTelvantaDlg;

// Where the settings live between runs. The settings file writes and reads
// the program object's option models; tests record what was saved.
class ISettingsStore {
public:
    virtual ~ISettingsStore() = default;
    virtual void WriteSettings(const CTelvantaDlg& dlg) = 0;
    virtual void ReadSettings(CTelvantaDlg& dlg) = 0;
};
