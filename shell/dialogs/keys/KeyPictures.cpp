#include "shell/dialogs/keys/KeyPictures.h"

#include <QBitmap>
#include <QColor>
#include <QImage>
#include <QString>

namespace {

QPixmap LoadMasked(const QString& path) {
    const QImage image(path);
    if (image.isNull()) return {};
    QPixmap picture = QPixmap::fromImage(image);
    picture.setMask(QBitmap::fromImage(image.createMaskFromColor(QColor(255, 0, 255).rgb(), Qt::MaskInColor)));
    return picture;
}

}  // namespace

QPixmap PhoneKeyPicture(int number) {
    return LoadMasked(QStringLiteral(":/KeyPictures/phone/%1.png").arg(number));
}

QPixmap KeyboardKeyPicture(int control) {
    return LoadMasked(QStringLiteral(":/KeyPictures/keyboard/%1.png").arg(control));
}
