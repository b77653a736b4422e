/*
 * Saving is a no-op; reading overwrites two fields in memory and leaves the rest.
 */
#include "settings/StartupDefaults.h"

#include "core/TelvantaDlg.h"

void CStartupDefaultsStore::WriteSettings(const CTelvantaDlg&) {}

void CStartupDefaultsStore::ReadSettings(CTelvantaDlg& dlg) {
    dlg.m_bAutoSearch = true;
    dlg.m_generalOptions.languageFile = dlg.m_languageFile;
}
