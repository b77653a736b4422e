/*
 * Reads the pictures of one skin folder into memory and hands out the background's bare colours
 * for working out the window shape. Load starts from an empty set, reads the background and then
 * the button images, and collects a line in m_problems for each required file that fails; its
 * result is whether that list stayed empty. Pixels works on the background Load kept, so it gives
 * an empty result until one has been read.
 */
#include "shell/desktop/SkinSet.h"

#include <QFileInfo>
#include <QImageReader>

namespace {

const char* const kButtonNames[kSkinButtonCount] = {"tvk",  "options", "help", "start",
                                                     "stop", "hide",    "exit"};
const char* const kLookNames[kSkinLookCount] = {"on", "off", "mouse"};

// Only Windows bitmaps: a file named ".bmp" that holds something else is
// as unreadable to us as a damaged one.
QImage ReadBitmap(const QString& path, QStringList& problems) {
    QImageReader reader(path, "bmp");
    QImage image = reader.read();
    if (image.isNull()) {
        problems << (QFileInfo::exists(path) ? QStringLiteral("%1 (not a readable bitmap)").arg(path)
                                             : QStringLiteral("%1 (missing)").arg(path));
    }
    return image;
}

}  // namespace

QString CSkinSet::FileName(SkinButton button, SkinLook look) {
    // The enum values index both name tables, so the orders must match: Help with Off gives
    // "button_help_off.bmp".
    return QStringLiteral("button_%1_%2.bmp")
        .arg(QLatin1String(kButtonNames[static_cast<int>(button)]),
             QLatin1String(kLookNames[static_cast<int>(look)]));
}

void CSkinSet::Clear() {
    m_background = QImage();
    for (auto& button : m_images) {
        for (QPixmap& image : button) image = QPixmap();
    }
    m_problems.clear();
}

bool CSkinSet::Load(const QString& folder) {
    Clear();
    m_background = ReadBitmap(folder + QStringLiteral("skin.bmp"), m_problems);
    // Four bytes per pixel whatever the file's own depth, because Pixels reads each row as QRgb
    // values.
    if (!m_background.isNull()) m_background = m_background.convertToFormat(QImage::Format_RGB32);
    for (int b = 0; b < kSkinButtonCount; ++b) {
        for (int l = 0; l < kSkinLookCount; ++l) {
            const auto look = static_cast<SkinLook>(l);
            const QString path = folder + FileName(static_cast<SkinButton>(b), look);
            // No state of the window shows the "_mouse" pictures: one that
            // is missing or damaged does not make the skin unusable.
            QStringList ignored;
            m_images[b][l] =
                QPixmap::fromImage(ReadBitmap(path, look == SkinLook::Mouse ? ignored : m_problems));
        }
    }
    return m_problems.isEmpty();
}

SkinPixels CSkinSet::Pixels() const {
    SkinPixels pixels;
    if (m_background.isNull()) return pixels;
    pixels.width = m_background.width();
    pixels.height = m_background.height();
    pixels.rgb.reserve(static_cast<std::size_t>(pixels.width) * pixels.height);
    for (int y = 0; y < pixels.height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(m_background.constScanLine(y));
        // The mask drops the top byte, which RGB32 keeps at 0xFF: magenta 0xFFFF00FF becomes
        // 0xFF00FF, the form SkinPixels holds.
        for (int x = 0; x < pixels.width; ++x) pixels.rgb.push_back(row[x] & 0xFFFFFF);
    }
    return pixels;
}
