#pragma once
// Settings until the settings file can be read and written: every start is
// a new installation, and nothing is saved.

#include "core/ISettingsStore.h"

class CStartupDefaultsStore : public ISettingsStore {
public:
    void WriteSettings(const CTelvantaDlg& dlg) override;
    // What a missing settings file gives: port search on, and the General
    // options showing the language file in use.
    void ReadSettings(CTelvantaDlg& dlg) override;
};
