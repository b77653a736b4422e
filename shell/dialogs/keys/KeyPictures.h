#pragma once
// The key pictures of the program, with their magenta background made
// transparent so the dialog shows through.

#include <QPixmap>

// A phone-key picture by its number (177 ... 211), 64 x 16.
QPixmap PhoneKeyPicture(int number);
// A key cap of the drawn keyboard by its control number.
QPixmap KeyboardKeyPicture(int control);
