#pragma once
// Program icons on a freedesktop desktop. An executable's icon is the one
// named by the .desktop entry that starts it (Exec or TryExec with the same
// base name), looked up in the icon theme; the program's own icon is
// compiled in. Pictures are PNG files, decoded with libpng, or the XPM
// files older programs still install.
//
// The desktop entries are indexed at the first request and again only when
// a folder they come from changes (watched with inotify); the icons found
// are kept the same way. The folders come from the environment at every
// request ($XDG_DATA_HOME, $XDG_DATA_DIRS, $XDG_CONFIG_HOME, $HOME), so an
// application or icon installed while we run is found the next time the
// phone asks.

#include <memory>

#include "platform/IIconSource.h"

class FreedesktopIconSource : public IIconSource {
public:
    FreedesktopIconSource();
    ~FreedesktopIconSource() override;
    FreedesktopIconSource(const FreedesktopIconSource&) = delete;
    FreedesktopIconSource& operator=(const FreedesktopIconSource&) = delete;

    bool LoadExecutableIcons(const std::u16string& executablePath, IconImage& large32,
                             IconImage& small16) override;
    bool LoadProgramIcons(IconImage& large32, IconImage& small16) override;

private:
    class Index;
    std::unique_ptr<Index> m_index;
};
