#pragma once
// What every option dialog does to lay itself out: rectangles in dialog
// units (DialogUnits.h) as Qt rectangles, and the 8-point face the layouts
// are measured in.

#include <QFont>
#include <QRect>
#include <QWidget>

#include "shell/dialogs/DialogUnits.h"

inline QRect ToQRect(const PixelRect& r) { return QRect(r.x, r.y, r.width, r.height); }

inline void UseDialogFont(QWidget& dialog) {
    QFont font = dialog.font();
    font.setPointSize(8);
    dialog.setFont(font);
}
