/*
 * Builds the shell's icons from compiled-in pictures, whose resource paths are put together from a
 * stem and a pixel size.
 */
#include "shell/desktop/ShellIcons.h"

#include <QString>

namespace {

// One icon holds several sizes so that Qt can pick the fitting one: "tray-ready" with 22 adds
// ":/icons/tray-ready-22.png".
QIcon IconOfSizes(const QString& stem, std::initializer_list<int> sizes) {
    QIcon icon;
    for (int size : sizes) icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(stem).arg(size));
    return icon;
}

}  // namespace

QIcon ProgramIcon() { return IconOfSizes(QStringLiteral("telvanta"), {16, 32}); }

QIcon MenuIcon(const char* name) {
    return QIcon(QStringLiteral(":/icons/menu-%1.png").arg(QLatin1String(name)));
}

QIcon TrayStateIcon(int state) {
    switch (state) {
        case 1: return IconOfSizes(QStringLiteral("tray-stopped"), {16, 22, 32});
        case 2: return IconOfSizes(QStringLiteral("tray-ready"), {16, 22, 32});
        case 3: return IconOfSizes(QStringLiteral("tray-active"), {16, 22, 32});
        default: return ProgramIcon();
    }
}

QPixmap AboutLogo() { return QPixmap(QStringLiteral(":/icons/about-logo.png")); }
