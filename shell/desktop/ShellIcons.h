#pragma once
// The shell's pictures, compiled into the program from resources/icons
// (made by tools/make_shell_icons.py and tools/make_program_icons.py).

#include <QIcon>
#include <QPixmap>

QIcon ProgramIcon();
// "start", "stop", "exit", "options", "port", "keys", "plugins", "add",
// "help", "about", "show".
QIcon MenuIcon(const char* name);
// 1 stopped (red phone), 2 ready (yellow), 3 phone active (green on a
// green disc); any other state shows the program icon.
QIcon TrayStateIcon(int state);
QPixmap AboutLogo();
