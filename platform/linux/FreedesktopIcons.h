#pragma once
// Program icons on a freedesktop desktop. An executable's icon is the one
// named by the .desktop entry that starts it (Exec or TryExec with the same
// base name), looked up in the icon theme; the program's own icon is
// compiled in. Pictures are decoded with QImage, which needs no Qt
// application object, so this works in the headless program too.
//
// The folders come from the environment at every call ($XDG_DATA_HOME,
// $XDG_DATA_DIRS, $XDG_CONFIG_HOME, $HOME), so an icon installed while we
// run is found the next time the phone asks.

#include "platform/IIconSource.h"

class FreedesktopIconSource : public IIconSource {
public:
    bool LoadExecutableIcons(const std::u16string& executablePath, IconImage& large32,
                             IconImage& small16) override;
    bool LoadProgramIcons(IconImage& large32, IconImage& small16) override;
};
